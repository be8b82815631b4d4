// Reading the plug-ins an LV2 bundle declares from its manifest alone.
#include "engine/pluginlist/Lv2BundleUris.h"

#include <gtest/gtest.h>

namespace
{

// A folder in the system's temporary directory that lives as long as the object. The random part
// of its name keeps tests running side by side out of each other's files.
class TempFolder
{
public:
    TempFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("zel-lv2-" + juce::Uuid().toString()))
    {
        folder.createDirectory();
    }
    // False keeps the deletion from following symbolic links out of the folder.
    ~TempFolder() { folder.deleteRecursively (false); }

    // Writes the manifest into a sub-folder called name and returns that sub-folder, ready to pass
    // to the reader. A second call with the same name replaces the manifest.
    juce::File bundle (const juce::String& name, const juce::String& manifest) const
    {
        auto b = folder.getChildFile (name);
        b.createDirectory();
        b.getChildFile ("manifest.ttl").replaceWithText (manifest);
        return b;
    }

    juce::File folder;
};

TEST (Lv2BundleUris, ReadsThePluginsAManifestDeclares)
{
    // Has to come before the cases, because the relative-subject case builds its expected URI from
    // this folder's path.
    TempFolder temp;
    struct Case
    {
        const char* what;
        const char* manifest;
        juce::StringArray uris;
    };
    const Case cases[] = {
        {"full URIs and 'a'", "<http://x.org/a> a <http://lv2plug.in/ns/lv2core#Plugin> .\n", {"http://x.org/a"}},
        {"prefixed names, two plug-ins and a UI",
         "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
         "@prefix p: <http://x.org/p#> .\np:mono a lv2:Plugin ; lv2:binary <p.so> .\n"
         "p:stereo a lv2:Plugin, lv2:Feature .\np:gui a ui:X11UI .\n",
         {"http://x.org/p#mono", "http://x.org/p#stereo"}},
        {"rdf:type written out",
         "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
         "<urn:x:b> rdf:type <http://lv2plug.in/ns/lv2core#Plugin> .\n",
         {"urn:x:b"}},
        {"a relative subject resolves against the bundle",
         "<rel> a <http://lv2plug.in/ns/lv2core#Plugin> .\n",
         {juce::String ("file://") + temp.folder.getChildFile ("rel.lv2/rel").getFullPathName()}},
        {"declared twice, listed once",
         "<urn:x:c> a <http://lv2plug.in/ns/lv2core#Plugin> .\n<urn:x:c> a <http://lv2plug.in/ns/lv2core#Plugin> .\n",
         {"urn:x:c"}},
        {"blank nodes and other types are not plug-ins",
         "[] a <http://lv2plug.in/ns/lv2core#Plugin> .\n<urn:x:d> a <http://lv2plug.in/ns/lv2core#Port> .\n",
         {}},
        {"what comes before a syntax error",
         "<urn:x:e> a <http://lv2plug.in/ns/lv2core#Plugin> .\n<urn:x:f> a <broken\n",
         {"urn:x:e"}},
        {"not Turtle at all", "\x01\x02 <<<", {}},
    };

    for (const auto& c : cases)
    {
        // The relative subject resolves to a path inside its bundle, so that case needs the fixed
        // name rel.lv2 its expected URI contains. The others get a fresh name each, so none meets
        // an earlier manifest. The case is picked by its text, which must stay the same in both
        // places.
        const auto name = juce::String (c.what) == "a relative subject resolves against the bundle"
                              ? juce::String ("rel.lv2")
                              : juce::Uuid().toString() + ".lv2";
        EXPECT_EQ (zel::readLv2BundlePluginUris (temp.bundle (name, c.manifest)), c.uris) << c.what;
    }
}

TEST (Lv2BundleUris, AMissingOrUnreadableManifestDeclaresNothing)
{
    TempFolder temp;
    EXPECT_TRUE (zel::readLv2BundlePluginUris (temp.folder.getChildFile ("absent.lv2")).isEmpty());

    auto asFolder = temp.folder.getChildFile ("dir.lv2");
    // Creates dir.lv2 on the way. The manifest then exists by name but is a folder, so there is no
    // text to read.
    asFolder.getChildFile ("manifest.ttl").createDirectory();
    EXPECT_TRUE (zel::readLv2BundlePluginUris (asFolder).isEmpty());
}

TEST (Lv2BundleUris, ReadsDebiansExampleAndEqualiserBundles)
{
    if (!juce::File ("/usr/lib/lv2/eg-amp.lv2").isDirectory() || !juce::File ("/usr/lib/lv2/fil4.lv2").isDirectory())
        GTEST_SKIP() << "lv2-examples and x42-plugins are not installed";

    EXPECT_EQ (zel::readLv2BundlePluginUris (juce::File ("/usr/lib/lv2/eg-amp.lv2")),
               juce::StringArray ("http://lv2plug.in/plugins/eg-amp"));
    EXPECT_EQ (zel::readLv2BundlePluginUris (juce::File ("/usr/lib/lv2/fil4.lv2")),
               juce::StringArray ("http://gareus.org/oss/lv2/fil4#mono", "http://gareus.org/oss/lv2/fil4#stereo"));
}

TEST (Lv2BundleUris, AFolderGivesTheUrisOfTheBundlesDirectlyInIt)
{
    TempFolder temp;
    temp.bundle ("b.lv2", "<urn:x:b> a <http://lv2plug.in/ns/lv2core#Plugin> .\n");
    temp.bundle ("a.lv2", "<urn:x:a> a <http://lv2plug.in/ns/lv2core#Plugin> .\n");
    // Its manifest is valid, so only the missing .lv2 suffix can keep urn:x:n out of the result.
    temp.bundle ("not-a-bundle", "<urn:x:n> a <http://lv2plug.in/ns/lv2core#Plugin> .\n");
    temp.folder.getChildFile ("deep").createDirectory();
    // This one is a proper bundle but lies one level further down, which shows that the search
    // does not descend.
    auto deep = temp.folder.getChildFile ("deep/c.lv2");
    deep.createDirectory();
    deep.getChildFile ("manifest.ttl").replaceWithText ("<urn:x:c> a <http://lv2plug.in/ns/lv2core#Plugin> .\n");

    // The comparison includes the order: b.lv2 was written first, yet urn:x:a is expected first.
    EXPECT_EQ (zel::lv2PluginUrisInFolder (temp.folder), juce::StringArray ("urn:x:a", "urn:x:b"));
}

} // namespace
