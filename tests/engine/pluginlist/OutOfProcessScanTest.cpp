// Scanning in scanner processes: VST3 modules that abort or hang where a plug-in can (as the
// module loads, in its descriptor, in instantiate) are marked with the reason while the good
// plug-in beside them is listed and this process goes on; scanners that answer garbage, end
// early or cannot start; stopping; and what the list makes of it (marks shown, kept, cleared,
// and never loaded into a graph).
#include "engine/pluginlist/OutOfProcessScan.h"
#include "engine/graph/NodeFileRule.h"
#include "engine/graph/PluginGraph.h"
#include "engine/pluginlist/MyPluginList.h"

#include "base/LanguageTables.h"
#include "tests/support/PluginFolder.h"
#include "tests/support/PumpUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <sys/wait.h>

namespace
{
using zel::ScanFailure;

// The name is also a key of the expected map. Its capital Z (0x5A) sorts before the small letters
// (from 0x61) that start the faulty bundles' names, so the good plug-in is outcome 0. A new bundle
// whose name sorts earlier would move it.
constexpr const char* goodBundle = "ZEL EQ15.vst3";

/** The hang cases wait out this limit, not the program's 10 s. */
constexpr int testLimitMs = 1000;

// Tests that need the files taken one at a time pass 1 process. The limit is a parameter so that
// the stop test can raise it far above what the test itself takes.
zel::ScanSettings testSettings (int numProcesses = 2, int limitMs = testLimitMs)
{
    zel::ScanSettings s;
    s.scanner = juce::File (ZEL_TEST_PLUGIN_SCANNER);
    s.timeLimitMs = limitMs;
    s.numProcesses = numProcesses;
    return s;
}

// The fault's name is the stem of the built module, so "abort-on-load" gives abort-on-load.so.
// FaultyFolder uses the same name for the bundle.
juce::File faultyModule (const char* fault)
{
    return juce::File (ZEL_TEST_FAULTY_VST3_DIR).getChildFile (juce::String (fault) + ".so");
}

/** No child of this process is left, running or unreaped. */
bool noChildrenLeft()
{
    // With WNOHANG, waitpid returns 0 while children are still running and a pid when one had
    // ended but was not yet reaped. Only -1 with ECHILD means there are none, so both a scanner
    // left running and a zombie make this false. A zombie found here is reaped by the call, so a
    // second call could give another answer.
    return ::waitpid (-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

/** The good plug-in, one bundle per fault and one whose module is no library. */
struct FaultyFolder : zeltest::PluginFolder
{
    FaultyFolder()
    {
        copyFolder (juce::File (ZEL_TEST_BUILT_COMPS).getChildFile (goodBundle));
        for (const auto* fault : faults)
            addVst3Bundle (fault, faultyModule (fault));
        // The module sits where a VST3 bundle keeps it on Linux, under Contents/x86_64-linux with
        // the bundle's own name. The bundle's layout is therefore right and only the content is
        // wrong, which must come out as notAPlugin and not as a crash.
        const auto notALibrary = vst().getChildFile ("not-a-library.vst3/Contents/x86_64-linux/not-a-library.so");
        notALibrary.getParentDirectory().createDirectory();
        notALibrary.replaceWithText ("text");
    }

    // Each name needs a built module of that name and a "<name>.vst3" entry in the expected map.
    // The candidates are made from the map, so a fault listed here alone would get a bundle that
    // the direct scans never read.
    static constexpr const char* faults[] = {"abort-on-load", "abort-in-descriptor", "hang-in-descriptor",
                                             "abort-in-instantiate", "hang-in-instantiate"};

    /** What each bundle must come to: nothing for the good one. */
    const std::map<juce::String, std::optional<ScanFailure>> expected{
        {goodBundle, std::nullopt},
        {"abort-on-load.vst3", ScanFailure::crashed},
        {"abort-in-descriptor.vst3", ScanFailure::crashed},
        {"hang-in-descriptor.vst3", ScanFailure::timedOut},
        {"abort-in-instantiate.vst3", ScanFailure::crashed},
        {"hang-in-instantiate.vst3", ScanFailure::timedOut},
        {"not-a-library.vst3", ScanFailure::notAPlugin},
    };

    // The candidates come in the map's key order, which is the same on every run, so an outcome's
    // index can be traced back to its bundle.
    std::vector<zel::ScanCandidate> candidates() const
    {
        std::vector<zel::ScanCandidate> all;
        for (const auto& [name, failure] : expected)
            all.push_back ({"VST3", vst().getChildFile (name).getFullPathName()});
        return all;
    }
};

TEST (OutOfProcessScan, EachFaultMarksItsBundleWithItsReasonAndTheGoodPlugInIsListed)
{
    FaultyFolder folder;
    const auto candidates = folder.candidates();

    // Two scanner processes are in use, so the progress callback locks before it touches the array
    // and does not depend on which thread calls it.
    std::mutex seenLock;
    juce::StringArray progress;
    // The stop callback answers false throughout, so the scan can only end by finishing or by an
    // error of its own.
    const auto run = zel::scanOutOfProcess (
        candidates, testSettings(), [] { return false; },
        [&] (int n, int total, const zel::ScanCandidate& c)
        {
            const std::lock_guard lock (seenLock);
            progress.add (juce::String (n) + "/" + juce::String (total) + " " +
                          juce::File (c.fileOrIdentifier).getFileName());
        });

    ASSERT_TRUE (run.complete) << run.error;
    // The loop below reads outcomes by the candidates' indexes, so a size mismatch has to end the
    // test here.
    ASSERT_EQ (run.outcomes.size(), candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i)
    {
        const auto name = juce::File (candidates[i].fileOrIdentifier).getFileName();
        const auto& outcome = run.outcomes[i];
        // A file that crashed or timed out still counts as scanned; the flag is separate from the
        // failure. It stays false for files that a stop or a missing scanner kept from getting a
        // result.
        EXPECT_TRUE (outcome.scanned) << name;
        // An empty optional equals only another empty one, so this also proves that the good
        // bundle has no failure. The lookup with at() throws for a bundle missing from the map
        // instead of passing quietly.
        EXPECT_EQ (outcome.failure, folder.expected.at (name)) << name << ": " << outcome.detail;
        if (outcome.failure)
        {
            EXPECT_TRUE (outcome.types.empty()) << name;
        }
    }

    const auto& good = run.outcomes[0]; // the map's order puts "ZEL EQ15.vst3" first
    ASSERT_EQ (good.types.size(), 1u);
    EXPECT_EQ (good.types[0].name, "ZEL EQ15");
    EXPECT_EQ (good.types[0].pluginFormatName, "VST3");
    EXPECT_EQ (good.types[0].fileOrIdentifier, candidates[0].fileOrIdentifier);

    EXPECT_EQ (progress.size(), (int)candidates.size());
    for (int n = 1; n <= (int)candidates.size(); ++n)
        EXPECT_EQ (progress.indexOf (juce::String (n) + "/" + juce::String ((int)candidates.size()), false, 0), -1);
    EXPECT_TRUE (noChildrenLeft()) << "every scanner, the hung ones too, is gone";
}

TEST (OutOfProcessScan, AnLv2PlugInIsReadFromItsBundleOrByItsUri)
{
    const juce::File systemAmp ("/usr/lib/lv2/eg-amp.lv2");
    if (!systemAmp.isDirectory())
        GTEST_SKIP() << "the LV2 example plug-ins are not installed (Debian package lv2-examples)";
    zeltest::PluginFolder folder;
    folder.copyFolder (systemAmp);
    const auto bundle = folder.vst().getChildFile ("eg-amp.lv2").getFullPathName();
    const juce::String uri ("http://lv2plug.in/plugins/eg-amp");

    // The first three candidates name the same plug-in: by its bundle, by the bundle with the URI
    // as the plug-in wanted, and by the URI alone. All three must give one type whose identifier
    // is the URI, not the bundle's path. The fourth is a URI that no plug-in has.
    const std::vector<zel::ScanCandidate> candidates{
        {"LV2", bundle}, {"LV2", bundle, uri}, {"LV2", uri}, {"LV2", "urn:zel:nothing-has-this"}};
    const auto run = zel::scanOutOfProcess (candidates, testSettings (1), [] { return false; });
    ASSERT_TRUE (run.complete) << run.error;
    for (size_t i = 0; i < 3; ++i)
    {
        ASSERT_EQ (run.outcomes[i].types.size(), 1u) << i;
        EXPECT_EQ (run.outcomes[i].types[0].fileOrIdentifier, uri) << i;
        EXPECT_EQ (run.outcomes[i].types[0].name, "Simple Amplifier") << i;
    }
    EXPECT_EQ (run.outcomes[3].failure, ScanFailure::notAPlugin);
}

TEST (OutOfProcessScan, AScannerThatMisbehavesItselfMarksTheFileOrStopsTheScan)
{
    zeltest::PluginFolder folder;
    // The script has to start with "#!" and use plain "\n" line ends: a carriage return after
    // /bin/sh would be taken as part of the interpreter's name and the script would not start. The
    // execute bit is needed for the same reason.
    const auto script = [&] (const char* name, const char* body)
    {
        const auto file = folder.root.getChildFile (name);
        file.replaceWithText (juce::String ("#!/bin/sh\n") + body + "\n", false, false, "\n");
        file.setExecutePermission (true);
        return file;
    };

    struct Case
    {
        const char* what;
        juce::File scanner;
        std::optional<ScanFailure> failure; // for a scan that completes
        bool completes;
    };
    // The garbled cases sleep on after writing, so the process is still alive when its bytes are
    // judged and the result cannot come from its exit. The wrong-kind case prints a complete
    // 8-byte header: 'Z', 'S', kind 1, a zero byte and a payload length of 0. Its backslashes are
    // doubled so that the shell's printf, not C++, reads the octal escapes. The silent case sleeps
    // 5 s against a limit of 1 s.
    const Case cases[] = {
        {"answers garbage", script ("garbage", "printf 'not our format'; sleep 5"), ScanFailure::garbledAnswer, true},
        {"answers a frame of the wrong kind", script ("request", "printf 'ZS\\001\\000\\000\\000\\000\\000'; sleep 5"),
         ScanFailure::garbledAnswer, true},
        {"ends without answering", script ("ends", "exit 0"), ScanFailure::crashed, true},
        {"says nothing", script ("silent", "sleep 5"), ScanFailure::timedOut, true},
        {"is missing", folder.root.getChildFile ("absent"), std::nullopt, false},
    };

    for (const auto& c : cases)
    {
        auto settings = testSettings (1);
        settings.scanner = c.scanner;
        // Two files are given so that the scan must go on after the first bad answer and mark the
        // second as well. The paths need not exist, because the scripts never look at them.
        const auto run = zel::scanOutOfProcess ({{"VST3", "/nowhere/a.vst3"}, {"VST3", "/nowhere/b.vst3"}}, settings,
                                                [] { return false; });
        EXPECT_EQ (run.complete, c.completes) << c.what << ": " << run.error;
        if (c.completes)
        {
            for (const auto& outcome : run.outcomes)
                EXPECT_EQ (outcome.failure, c.failure) << c.what << ": " << outcome.detail;
        }
        else
        {
            // A scanner that cannot start is an error of the whole run, and the message has to
            // name the file that was tried.
            EXPECT_TRUE (run.error.contains ("absent")) << run.error;
            EXPECT_FALSE (run.outcomes[0].scanned) << "nothing is marked for the scanner's own fault";
        }
    }
    EXPECT_TRUE (noChildrenLeft());
}

TEST (OutOfProcessScan, StopKillsAHungScannerAtOnce)
{
    zeltest::PluginFolder folder;
    const auto hung = folder.addVst3Bundle ("hang-in-descriptor", faultyModule ("hang-in-descriptor"));

    // Both flags are shared between the stopper thread and the scan's callbacks, so they are
    // atomic.
    std::atomic<bool> started{false};
    std::atomic<bool> stop{false};
    std::thread stopper (
        [&]
        {
            // Waiting for the first progress call makes sure that the stop arrives during the
            // scan. A stop set earlier could end the run before any scanner had started, and the
            // test would prove nothing about killing one.
            while (!started)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            // This gives the scanner time to load the module and reach the hang in its descriptor.
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
            stop = true;
        });

    // A limit the test would notice: the stop must not wait for it.
    const auto run = zel::scanOutOfProcess (
        {{"VST3", hung.getFullPathName()}, {"VST3", hung.getFullPathName()}}, testSettings (1, 120000),
        [&] { return stop.load(); }, [&] (int, int, const zel::ScanCandidate&) { started = true; });
    // The thread must be joined before it goes out of scope, since destroying a joinable
    // std::thread ends the program.
    stopper.join();

    EXPECT_FALSE (run.complete);
    EXPECT_FALSE (run.outcomes[0].scanned);
    // With one process and the first file hanging, the second file had no turn before the stop, so
    // it must carry no reason.
    EXPECT_FALSE (run.outcomes[1].failure) << "the stop marks nothing";
    EXPECT_TRUE (noChildrenLeft());
}

//==============================================================================
class ListWithFaultyPlugIns : public ::testing::Test
{
protected:
    // The rows are compared with English texts such as "crashed", so the language is settled
    // before a test builds its panel.
    void SetUp() override
    {
        const auto setFile = folder.root.getChildFile ("setting/lang-set.xml");
        setFile.replaceWithText ("<set><default>2</default></set>");
        zel::languageTables().load (juce::File (ZEL_TEST_LANG_FILE), setFile);
    }

    // The language tables are shared by the whole process. Loading empty files drops what this
    // test loaded, including a switch to Chinese, before the next test runs.
    void TearDown() override { zel::languageTables().load ({}, {}); }

    // False means that the scan was still running when the wait gave up. Callers assert on it
    // before they read marks or types, which are not final until then.
    static bool scanEnds (zel::MyPluginList& panel)
    {
        return zeltest::pumpUntil ([&] { return !panel.isScanning(); }, 120);
    }

    // The texts are made at the time of the call from the language then active, so the same marks
    // read differently after a switch.
    static juce::StringArray rowTexts (zel::MyPluginList& panel)
    {
        juce::StringArray rows;
        for (const auto& mark : panel.getMarkedFiles())
            rows.add (zel::MyPluginList::markedFileText (mark));
        return rows;
    }

    // Each test gets a fresh folder and list. The panels are locals of the test bodies, so they
    // are gone before the list and the folder they were given.
    FaultyFolder folder;
    juce::KnownPluginList known;
};

TEST_F (ListWithFaultyPlugIns, TheListShowsTheGoodOneAndEachBadBundleWithItsReasonAndKeepsThem)
{
    {
        // No list file exists yet, so building the panel is enough to start the scan. The inner
        // scope destroys this panel before the file is read and a second panel is built.
        zel::MyPluginList panel (known, folder.root, testSettings());
        ASSERT_TRUE (scanEnds (panel));

        ASSERT_EQ (known.getNumTypes(), 1);
        EXPECT_EQ (known.getTypes()[0].name, "ZEL EQ15");
        const juce::StringArray expectedRows{
            "abort-in-descriptor.vst3: crashed",   "abort-in-instantiate.vst3: crashed",
            "abort-on-load.vst3: crashed",         "hang-in-descriptor.vst3: timed out",
            "hang-in-instantiate.vst3: timed out", "not-a-library.vst3: not a plug-in"};
        // Two scanners work side by side, so the rows are sorted before they are compared.
        auto rows = rowTexts (panel);
        rows.sort (false);
        EXPECT_EQ (rows, expectedRows);
        EXPECT_EQ (panel.getListBox().getModel()->getNumRows(), 7) << "the plug-in, then the marked files";
        EXPECT_EQ (known.getBlacklistedFiles().size(), 6);

        zel::languageTables().setActiveLanguage (zel::LanguageTables::chinese);
        EXPECT_TRUE (rowTexts (panel).contains (juce::String::fromUTF8 ("hang-in-descriptor.vst3: 超时")));

        // Nothing of the folder was loaded here: a scan never races the effects for a module.
        const auto maps = juce::File ("/proc/self/maps").loadFileAsString();
        // /proc/self/maps names each file mapped into this process, so a module loaded from the
        // folder would show up here with its path.
        EXPECT_FALSE (maps.contains (folder.vst().getFullPathName())) << maps;
    }

    // The file keeps the marks (relative to the program's folder) and a later start shows them.
    const auto text = folder.root.getChildFile ("setting/plugin-list.xml").loadFileAsString();
    // The file holds a fixed word, "timed-out", and not the displayed "timed out", so the stored
    // reason does not depend on the language.
    EXPECT_TRUE (text.contains ("id=\"vst/hang-in-instantiate.vst3\" reason=\"timed-out\"")) << text;
    EXPECT_FALSE (text.contains (folder.root.getFullPathName())) << text;

    // The list starts empty, so the one type and the six marks can only have come from the file.
    juce::KnownPluginList later;
    zel::MyPluginList panel (later, folder.root, testSettings());
    EXPECT_FALSE (panel.isScanning());
    EXPECT_EQ (panel.getMarkedFiles().size(), 6u);
    EXPECT_EQ (later.getNumTypes(), 1);
}

TEST_F (ListWithFaultyPlugIns, AScanSkipsMarkedBundlesAndScanAgainClearsTheMarks)
{
    zel::MyPluginList panel (known, folder.root, testSettings());
    ASSERT_TRUE (scanEnds (panel));
    ASSERT_EQ (panel.getMarkedFiles().size(), 6u);

    panel.startScan(); // as an import does
    ASSERT_TRUE (scanEnds (panel));
    // The last scan's order holds only the files it read: one of the seven bundles.
    EXPECT_EQ (panel.getLastScanOrder(), juce::StringArray (folder.vst().getChildFile (goodBundle).getFullPathName()))
        << "the marked bundles are not read again";
    EXPECT_EQ (panel.getMarkedFiles().size(), 6u) << "and stay marked";

    // The hung one is mended (its module is now a good one): a scan again reads everything.
    const auto mendedModule =
        folder.vst().getChildFile ("hang-in-descriptor.vst3/Contents/x86_64-linux/hang-in-descriptor.so");
    // The copy takes the name of the module it replaces, because the bundle's module has to be
    // named after the bundle.
    ASSERT_TRUE (folder.vst()
                     .getChildFile (goodBundle)
                     .getChildFile ("Contents/x86_64-linux/ZEL EQ15.so")
                     .copyFileTo (mendedModule));
    // triggerClick only posts a message, so the test waits until the scan has begun. Without that,
    // scanEnds could see no scan running and return at once.
    panel.getRescanButton().triggerClick();
    ASSERT_TRUE (zeltest::pumpUntil ([&] { return panel.isScanning(); }));
    EXPECT_TRUE (panel.getStopButton().isVisible());
    EXPECT_FALSE (panel.getImportButton().isVisible());
    ASSERT_TRUE (scanEnds (panel));

    // All seven bundles are read again. Five stay marked and two now give a type, both from the
    // same module but listed separately because their paths differ.
    EXPECT_EQ (panel.getLastScanOrder().size(), 7);
    EXPECT_EQ (panel.getMarkedFiles().size(), 5u);
    EXPECT_EQ (known.getNumTypes(), 2);
    EXPECT_FALSE (panel.getStopButton().isVisible());
}

TEST_F (ListWithFaultyPlugIns, TheFrameworksOwnScanOfTheListGoesToScannersToo)
{
    // The host's plug-in window scans through the known list; the panel has routed that too.
    ASSERT_TRUE (folder.root.getChildFile ("setting/plugin-list.xml").replaceWithText ("<KNOWNPLUGINS/>"));
    // An existing list file, even one without entries, keeps the panel from scanning by itself.
    // The known list is therefore empty when the calls below are made.
    zel::MyPluginList panel (known, folder.root, testSettings());
    ASSERT_FALSE (panel.isScanning());

    juce::VST3PluginFormat vst3;
    const auto crasher = folder.vst().getChildFile ("abort-in-descriptor.vst3").getFullPathName();
    juce::OwnedArray<juce::PluginDescription> found;
    // Reading this bundle inside this process would abort the test itself, so getting past this
    // call already shows that a scanner did it. The file ends up on the list's blacklist and
    // nothing is added to found.
    known.scanAndAddFile (crasher, false, found, vst3);
    EXPECT_TRUE (found.isEmpty());
    EXPECT_TRUE (known.getBlacklistedFiles().contains (crasher));

    known.scanAndAddFile (folder.vst().getChildFile (goodBundle).getFullPathName(), false, found, vst3);
    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (found[0]->name, "ZEL EQ15");
    EXPECT_FALSE (juce::File ("/proc/self/maps").loadFileAsString().contains (folder.vst().getFullPathName()));
}

TEST_F (ListWithFaultyPlugIns, AGraphThatNamesAMarkedPlugInIsRefusedWithTheReasonAndNothingOfItIsLoaded)
{
    zel::MyPluginList panel (known, folder.root, testSettings());
    ASSERT_TRUE (scanEnds (panel));

    ASSERT_EQ (known.getNumTypes(), 1);
    // The description is a copy of the good plug-in's with only the path changed. Name and ids
    // match in each case, so only the bundle's name at the end of the foreign path can decide the
    // answer.
    const auto described = [&] (const char* bundle)
    {
        auto d = known.getTypes()[0];
        d.fileOrIdentifier = "C:\\Users\\someone\\vst\\" + juce::String (bundle); // as another user's file has it
        return d;
    };
    EXPECT_FALSE (zel::resolveNodeDescription (described ("abort-in-instantiate.vst3"), folder.vst(), known));
    EXPECT_FALSE (zel::resolveNodeDescription (described ("hang-in-instantiate.vst3"), folder.vst(), known));
    EXPECT_TRUE (zel::resolveNodeDescription (described (goodBundle), folder.vst(), known));

    juce::AudioPluginFormatManager formats;
    // The format manager takes ownership of the format.
    formats.addFormat (new juce::VST3PluginFormat());
    zel::PluginGraph graph (formats, known, folder.vst());
    juce::XmlElement document ("FILTERGRAPH");
    int uid = 1;
    // The good plug-in stands between two marked ones, so a restore that merely skipped the marked
    // ones would still add a node and fail the count below.
    for (const auto* bundle : {"abort-in-instantiate.vst3", goodBundle, "hang-in-instantiate.vst3"})
    {
        auto* filter = document.createNewChildElement ("FILTER");
        filter->setAttribute ("uid", uid++);
        // createXml returns a unique_ptr, and release hands the element to its new parent, which
        // deletes it.
        filter->addChildElement (described (bundle).createXml().release());
    }
    // The graph may hold nodes of its own before anything is restored, so the count is compared
    // with this value and not with zero.
    const auto before = graph.graph().getNumNodes();
    const auto outcome = graph.restoreFromXml (document);

    // The voice keeps the chain it had; the reason names the marked plug-in.
    EXPECT_EQ (outcome.failure, zel::LoadFailure::pluginRefused);
    EXPECT_TRUE (outcome.detail.contains ("abort-in-instantiate.vst3")) << outcome.detail;
    EXPECT_EQ (graph.graph().getNumNodes(), before);
    EXPECT_FALSE (juce::File ("/proc/self/maps").loadFileAsString().contains ("abort-in-instantiate"));
}

} // namespace
