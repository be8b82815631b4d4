// The effect editor's plug-in list over a private folder of real plug-ins: what a scan keeps,
// the list file, stopping a scan, progress, importing and drag descriptions.
#include "engine/pluginlist/MyPluginList.h"
#include "engine/pluginlist/Lv2BundleUris.h"

#include "app/window/MainLook.h"
#include "base/SafeXmlReader.h"
#include "tests/support/PluginFolder.h"
#include "tests/support/PumpUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>

namespace
{
using zeltest::pumpUntil;

constexpr const char* equaliserBundle = "ZEL EQ15.vst3";
constexpr const char* denoiseBundle = "ZEL Voice Denoise.vst3";
// The URI by which the eg-amp.lv2 bundle's plug-in is listed; LV2 types are identified by URI,
// VST3 types by path.
constexpr const char* ampUri = "http://lv2plug.in/plugins/eg-amp";
const juce::File systemLv2 ("/usr/lib/lv2");

using TypeKey = std::pair<juce::String, juce::String>; // format, file or identifier

// Reduces a list to what identifies its entries. A set ignores order and swallows duplicates, so a
// test that cares about the number of entries has to check it separately.
std::set<TypeKey> keysOf (const juce::Array<juce::PluginDescription>& types)
{
    std::set<TypeKey> keys;
    for (const auto& t : types)
        keys.insert ({t.pluginFormatName, t.fileOrIdentifier});
    return keys;
}

/** Chinese texts need a typeface that has them. */
struct MainLookFonts
{
    // The static local makes the typeface choice run once per process, however many tests ask for
    // it.
    static void once()
    {
        static const bool done = zel::MainLook::useChineseCapableTypeface (juce::LookAndFeel::getDefaultLookAndFeel());
        juce::ignoreUnused (done);
    }
};

/** A symbolic link at `at` whose text is `target` (relative to the link's folder unless absolute). */
void link (const char* target, const juce::File& at)
{
    // This overload throws when the link cannot be made, which fails the test at once. The target
    // need not exist.
    std::filesystem::create_symlink (target, at.getFullPathName().toStdString());
}

// True only if every named bundle is a folder under the system's LV2 directory; the first one
// missing ends the search.
bool haveSystemBundles (std::initializer_list<const char*> names)
{
    for (auto* n : names)
        if (!systemLv2.getChildFile (n).isDirectory())
            return false;
    return true;
}

/** One scanner at a time, so that the order of the files is the order they are read in. */
zel::ScanSettings oneScanner()
{
    zel::ScanSettings s;
    s.scanner = juce::File (ZEL_TEST_PLUGIN_SCANNER);
    s.numProcesses = 1;
    return s;
}

/** A program folder of the test's own with plug-ins of the build, of the system and slow ones. */
class ProgramFolder : public zeltest::PluginFolder
{
public:
    void addBuilt (const char* bundle) const { copyFolder (juce::File (ZEL_TEST_BUILT_COMPS).getChildFile (bundle)); }
    void addSystemLv2 (const char* bundle) const { copyFolder (systemLv2.getChildFile (bundle)); }

    /** A VST3 bundle whose library takes 1.5 s to load and holds no plug-in. */
    void addSlowBundle (const juce::String& name) const { addVst3Bundle (name, juce::File (ZEL_TEST_SLOW_LIBRARY)); }
};

// Gives each test a fresh program folder and an empty plug-in list. Panels are created inside the
// test bodies, so they are destroyed before the folder and the list they were given.
class PluginListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so the tests can copy eg-amp.lv2
        // without checking for it again.
        if (!haveSystemBundles ({"eg-amp.lv2"}))
            GTEST_SKIP() << "the LV2 example plug-ins are not installed (Debian package lv2-examples)";
    }

    // False means the scan was still running when the wait gave up. Callers assert on it, because
    // the checks that follow need a finished list.
    static bool scanEnds (zel::MyPluginList& panel)
    {
        return pumpUntil ([&] { return !panel.isScanning(); }, 120);
    }

    ProgramFolder program;
    juce::KnownPluginList known;
};

