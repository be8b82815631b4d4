// A program folder for loading the product plug-ins, and slots that are emptied after each test.
#pragma once

#include "engine/plugins/ComponentPluginFiles.h"
#include "engine/plugins/ComponentPlugins.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

/** The bundles the build installed beside the program. */
inline juce::File builtCompsFolder()
{
    return juce::File (ZEL_TEST_BUILT_COMPS);
}

/** A temporary program folder whose "comps" holds links to the chosen built bundles. Every folder
    gets a path of its own: the VST3 hosting caches what it found at a path for the process's
    lifetime. */
class CompsFolder
{
public:
    CompsFolder (bool withEqualiser, bool withNoiseReducer)
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("zel-program-" + juce::Uuid().toString()))
    {
        folder.createDirectory();
        if (withEqualiser || withNoiseReducer)
            comps().createDirectory();
        if (withEqualiser)
            link (zel::linuxComponentPluginFiles.equaliser);
        if (withNoiseReducer)
            link (zel::linuxComponentPluginFiles.noiseReducer);
    }

    ~CompsFolder() { folder.deleteRecursively (false); } // never into the linked bundles

    const juce::File& path() const { return folder; }
    juce::File comps() const { return path().getChildFile ("comps"); }

private:
    void link (const char* name)
    {
        ASSERT_TRUE (builtCompsFolder().getChildFile (name).createSymbolicLink (comps().getChildFile (name), true));
    }

    juce::File folder;
};

/** Every test starts and ends with empty slots. */
class ComponentPluginsTest : public ::testing::Test
{
protected:
    void SetUp() override { zel::unloadComponentPlugins(); }
    void TearDown() override { zel::unloadComponentPlugins(); }

    static void loadBuiltPlugins() { zel::loadComponentPlugins (builtCompsFolder().getParentDirectory()); }
};
