// The list file: paths inside the program's folder are stored relative to it and read back
// below wherever the folder is now; marks keep their reasons; paths that lead out are dropped.
#include "engine/pluginlist/PluginListFile.h"

#include "tests/support/PluginFolder.h"

#include <gtest/gtest.h>

namespace
{

// The name is what follows the last slash, so "/x/a.vst3" gives "a.vst3". The id is a hash of the
// path, so entries for different files differ in both path and id and the known list does not
// merge them as duplicates.
juce::PluginDescription type (const char* format, const juce::String& file)
{
    juce::PluginDescription d;
    d.name = file.fromLastOccurrenceOf ("/", false, false);
    d.pluginFormatName = format;
    d.fileOrIdentifier = file;
    d.uniqueId = file.hashCode();
    return d;
}

TEST (PluginListFile, PathsInsideTheFolderAreStoredRelativeAndFollowACopiedFolder)
{
    // The second folder stands for a copy of the program at another place.
    zeltest::PluginFolder built, copied;
    juce::KnownPluginList list;
    list.addType (type ("VST3", built.vst().getChildFile ("a.vst3").getFullPathName()));
    // This path lies outside the folder and the next entry is a URI. Neither may be made relative,
    // and both must come back unchanged.
    list.addType (type ("VST3", "/usr/lib/vst3/elsewhere.vst3"));
    list.addType (type ("LV2", "http://lv2plug.in/plugins/eg-amp"));
    list.addToBlacklist (built.vst().getChildFile ("bad.vst3").getFullPathName());
    // This file is on the blacklist but is not among the marks passed to the writer below, so the
    // writer has to supply a reason itself.
    list.addToBlacklist (built.vst().getChildFile ("loose.lv2").getFullPathName());

    const auto written = built.root.getChildFile ("setting/plugin-list.xml");
    ASSERT_TRUE (zel::writePluginListFile (
        written, list, {{built.vst().getChildFile ("bad.vst3").getFullPathName(), zel::ScanFailure::timedOut}},
        built.root));
    const auto text = written.loadFileAsString();
    EXPECT_FALSE (text.contains (built.root.getFullPathName())) << text;
    EXPECT_TRUE (text.contains ("file=\"vst/a.vst3\"")) << text;
    EXPECT_TRUE (text.contains ("id=\"vst/bad.vst3\" reason=\"timed-out\"")) << text;
    EXPECT_TRUE (text.contains ("id=\"vst/loose.lv2\" reason=\"crashed\"")) << text << "a mark without a reason";

    // The same file in another copy of the program.
    const auto moved = copied.root.getChildFile ("setting/plugin-list.xml");
    ASSERT_TRUE (written.copyFileTo (moved));
    juce::KnownPluginList reread;
    std::vector<zel::MarkedFile> marks;
    // The root given here is the copy's, so "vst/a.vst3" must resolve below it and not below the
    // folder the file was written for.
    ASSERT_TRUE (zel::readPluginListFile (moved, reread, copied.root, &marks));

    juce::StringArray files;
    for (const auto& t : reread.getTypes())
        files.add (t.fileOrIdentifier);
    // The expected order holds while the test folder's path sorts before "/usr", as one under /tmp
    // does; "http" comes last because '/' sorts before 'h'.
    files.sort (false);
    const juce::StringArray expected{copied.vst().getChildFile ("a.vst3").getFullPathName(),
                                     juce::String ("/usr/lib/vst3/elsewhere.vst3"),
                                     juce::String ("http://lv2plug.in/plugins/eg-amp")};
    EXPECT_EQ (files, expected);
    ASSERT_EQ (marks.size(), 2u);
    EXPECT_EQ (marks[0].file, copied.vst().getChildFile ("bad.vst3").getFullPathName());
    EXPECT_EQ (marks[0].reason, zel::ScanFailure::timedOut);
    EXPECT_EQ (marks[1].reason, zel::ScanFailure::crashed);
    // The known list's blacklist gets the resolved full path, the same string as the mark, and not
    // the relative one from the file.
    EXPECT_TRUE (reread.getBlacklistedFiles().contains (marks[0].file));
}

TEST (PluginListFile, RelativePathsThatLeadOutOfTheFolderAreLeftOut)
{
    zeltest::PluginFolder folder;
    const auto file = folder.root.getChildFile ("setting/plugin-list.xml");
    // In "vst/../../x.vst3" the first ".." only cancels "vst" and the second leaves the folder, so
    // looking at the start of the path is not enough to catch it.
    file.replaceWithText (R"(<KNOWNPLUGINS>
  <PLUGIN name="in" format="VST3" file="vst/in.vst3" uniqueId="1"/>
  <PLUGIN name="out" format="VST3" file="../../etc/out.vst3" uniqueId="2"/>
  <PLUGIN name="sneaky" format="VST3" file="vst/../../x.vst3" uniqueId="3"/>
  <BLACKLISTED id="vst/bad.vst3" reason="no-such-reason"/>
  <BLACKLISTED id="../bad.vst3" reason="crashed"/>
</KNOWNPLUGINS>)");

    juce::KnownPluginList list;
    std::vector<zel::MarkedFile> marks;
    // Dropped entries do not make the read fail: it still returns true and gives the entries that
    // remain.
    ASSERT_TRUE (zel::readPluginListFile (file, list, folder.root, &marks));
    ASSERT_EQ (list.getNumTypes(), 1);
    EXPECT_EQ (list.getTypes()[0].fileOrIdentifier, folder.vst().getChildFile ("in.vst3").getFullPathName());
    ASSERT_EQ (marks.size(), 1u);
    EXPECT_EQ (marks[0].file, folder.vst().getChildFile ("bad.vst3").getFullPathName());
    EXPECT_EQ (marks[0].reason, zel::ScanFailure::crashed) << "an unknown reason reads as crashed";
}

} // namespace