// The junk file and the empty folder lie beside two real plug-ins, so a scan that took everything
// it found would fail the exact comparison of keys.
TEST_F (PluginListTest, AScanListsExactlyThePlugInsInTheFolderAndSavesThem)
{
    program.addBuilt (equaliserBundle);
    program.addSystemLv2 ("eg-amp.lv2");
    program.vst().getChildFile ("junk.txt").replaceWithText ("not a plug-in");
    program.vst().getChildFile ("empty").createDirectory();

    zel::MyPluginList panel (known, program.root, oneScanner());
    EXPECT_TRUE (panel.isScanning()) << "no list file: the panel scans at once";
    EXPECT_EQ (panel.getRescanButton().getButtonText().toStdString(), "正在扫描...");
    EXPECT_FALSE (panel.getImportButton().isEnabled());
    ASSERT_TRUE (scanEnds (panel));

    // In memory the VST3 plug-in is keyed by its absolute path, while the LV2 one has its URI and
    // no path at all.
    const std::set<TypeKey> expected{{"VST3", program.vst().getChildFile (equaliserBundle).getFullPathName()},
                                     {"LV2", ampUri}};
    EXPECT_EQ (keysOf (known.getTypes()), expected) << "none of the system's other eg-*.lv2 plug-ins";

    auto saved = zel::SafeXmlReader::readFile (program.root.getChildFile ("setting/plugin-list.xml"));
    ASSERT_TRUE (saved);
    EXPECT_TRUE (saved.root->hasTagName ("KNOWNPLUGINS"));
    juce::KnownPluginList reread;
    reread.recreateFromXml (*saved.root);
    // In the file the same VST3 entry reads vst/ZEL EQ15.vst3, without the program folder's path
    // in front. The LV2 URI is the same in both places.
    EXPECT_EQ (keysOf (reread.getTypes()),
               (std::set<TypeKey>{{"VST3", "vst/" + juce::String (equaliserBundle)}, {"LV2", ampUri}}))
        << "stored relative to the program's folder";

    EXPECT_EQ (panel.getRescanButton().getButtonText().toStdString(), "重新扫描");
    EXPECT_TRUE (panel.getRescanButton().isEnabled());
    EXPECT_TRUE (panel.getImportButton().isEnabled());
    EXPECT_TRUE (panel.getListBox().isEnabled());
    EXPECT_EQ (panel.getListBox().getModel()->getNumRows(), 2);
    EXPECT_EQ (panel.getCaption().getText().toStdString(), "插件(支持VST3和LV2):");
}

// The first panel scans and writes the list file, then goes out of scope together with its own
// list. What the second panel shows can therefore only come from that file.
TEST_F (PluginListTest, ALaterStartReadsTheListFileAndARescanDropsWhatWasRemoved)
{
    program.addBuilt (equaliserBundle);
    program.addSystemLv2 ("eg-amp.lv2");
    {
        juce::KnownPluginList first;
        zel::MyPluginList panel (first, program.root, oneScanner());
        ASSERT_TRUE (scanEnds (panel));
        ASSERT_EQ (first.getNumTypes(), 2);
    }

    zel::MyPluginList panel (known, program.root, oneScanner());
    EXPECT_FALSE (panel.isScanning());
    // The rows are waited for rather than checked at once, as they need not be there when the
    // constructor returns.
    ASSERT_TRUE (pumpUntil ([&] { return panel.getListBox().getModel()->getNumRows() == 2; }));
    EXPECT_TRUE (panel.getLastScanOrder().isEmpty()) << "nothing was scanned";
    const auto names = [&]
    {
        juce::StringArray n;
        for (const auto& t : known.getTypes())
            n.add (t.name);
        // Sorted so that the joined text does not depend on the order in which the plug-ins were
        // added.
        n.sort (false);
        return n;
    };
    EXPECT_EQ (names().joinIntoString (", "), "Simple Amplifier, ZEL EQ15");

    // The bundle is deleted behind the panel's back. Its entry is still in the list, and it takes
    // the rescan to drop it.
    ASSERT_TRUE (program.vst().getChildFile ("eg-amp.lv2").deleteRecursively());
    panel.startScan();
    ASSERT_TRUE (scanEnds (panel));
    EXPECT_EQ (names().joinIntoString (", "), "ZEL EQ15");
}

