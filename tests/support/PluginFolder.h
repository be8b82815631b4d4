// A program folder of a test's own for the plug-in list's tests: "setting" and "vst", with
// plug-in bundles copied or laid out in it.
#pragma once

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace zeltest
{

class PluginFolder
{
public:
    /** Every folder gets a new path, as the VST3 hosting remembers what it found at a path for
        the whole process. */
    PluginFolder()
        : root (juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getChildFile ("zel-pluginlist-" + juce::Uuid().toString()))
    {
        root.getChildFile ("setting").createDirectory();
        vst().createDirectory();
    }
    ~PluginFolder() { root.deleteRecursively (false); }

    PluginFolder (const PluginFolder&) = delete;
    PluginFolder& operator= (const PluginFolder&) = delete;

    juce::File vst() const { return root.getChildFile ("vst"); }

    /** A copy of a bundle folder under its own name. */
    void copyFolder (const juce::File& from) const
    {
        ASSERT_TRUE (from.isDirectory()) << from.getFullPathName();
        ASSERT_TRUE (from.copyDirectoryTo (vst().getChildFile (from.getFileName())));
    }

    /** "<name>.vst3/Contents/x86_64-linux/<name>.so" holding `library`, as the VST3 hosting
        looks for a bundle's module on this system. */
    juce::File addVst3Bundle (const juce::String& name, const juce::File& library) const
    {
        const auto bundle = vst().getChildFile (name + ".vst3");
        const auto module = bundle.getChildFile ("Contents/x86_64-linux/" + name + ".so");
        module.getParentDirectory().createDirectory();
        EXPECT_TRUE (library.copyFileTo (module)) << library.getFullPathName();
        return bundle;
    }

    const juce::File root;
};

} // namespace zeltest