// What counts is whether a file is there, not whether it can be used. Nothing at that path, or a
// folder in its place, starts a scan; a file with broken or foreign content does not.
TEST_F (PluginListTest, WhatTheListFileHoldsDecidesWhetherAStartScans)
{
    struct Case
    {
        const char* what;
        std::function<void (const juce::File&)> prepare;
        bool scans;
    };
    const Case cases[] = {
        {"absent", [] (const juce::File&) {}, true},
        {"a folder", [] (const juce::File& f) { f.createDirectory(); }, true},
        {"not XML", [] (const juce::File& f) { f.replaceWithText ("<KNOWNPLUGINS"); }, false},
        {"another document", [] (const juce::File& f) { f.replaceWithText ("<OTHER/>"); }, false},
    };
    program.addSystemLv2 ("eg-amp.lv2");

    for (const auto& c : cases)
    {
        const auto listFile = program.root.getChildFile ("setting/plugin-list.xml");
        // Clears what the previous case left: the folder it prepared, its text file or the list a
        // scan saved.
        listFile.deleteRecursively();
        c.prepare (listFile);

        juce::KnownPluginList list;
        // An entry that matches nothing on disk, so it tells the two outcomes apart. A scan
        // replaces it with the amplifier, and a start without a scan leaves it alone.
        juce::PluginDescription earlier;
        earlier.name = "earlier";
        earlier.pluginFormatName = "LV2";
        earlier.fileOrIdentifier = "urn:earlier";
        list.addType (earlier);

        zel::MyPluginList panel (list, program.root, oneScanner());
        EXPECT_EQ (panel.isScanning(), c.scans) << c.what;
        // In the cases without a scan this condition holds from the start.
        ASSERT_TRUE (scanEnds (panel));
        if (c.scans)
            EXPECT_EQ (keysOf (list.getTypes()), (std::set<TypeKey>{{"LV2", ampUri}})) << c.what;
        else
            EXPECT_EQ (keysOf (list.getTypes()), (std::set<TypeKey>{{"LV2", "urn:earlier"}}))
                << c.what << ": an unreadable list file leaves the list as it was";
    }
}

TEST_F (PluginListTest, AnUnwritableListFileKeepsTheResultInMemory)
{
    program.addSystemLv2 ("eg-amp.lv2");
    // Without its folder the list file cannot be written. The last check makes sure that the panel
    // did not create the folder by itself.
    program.root.getChildFile ("setting").deleteRecursively();

    zel::MyPluginList panel (known, program.root, oneScanner());
    ASSERT_TRUE (scanEnds (panel));
    EXPECT_EQ (keysOf (known.getTypes()), (std::set<TypeKey>{{"LV2", ampUri}}));
    EXPECT_FALSE (program.root.getChildFile ("setting").exists());
}

// The slow bundle is named to be read first, and its 1.5 s of loading give the polling below time
// to catch the text while it is shown.
TEST_F (PluginListTest, ProgressNamesTheFileBeingReadAndTheCaptionShowsIt)
{
    program.addSystemLv2 ("eg-amp.lv2");
    program.addSlowBundle ("a-slow");

    zel::MyPluginList panel (known, program.root, oneScanner());
    // The texts last only while a file is being read, so each distinct one is collected during the
    // wait and searched afterwards.
    juce::StringArray seen, captions;
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            seen.addIfNotAlreadyThere (panel.getProgressText());
            captions.addIfNotAlreadyThere (panel.getCaption().getText());
            return !panel.isScanning();
        },
        120));

    EXPECT_TRUE (seen.contains ("scanning 1 of 2: a-slow.vst3")) << seen.joinIntoString (" | ");
    EXPECT_TRUE (captions.contains ("scanning 1 of 2: a-slow.vst3")) << captions.joinIntoString (" | ");
    // After the scan the progress text is empty and the caption is back to its usual words.
    EXPECT_EQ (panel.getProgressText(), "");
    EXPECT_EQ (panel.getCaption().getText().toStdString(), "插件(支持VST3和LV2):");
}

// Three slow bundles and one quick one give the scan plenty left to do when the panel goes away.
// Reading on to the end would take at least two more loads of 1.5 s and put the amplifier into the
// list.
TEST_F (PluginListTest, DestroyingThePanelMidScanStopsAfterTheFileBeingRead)
{
    program.addSlowBundle ("a-slow");
    program.addSlowBundle ("b-slow");
    program.addSlowBundle ("c-slow");
    program.addSystemLv2 ("eg-amp.lv2");

    // Held by pointer so that the destruction can happen at a chosen moment and be timed.
    auto panel = std::make_unique<zel::MyPluginList> (known, program.root, oneScanner());
    // Waits until the first file is really being read; destroying the panel earlier would not test
    // the case.
    ASSERT_TRUE (pumpUntil ([&] { return panel->getProgressText().startsWith ("scanning 1 of 4"); }));

    const auto start = std::chrono::steady_clock::now();
    panel.reset();
    const auto took = std::chrono::steady_clock::now() - start;
    std::cout << "destroyed mid-scan in " << std::chrono::duration_cast<std::chrono::milliseconds> (took).count()
              << " ms\n";

    zeltest::pumpFor (300); // whatever the scan left behind for the message thread arrives now

    // The scan did not go on to the other slow files or the LV2 bundle, and left no list file.
    EXPECT_EQ (known.getNumTypes(), 0);
    // A list file written now would make the next start trust a partial list instead of scanning.
    EXPECT_FALSE (program.root.getChildFile ("setting/plugin-list.xml").exists());
    EXPECT_LT (took, std::chrono::milliseconds (zel::MyPluginList::stopTimeoutMs))
        << "ended without waiting out the bound";
}

// Unlike the test before, the panel outlives the stop, so its buttons and its record of the scan
// can be examined.
TEST_F (PluginListTest, StopEndsAScanAndTheButtonsComeBack)
{
    program.addSlowBundle ("a-slow");
    program.addSlowBundle ("b-slow");
    juce::File listFile = program.root.getChildFile ("setting/plugin-list.xml");

    zel::MyPluginList panel (known, program.root, oneScanner());
    ASSERT_TRUE (pumpUntil ([&] { return panel.getProgressText().startsWith ("scanning 1 of 2"); }));
    panel.stopScan();
    ASSERT_TRUE (scanEnds (panel));
    // Only a-slow was handed to the scanner. The stop let that file finish and kept b-slow from
    // being started.
    EXPECT_EQ (panel.getLastScanOrder().size(), 1);
    EXPECT_FALSE (listFile.exists()) << "an unfinished scan leaves the list file as it was";
    EXPECT_EQ (panel.getRescanButton().getButtonText().toStdString(), "重新扫描");
    EXPECT_TRUE (panel.getImportButton().isEnabled());
}

// Five items are imported in one call: a bundle with a link to its own file, one with a link to a
// file outside, one with a link to itself, a plain file and a path that does not exist. Two fail,
// and the other three are copied all the same.
TEST_F (PluginListTest, ImportCopiesFilesAndBundlesRefusesLinksOutAndRescans)
{
    ProgramFolder elsewhere; // what the user picks from
    elsewhere.addSystemLv2 ("eg-amp.lv2");
    const auto goodBundle = elsewhere.vst().getChildFile ("eg-amp.lv2");
    // The text is relative and names a file in the same bundle, so the link still works after the
    // copy and is kept as a link.
    link ("amp.ttl", goodBundle.getChildFile ("inner-link"));
    const auto evilBundle = elsewhere.vst().getChildFile ("evil.lv2");
    evilBundle.createDirectory();
    evilBundle.getChildFile ("manifest.ttl").replaceWithText ("<urn:evil> a <http://lv2plug.in/ns/lv2core#Plugin> .\n");
    // This link leads out of the bundle, and the whole bundle is refused for it. Its manifest is
    // valid, so urn:evil would show up in the final list if the bundle slipped through.
    link ("/usr/lib/lv2/eg-amp.lv2/amp.so", evilBundle.getChildFile ("lib.so"));
    const auto loopBundle = elsewhere.vst().getChildFile ("loop.lv2");
    loopBundle.createDirectory();
    // The link resolves to loop.lv2 itself, which is inside the bundle and so allowed. A copy that
    // followed it would go round without end.
    link (".", loopBundle.getChildFile ("self"));
    const auto plainFile = elsewhere.vst().getChildFile ("notes.txt");
    plainFile.replaceWithText ("x");

    // An older file of the same name, to show that the import overwrites it.
    program.vst().getChildFile ("notes.txt").replaceWithText ("old");
    zel::MyPluginList panel (known, program.root, oneScanner());
    ASSERT_TRUE (scanEnds (panel));

    const auto failures = panel.importFiles (
        {goodBundle, evilBundle, loopBundle, plainFile, elsewhere.vst().getChildFile ("absent.vst3")});
    EXPECT_TRUE (panel.isScanning()) << "an import rescans";
    ASSERT_EQ (failures.size(), 2) << failures.joinIntoString ("\n");
    EXPECT_TRUE (failures[0].startsWith ("evil.lv2: the link")) << failures[0];
    EXPECT_TRUE (failures[1].startsWith ("absent.vst3:")) << failures[1];

    EXPECT_FALSE (program.vst().getChildFile ("evil.lv2").exists());
    EXPECT_TRUE (program.vst().getChildFile ("eg-amp.lv2/amp.so").existsAsFile());
    EXPECT_TRUE (program.vst().getChildFile ("eg-amp.lv2/inner-link").isSymbolicLink());
    EXPECT_TRUE (program.vst().getChildFile ("loop.lv2/self").isSymbolicLink());
    EXPECT_EQ (program.vst().getChildFile ("notes.txt").loadFileAsString(), "x") << "an import replaces";
    // The three are eg-amp.lv2, loop.lv2 and notes.txt. The second count includes hidden entries,
    // so a hidden temporary copy left behind would make it four.
    EXPECT_EQ (
        program.vst().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 3);
    EXPECT_EQ (program.vst().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 3) << "no partial copy left";

    // The rescan begun by the import is still under way, so the panel refuses even a file it
    // accepted a moment ago.
    const auto during = panel.importFiles ({plainFile});
    EXPECT_EQ (during, juce::StringArray ("notes.txt: a scan is running"));

    ASSERT_TRUE (scanEnds (panel));
    // loop.lv2 was copied but has no manifest, so it adds no plug-in.
    EXPECT_EQ (keysOf (known.getTypes()), (std::set<TypeKey>{{"LV2", ampUri}}));
}

TEST_F (PluginListTest, AWholeThirdPartyCollectionIsListedExactly)
{
    // Debian's x42-plugins: 25 bundles, most of them with several plug-ins.
    juce::StringArray bundles;
    // Looks at the system folder itself without descending, and picks the collection's bundles by
    // a text their manifests contain rather than by a fixed list of names.
    for (const auto& entry : juce::RangedDirectoryIterator (systemLv2, false, "*.lv2", juce::File::findDirectories))
        if (entry.getFile().getChildFile ("manifest.ttl").loadFileAsString().contains ("gareus.org"))
            bundles.add (entry.getFile().getFileName());
    if (bundles.size() < 10)
        GTEST_SKIP() << "x42-plugins is not installed";

    std::set<TypeKey> expected;
    for (const auto& b : bundles)
    {
        program.addSystemLv2 (b.toRawUTF8());
        // The expected keys come from reading the manifests directly, so the test holds the
        // scanner's result against a second way of finding the same plug-ins.
        for (const auto& uri : zel::readLv2BundlePluginUris (systemLv2.getChildFile (b)))
            expected.insert ({"LV2", uri});
    }

    const auto start = std::chrono::steady_clock::now();
    auto settings = oneScanner();
    // Three scanners may finish in any order, which does no harm because the results are compared
    // as sets.
    settings.numProcesses = 3;
    zel::MyPluginList panel (known, program.root, settings);
    int progressSeen = 0; // polls that saw a scan under way
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            progressSeen += panel.getProgressText().startsWith ("scanning ") ? 1 : 0;
            return !panel.isScanning();
        },
        300));
    std::cout
        << bundles.size() << " bundles, " << expected.size() << " plug-ins scanned in "
        << std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count()
        << " ms\n";

    EXPECT_GT (progressSeen, 0);
    EXPECT_EQ (keysOf (known.getTypes()), expected);
    // The set of keys would hide a bundle that was read twice; the number of requests shows it.
    EXPECT_EQ (panel.getLastScanOrder().size(), bundles.size()) << "one scanner request per bundle";
    for (const auto& type : known.getTypes())
        EXPECT_TRUE (type.name.isNotEmpty() && type.pluginFormatName == "LV2") << type.fileOrIdentifier;
}

TEST_F (PluginListTest, ThePanelDrawsItsButtonsCaptionAndRows)
{
    // Has to run before the panel is drawn, as the captions are Chinese.
    MainLookFonts::once();
    program.addBuilt (equaliserBundle);
    program.addSystemLv2 ("eg-amp.lv2");
    zel::MyPluginList panel (known, program.root, oneScanner());
    ASSERT_TRUE (scanEnds (panel));
    // The same size as the image below, so panel coordinates can be used directly as pixel
    // positions.
    panel.setSize (150, 300);
    panel.getListBox().selectRow (0);

    juce::Image shot (juce::Image::ARGB, 150, 300, true);
    {
        juce::Graphics g (shot);
        g.fillAll (juce::Colour (zel::MainLook::backgroundColour));
        panel.paintEntireComponent (g, false);
    }
    const auto folder = juce::File (ZEL_SCREENSHOT_DIR);
    folder.createDirectory();
    const auto file = folder.getChildFile ("pluginlist-chinese.png");
    // A FileOutputStream appends to a file that exists, so an older picture has to go first. The
    // block below closes the stream before the test goes on.
    file.deleteFile();
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (shot, out));
    }

    // The rows begin 60 pixels down. With a row height of 20, for example, the two checks would
    // look at y 70 and y 90, the middle of each row. At x 140 they are near the right edge, away
    // from the names.
    const auto rowHeight = panel.getListBox().getRowHeight();
    EXPECT_EQ (shot.getPixelAt (140, 60 + rowHeight / 2), juce::Colour (0xFFD3D3D3)) << "the selected row";
    EXPECT_EQ (shot.getPixelAt (140, 60 + rowHeight + rowHeight / 2), juce::Colours::white) << "the other row";
    // Counts dark pixels along the middle of the first row, from x 5 to 99. One is enough, so the
    // check does not depend on the exact shapes of the letters.
    int dark = 0; // the row's name in black
    for (int x = 5; x < 100; ++x)
        dark += shot.getPixelAt (x, 60 + rowHeight / 2).getBrightness() < 0.3f ? 1 : 0;
    EXPECT_GT (dark, 0);
}

TEST (PluginListDrag, RowsAreDescribedOneBasedAndReadBackWithinTheList)
{
    juce::SparseSet<int> rows;
    // A range excludes its end, so these two select rows 0 and 2, which are written as 1 and 3.
    rows.addRange ({0, 1});
    rows.addRange ({2, 3});
    EXPECT_EQ (zel::dragDescriptionForRows (rows), "1, 3");

    struct Case
    {
        const char* description;
        int numRows;
        juce::Array<int> rows;
    };
    // With two rows, "1, 3" keeps just the 1, which becomes row 0. In "0, -1, 2" the first two are
    // below 1 and are dropped, leaving row 1. "2y" is not read as 2, a number too large for an int
    // gives nothing, and a repeated number gives its row twice.
    const Case cases[] = {{"1, 3", 3, {0, 2}}, {"1, 3", 2, {0}},       {"0, -1, 2", 5, {1}},
                          {"x, 2y, ", 5, {}},  {"99999999999", 5, {}}, {"2,2", 3, {1, 1}}};
    for (const auto& c : cases)
        EXPECT_EQ (zel::rowsFromDragDescription (c.description, c.numRows), c.rows) << c.description;
}

// Checks the membership rule one type at a time, without a scan or a panel.
TEST (PluginListTypes, OnlyPlugInsOfTheFolderItselfStay)
{
    ProgramFolder program;
    program.vst().getChildFile ("x.vst3").createDirectory();
    program.vst().getChildFile ("sub").createDirectory();
    // Nested one level down, so its path starts with the folder's path although it is not directly
    // inside. A mere comparison of prefixes would let it through.
    program.vst().getChildFile ("sub/y.vst3").createDirectory();
    // A VST3 plug-in may be a single file as well as a bundle folder, so an empty file with the
    // suffix is enough here.
    program.vst().getChildFile ("file.vst3").replaceWithText ("");

    const auto type = [] (const char* format, const juce::String& file)
    {
        juce::PluginDescription d;
        d.pluginFormatName = format;
        d.fileOrIdentifier = file;
        return d;
    };
    const auto in = [&] (const char* name) { return program.vst().getChildFile (name).getFullPathName(); };

    struct Case
    {
        juce::PluginDescription type;
        bool stays;
    };
    // A VST3 type stays only with the absolute path of something that exists directly in the
    // folder; the bare name x.vst3 is not enough. An LV2 type stays only if its URI is in the list
    // passed in. Other formats go, even the VST entry whose path does exist.
    const Case cases[] = {
        {type ("VST3", in ("x.vst3")), true},
        {type ("VST3", in ("file.vst3")), true},
        {type ("VST3", in ("sub/y.vst3")), false},
        {type ("VST3", in ("gone.vst3")), false},
        {type ("VST3", "/usr/lib/vst3/other.vst3"), false},
        {type ("VST3", "x.vst3"), false},
        {type ("LV2", "urn:mine"), true},
        {type ("LV2", ampUri), false},
        {type ("Internal", "降噪A"), false},
        {type ("VST", in ("x.vst3")), false},
    };
    // The URI list is given by hand and no LV2 bundle is on disk, so the answer for LV2 types
    // rests on that list alone.
    for (const auto& c : cases)
        EXPECT_EQ (zel::typeBelongsToFolder (c.type, program.vst(), {"urn:mine"}), c.stays)
            << c.type.pluginFormatName << " " << c.type.fileOrIdentifier;
}

} // namespace
