// The effect graph document with the program's built-in processors: new documents, the known
// sample file, restoring windows, everything a hostile file can try, saving where it cannot,
// and the recent-files list.
#include "engine/graph/PluginGraph.h"
#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "engine/graph/EffectGraphFile.h"
#include "engine/internal/InternalPluginFormat.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/WithoutFileOverride.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zel;
using NodeID = juce::AudioProcessorGraph::NodeID;

namespace
{
// The names here are Chinese UTF-8 literals. The plain juce::String constructor expects ASCII, so
// names must go through this helper to compare equal to what processors report.
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

/** Windows are plain components; the audio-settings command is counted. */
class CountingWindows final : public PluginWindowFactory
{
public:
    // Logs node and kind in call order, so tests can check which windows were asked for and in
    // what sequence, then hands back an empty component for the graph to own.
    std::unique_ptr<juce::Component> createWindow (juce::AudioProcessorGraph::Node& node,
                                                   PluginWindowKind kind) override
    {
        opened.push_back ({node.nodeID, kind});
        return std::make_unique<juce::Component>();
    }

    void showAudioSettings() override { ++audioSettingsShown; }

    std::vector<std::pair<NodeID, PluginWindowKind>> opened;
    int audioSettingsShown = 0;
};

// Gives a test the built-in formats, an empty known-plug-in list and a temporary folder with an
// empty "vst" inside. Graphs are locals of the test bodies, so they are destroyed before the
// formats, list and window factory they were built with.
class PluginGraphTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The format manager takes ownership of the raw pointer.
        formats.addFormat (new InternalPluginFormat());
        // createTempFile only picks an unused name; the directory has to be created separately.
        folder = juce::File::createTempFile ("zel-graph");
        ASSERT_TRUE (folder.createDirectory());
        pluginFolder = folder.getChildFile ("vst");
        ASSERT_TRUE (pluginFolder.createDirectory());
    }

    // Write permission comes back first, because a test that stops while the folder is read-only
    // would otherwise leave entries that cannot be deleted.
    void TearDown() override
    {
        ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
        folder.deleteRecursively();
    }

    std::unique_ptr<PluginGraph> makeGraph()
    {
        // The factory is passed by pointer, so graphs made within one test all record into the
        // same windows object.
        auto graph = std::make_unique<PluginGraph> (formats, known, pluginFolder, &windows);
        zeltest::pumpFor (20); // the new document settles
        return graph;
    }

    static juce::String textOf (const juce::XmlElement& root)
    {
        return root.toString (juce::XmlElement::TextFormat().withoutHeader());
    }

    // Skips the file encoding and hands parsed XML straight to the graph. Text that does not parse
    // is recorded as a test failure and reported as unreadableFile, so no null root is
    // dereferenced.
    static LoadOutcome restore (PluginGraph& graph, const juce::String& xml)
    {
        const auto root = juce::parseXML (xml);
        EXPECT_NE (root, nullptr) << xml;
        return root != nullptr ? graph.restoreFromXml (*root) : LoadOutcome{LoadFailure::unreadableFile, {}};
    }

    /** The sample graph: input -> 降噪A -> 另类变声 (both channels) -> output. */
    static void buildSample (PluginGraph& graph)
    {
        // The numbers index the built-in format's type list, so reordering that list changes the
        // sample. A new document already holds nodes 1 and 2, hence the IDs 3 and 4. A failed
        // ASSERT in here leaves only this helper, not the calling test.
        InternalPluginFormat internal;
        graph.addPlugin (internal.getAllTypes()[2], {0.25, 0.4}); // node 3
        graph.addPlugin (internal.getAllTypes()[6], {0.75, 0.6}); // node 4
        auto& g = graph.graph();
        // The connections below need both new nodes to exist, so the message loop runs until they
        // have arrived.
        ASSERT_TRUE (zeltest::pumpUntil ([&] { return g.getNodes().size() == 4; })); // created asynchronously
        // Each row is source node, source channel, destination node, destination channel. {3, 0,
        // 4, 1} feeds channel 0 of node 3 into channel 1 of node 4, which with the row before it
        // spreads one mono output over both inputs.
        for (const auto& c :
             std::vector<std::array<int, 4>>{{1, 0, 3, 0}, {3, 0, 4, 0}, {3, 0, 4, 1}, {4, 0, 2, 0}, {4, 1, 2, 1}})
            ASSERT_TRUE (g.addConnection ({{NodeID ((juce::uint32)c[0]), c[1]}, {NodeID ((juce::uint32)c[2]), c[3]}}));

        // Window placement lives in the node's properties and is saved with the graph. The open
        // flag is 0, so reloading the sample must open no window.
        auto& props = g.getNodeForId (NodeID (3))->properties;
        props.set ("uiLastX_Normal", 120);
        props.set ("uiLastY_Normal", 80);
        props.set ("uiopen_Normal", 0);
    }

    juce::File writeFile (const char* name, const juce::MemoryBlock& bytes)
    {
        const auto file = folder.getChildFile (name);
        file.replaceWithData (bytes.getData(), bytes.getSize());
        return file;
    }

    // Shared by the graphs of one test. What one graph opens stays counted in windows when a
    // second graph is made.
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    CountingWindows windows;
    juce::File folder, pluginFolder;
};

// Builds one FILTER element for a built-in processor at the fixed position 0.25, 0.75. The name is
// inserted unescaped, so it must hold no XML special characters, and the extra attributes must not
// repeat uid, x or y. Children follow the PLUGIN element.
juce::String filter (int uid, const char* name, const juce::String& attributes = {}, const juce::String& children = {})
{
    return "<FILTER uid=\"" + juce::String (uid) + "\" x=\"0.25\" y=\"0.75\" " + attributes + "><PLUGIN name=\"" +
           utf8 (name) + "\" format=\"Internal\" file=\"" + utf8 (name) + "\"/>" + children + "</FILTER>";
}

juce::String graphOf (const juce::String& inside)
{
    return "<FILTERGRAPH>" + inside + "</FILTERGRAPH>";
}

//==============================================================================
TEST_F (PluginGraphTest, ANewDocumentIsTwoUnconnectedIoNodesAndComesBackSoFromItsFile)
{
    auto graph = makeGraph();
    // Run on both the new and the reloaded document, so the two are held to the same nodes,
    // positions and lack of connections.
    auto check = [] (PluginGraph& g)
    {
        ASSERT_EQ (g.graph().getNodes().size(), 2);
        EXPECT_EQ (g.graph().getNodes()[0]->getProcessor()->getName(), utf8 ("麦克风声音"));
        EXPECT_EQ (g.graph().getNodes()[1]->getProcessor()->getName(), utf8 ("输出到播放或录音"));
        EXPECT_EQ (g.getNodePosition (NodeID (1)), juce::Point<double> (0.5, 0.05));
        EXPECT_EQ (g.getNodePosition (NodeID (2)), juce::Point<double> (0.5, 0.95));
        EXPECT_TRUE (g.graph().getConnections().empty());
    };
    check (*graph);
    // Adding the two default nodes must not count as an edit, or an untouched document would ask
    // to be saved.
    EXPECT_FALSE (graph->hasChangedSinceSaved());
    EXPECT_EQ (graph->getDocumentTitle(), "Unnamed");

    const auto file = folder.getChildFile ("new.efx");
    ASSERT_TRUE (graph->saveDocument (file).wasOk());

    auto loaded = makeGraph();
    ASSERT_TRUE (loaded->loadFrom (file, false).wasOk());
    check (*loaded);
    EXPECT_EQ (loaded->getDocumentTitle(), "new");
    // Change notices can arrive through the message loop after the load has returned. Pumping
    // first shows that these do not mark the loaded document as edited either.
    zeltest::pumpFor (20);
    EXPECT_FALSE (loaded->hasChangedSinceSaved());

    // Positions are kept inside the editor; unknown nodes have none.
    graph->setNodePosition (NodeID (1), {-3.0, 7.0});
    // Each coordinate is limited to 0..1 separately: -3.0 becomes 0.0 and 7.0 becomes 1.0.
    EXPECT_EQ (graph->getNodePosition (NodeID (1)), juce::Point<double> (0.0, 1.0));
    graph->setNodePosition (NodeID (99), {0.3, 0.3});
    // Setting a position on an absent ID is ignored, and reading it gives the default point 0, 0.
    EXPECT_EQ (graph->getNodePosition (NodeID (99)), juce::Point<double>());
}

TEST_F (PluginGraphTest, TheSampleGraphIsTheKnownFileAndReadsBackToTheSameText)
{
    auto graph = makeGraph();
    buildSample (*graph);

    const auto data = juce::File (ZEL_TEST_DATA_DIR);
    juce::MemoryBlock golden;
    ASSERT_TRUE (data.getChildFile ("sample-graph.efx").loadFileAsData (golden));
    // Encoded from the graph built in code, so the byte comparison below covers attribute order,
    // number formatting and the file encoding together.
    const auto written = EffectGraphFile::encode (*graph->createXml());

    // The stored file is deciphered and compared with the stored text first. If that passes and
    // the next check fails, the fault lies in what is written now and not in the two test files.
    const auto plain = EffectGraphFile::decipher (golden.getData(), golden.getSize());
    ASSERT_TRUE (plain);
    juce::MemoryBlock expectedText;
    ASSERT_TRUE (data.getChildFile ("sample-graph.xml").loadFileAsData (expectedText));
    // The deciphered block is one byte longer than the text file, and MemoryBlock equality
    // compares sizes too, so the expected text is extended by one byte.
    expectedText.append ("", 1);
    EXPECT_EQ (*plain, expectedText) << "the known text and the known file differ";
    EXPECT_EQ (written, golden) << "now written as:\n"
                                << EffectGraphFile::documentText (*graph->createXml()).toString();

    auto loaded = makeGraph();
    ASSERT_TRUE (loaded->loadFrom (data.getChildFile ("sample-graph.efx"), false).wasOk());
    // A load followed by createXml must lose nothing: positions, window properties and connections
    // all appear in this text.
    EXPECT_EQ (textOf (*loaded->createXml()), textOf (*graph->createXml()));
    EXPECT_EQ (loaded->graph().getNodes().size(), 4);
    EXPECT_EQ (loaded->graph().getConnections().size(), 5u);
    EXPECT_TRUE (windows.opened.empty());

    // Nodes added later get IDs above the file's.
    InternalPluginFormat internal;
    loaded->addPlugin (internal.getAllTypes()[3], {0.5, 0.5});
    ASSERT_TRUE (zeltest::pumpUntil ([&] { return loaded->graph().getNodes().size() == 5; }));
    // The file's highest ID is 4, so the next node must be 5. A counter still at the new
    // document's value would hand out an ID that is already taken.
    EXPECT_EQ (loaded->graph().getNodes().getLast()->nodeID, NodeID (5));
}

TEST_F (PluginGraphTest, OpensTheWindowsTheFileMarksOpenAndClosesThoseOfVanishedNodes)
{
    auto graph = makeGraph();
    // Node 1 asks for one window. Node 3 asks for a normal and a debug window, with its IO window
    // marked closed and its debug entry lacking a position.
    restore (*graph,
             graphOf (filter (1, "麦克风声音", "uiLastX_Normal=\"5\" uiLastY_Normal=\"6\" uiopen_Normal=\"1\"") +
                      filter (3, "降噪A",
                              "uiLastX_Normal=\"10\" uiLastY_Normal=\"20\" uiopen_Normal=\"1\" "
                              "uiLastX_IO=\"1\" uiLastY_IO=\"2\" uiopen_IO=\"0\" uiopen_Debug=\"7\"")));

    // Only node 3 reaches the factory. Its debug flag of 7 opens a window just as 1 does, while
    // the IO flag of 0 does not.
    ASSERT_EQ (windows.opened.size(), 2u);
    EXPECT_EQ (windows.opened[0], std::make_pair (NodeID (3), PluginWindowKind::normal));
    EXPECT_EQ (windows.opened[1], std::make_pair (NodeID (3), PluginWindowKind::debug));
    EXPECT_EQ (windows.audioSettingsShown, 1) << "the input node has no editor: the audio settings instead";
    EXPECT_EQ (graph->getNumOpenWindows(), 2);

    // Single-line output is needed because the default format wraps long attribute lists, which
    // would break the searched text. The flag 7 is written back as it was read, and the missing
    // debug position comes out as 0.
    const auto xml = graph->createXml()->toString (juce::XmlElement::TextFormat().singleLine());
    EXPECT_TRUE (xml.contains ("uid=\"3\" x=\"0.25\" y=\"0.75\" uiLastX_Normal=\"10\" uiLastY_Normal=\"20\" "
                               "uiopen_Normal=\"1\" uiLastX_IO=\"1\" uiLastY_IO=\"2\" uiopen_IO=\"0\" "
                               "uiLastX_Debug=\"0\" uiLastY_Debug=\"0\" uiopen_Debug=\"7\""))
        << xml;

    zeltest::pumpFor (20);
    graph->graph().removeNode (NodeID (3));
    // The window of a removed node is closed later from the message loop, not inside removeNode,
    // so the test has to wait for the count to fall from 2 to 0.
    ASSERT_TRUE (zeltest::pumpUntil ([&] { return graph->getNumOpenWindows() == 0; }));
}

TEST_F (PluginGraphTest, AHostileFileLoadsOnlyWhatIsSafeOrNothingAndKeepsThePlayingGraph)
{
    // A case either loads and runs check, or names its refusal and leaves check empty.
    struct Case
    {
        const char* what;
        juce::String xml;
        std::function<void (PluginGraph&)> check; // for a file that loads
        LoadFailure refusal = LoadFailure::none;  // else why it does not
    };

    // Makes a check for a given node count. The count is captured by value because the returned
    // lambda outlives this call.
    auto nodeCount = [] (int n) { return [n] (PluginGraph& g) { EXPECT_EQ (g.graph().getNodes().size(), n); }; };
    // An empty function: calling it would throw, so the loop must test the refusal before it uses
    // check.
    const std::function<void (PluginGraph&)> refused;

    // The refusals tell three stages apart. pluginRefused means no permitted plug-in could be
    // derived from the node, as with a base name of "..". pluginMissing means a path inside the
    // plug-in folder was derived but nothing is there, since that folder is empty. pluginFailed
    // covers an unknown built-in name and a uid used twice. Bad bus indexes, state sizes,
    // positions and connections do not stop a load; they are ignored or limited.
    const std::vector<Case> cases{
        {"VST3 from elsewhere, absent from vst",
         graphOf (filter (1, "麦克风声音") +
                  "<FILTER uid=\"2\"><PLUGIN name=\"evil\" format=\"VST3\" file=\"/elsewhere/evil.vst3\"/></FILTER>"),
         refused, LoadFailure::pluginMissing},
        {"VST plug-in named by a Windows path",
         graphOf ("<FILTER uid=\"2\"><PLUGIN name=\"Echo\" format=\"VST\" file=\"C:\\P\\Echo.dll\"/></FILTER>"),
         refused, LoadFailure::pluginMissing}, // looked for as vst/Echo.dll
        {"base name ..", graphOf ("<FILTER uid=\"2\"><PLUGIN name=\"x\" format=\"VST3\" file=\"/a/..\"/></FILTER>"),
         refused, LoadFailure::pluginRefused},
        {"LV2 plug-in the scan never found",
         graphOf ("<FILTER uid=\"2\"><PLUGIN name=\"Amp\" format=\"LV2\" "
                  "file=\"http://lv2plug.in/plugins/eg-amp\"/></FILTER>"),
         refused, LoadFailure::pluginRefused},
        {"unknown built-in name", graphOf (filter (2, "rm -rf")), refused, LoadFailure::pluginFailed},
        {"a node without a plug-in", graphOf (filter (3, "降噪A") + "<FILTER uid=\"4\"/>"), refused,
         LoadFailure::unreadableFile},
        {"bus index 100000 and -1",
         graphOf (filter (3, "降噪A", {},
                          "<LAYOUT><INPUTS><BUS index=\"100000\" layout=\"L R\"/><BUS index=\"-1\" layout=\"C\"/>"
                          "<BUS index=\"0\" layout=\"C\"/></INPUTS><OUTPUTS><BUS index=\"15\" layout=\"C\"/>"
                          "</OUTPUTS></LAYOUT>")),
         [] (PluginGraph& g)
         {
             ASSERT_EQ (g.graph().getNodes().size(), 1);
             auto* p = g.graph().getNodes()[0]->getProcessor();
             // Input indexes 100000 and -1 must add no buses, so the single input bus remains.
             EXPECT_EQ (p->getBusCount (true), 1);
             // Output index 15 names the sixteenth bus, so 16 is the most that honouring it could
             // produce.
             EXPECT_LE (p->getBusCount (false), 16);
         }},
        {"state sizes -1 and 4000000000",
         graphOf (filter (3, "降噪A", {}, "<STATE>-1.AAAA</STATE>") +
                  filter (4, "降噪B", {}, "<STATE>4000000000.</STATE>")),
         nodeCount (2)},
        {"state 0.", graphOf (filter (3, "降噪A", {}, "<STATE>0.</STATE>")), nodeCount (1)},
        {"duplicate uid",
         graphOf (filter (3, "降噪A", "") + "<FILTER uid=\"3\" x=\"0.9\" y=\"0.9\"><PLUGIN name=\"" + utf8 ("降噪B") +
                  "\" format=\"Internal\"/></FILTER>"),
         refused, LoadFailure::pluginFailed},
        {"uid out of range",
         graphOf (filter (1, "麦克风声音") + "<FILTER uid=\"4294967295\"><PLUGIN name=\"" + utf8 ("降噪A") +
                  "\" format=\"Internal\"/></FILTER><FILTER uid=\"1000001\"><PLUGIN name=\"" + utf8 ("降噪B") +
                  "\" format=\"Internal\"/></FILTER>" +
                  "<CONNECTION srcFilter=\"1\" srcChannel=\"0\" dstFilter=\"4294967295\" dstChannel=\"0\"/>"
                  "<CONNECTION srcFilter=\"1\" srcChannel=\"0\" dstFilter=\"-1\" dstChannel=\"0\"/>"
                  "<CONNECTION srcFilter=\"1\" srcChannel=\"0\" dstFilter=\"1000001\" dstChannel=\"0\"/>"),
         [] (PluginGraph& g)
         {
             // Out-of-range uids do not cost the file its nodes. They are given fresh small IDs:
             // with three nodes, none may end up above 4.
             ASSERT_EQ (g.graph().getNodes().size(), 3);
             for (auto* node : g.graph().getNodes())
                 EXPECT_LE (node->nodeID.uid, 4u);
             // The connections still name the numbers from the file, which no longer belong to any
             // node. As an unsigned 32-bit value, -1 is the same number as 4294967295, so it must
             // not match either.
             EXPECT_TRUE (g.graph().getConnections().empty());
         }},
        {"positions NaN, huge, negative",
         graphOf ("<FILTER uid=\"3\" x=\"nan\" y=\"1e300\"><PLUGIN name=\"" + utf8 ("降噪A") +
                  "\" format=\"Internal\"/></FILTER><FILTER uid=\"4\" x=\"-5\" y=\"inf\"><PLUGIN name=\"" +
                  utf8 ("降噪B") + "\" format=\"Internal\"/></FILTER>"),
         [] (PluginGraph& g)
         {
             // NaN falls back to the centre, 0.5, while 1e300 is limited to 1.0.
             EXPECT_EQ (g.getNodePosition (NodeID (3)), juce::Point<double> (0.5, 1.0));
             // -5 is limited to 0.0. Infinity is limited to 1.0 and not treated like NaN.
             EXPECT_EQ (g.getNodePosition (NodeID (4)), juce::Point<double> (0.0, 1.0));
         }},
        {"connection to an absent node and a MIDI one between audio-only nodes",
         graphOf (filter (1, "麦克风声音") + filter (3, "降噪A") +
                  "<CONNECTION srcFilter=\"1\" srcChannel=\"0\" dstFilter=\"3\" dstChannel=\"0\"/>"
                  "<CONNECTION srcFilter=\"9\" srcChannel=\"0\" dstFilter=\"3\" dstChannel=\"0\"/>"
                  "<CONNECTION srcFilter=\"1\" srcChannel=\"4096\" dstFilter=\"3\" dstChannel=\"4096\"/>"
                  "<CONNECTION srcFilter=\"1\" srcChannel=\"-7\" dstFilter=\"3\" dstChannel=\"0\"/>"),
         [] (PluginGraph& g) { EXPECT_EQ (g.graph().getConnections().size(), 1u); }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto graph = makeGraph();
        // Kept only to compare addresses. After a refusal the very same graph object must still be
        // in place, not a rebuilt copy of it.
        auto* before = &graph->graph();
        const auto outcome = restore (*graph, c.xml);
        // Checked for loading cases too, where the expected failure is none; the detail text is
        // printed when they differ.
        EXPECT_EQ (outcome.failure, c.refusal) << outcome.detail;
        if (c.refusal == LoadFailure::none)
        {
            c.check (*graph);
            continue;
        }
        // The new document plays on, its two nodes untouched.
        EXPECT_EQ (&graph->graph(), before);
        EXPECT_EQ (graph->graph().getNodes().size(), 2);
    }
}

TEST (PluginGraphBusLayout, ReadsSpeakerNamesAndSmallDiscreteChannelsOnly)
{
    using Set = juce::AudioChannelSet;
    // A number names one discrete channel and is not a channel count: "1 2 3" is three channels,
    // while "64" is a single channel, the highest one accepted. One bad word rejects the whole
    // text, as in "L Q", and "disabled" is valid only by itself.
    const std::vector<std::pair<const char*, std::optional<Set>>> cases{
        {"L R", Set::stereo()},
        {"C", Set::mono()},
        {"disabled", Set::disabled()},
        {"1 2 3", Set::discreteChannels (3)},
        {"64", std::optional<Set> (Set::fromAbbreviatedString ("64"))},
        {"65", std::nullopt},
        {"0", std::nullopt},
        {"4096L R", std::nullopt},
        {"4096", std::nullopt},
        {"999999999", std::nullopt},
        {"00000000001", std::nullopt},
        {"L R disabled", std::nullopt},
        {"L Q", std::nullopt},
    };

    for (const auto& [text, expected] : cases)
    {
        const auto set = PluginGraph::busLayoutFromText (text);
        // Stops here on a mismatch, so that expected is known to hold a value when it is
        // dereferenced below.
        ASSERT_EQ (set.has_value(), expected.has_value()) << text;
        if (set)
        {
            EXPECT_EQ (*set, *expected) << text;
            EXPECT_LE (set->size(), PluginGraph::maxDiscreteChannel) << text;
        }
    }
}

TEST_F (PluginGraphTest, AFileOverTheBoundsIsRefusedAndTooManyConnectionsAreCut)
{
    const auto nodes = [] (int count)
    {
        std::string inside; // juce::String appends would take longer than the restore
        for (int i = 1; i <= count; ++i)
            inside += filter (i, "降噪A").toStdString();
        return inside;
    };

    auto graph = makeGraph();
    auto* before = &graph->graph();
    // One node over the limit refuses the whole file; it is not cut down to maxFilters.
    const auto tooMany = restore (*graph, graphOf (juce::String (nodes (PluginGraph::maxFilters + 1))));
    EXPECT_EQ (tooMany.failure, LoadFailure::tooLarge);
    EXPECT_EQ (&graph->graph(), before);

    // The cost bound: the load stops at the node that goes over it.
    graph->setLoadBudget (0.0);
    const auto tooCostly = restore (*graph, graphOf (juce::String (nodes (3))));
    EXPECT_EQ (tooCostly.failure, LoadFailure::tooLarge);
    EXPECT_TRUE (tooCostly.detail.endsWith ("for 1 of 3 nodes")) << tooCostly.detail;
    EXPECT_EQ (&graph->graph(), before);
    // The same graph is used for the connection part below, which would also be refused under a
    // zero budget.
    graph->setLoadBudget (PluginGraph::maxLoadMilliseconds);

    // Eight nodes paired in both directions with 100 source channels give up to 8 x 8 x 100 = 6400
    // connections. The running count ends the list earlier, at 900 over the limit.
    std::string inside = nodes (8);
    int written = 0;
    for (int from = 1; from <= 8; ++from)
        for (int to = 1; to <= 8; ++to)
            for (int channel = 0; channel < 100 && written < PluginGraph::maxConnections + 900; ++channel, ++written)
                inside += "<CONNECTION srcFilter=\"" + std::to_string (from) + "\" srcChannel=\"" +
                          std::to_string (channel) + "\" dstFilter=\"" + std::to_string (to) + "\" dstChannel=\"0\"/>";
    // Unlike too many nodes, surplus connections do not refuse the file.
    ASSERT_TRUE (restore (*graph, graphOf (juce::String (inside))).loaded());
    EXPECT_EQ (graph->graph().getNodes().size(), 8);
    // Only an upper bound can be checked, because the list also pairs nodes with themselves and
    // names channels without regard to what a node has.
    EXPECT_LE ((int)graph->graph().getConnections().size(), PluginGraph::maxConnections);
}

TEST_F (PluginGraphTest, AFileOpensAFewOfTheWindowsItMarksOpen)
{
    // Marks three times as many windows open as a load may open. IDs start at 3, clear of the two
    // input and output nodes.
    std::string inside;
    for (int i = 3; i < 3 + 3 * PluginGraph::maxWindowsOpenedByLoad; ++i)
        inside += filter (i, "降噪A", "uiopen_Normal=\"1\"").toStdString();

    auto graph = makeGraph();
    ASSERT_TRUE (restore (*graph, graphOf (juce::String (inside))).loaded());
    EXPECT_EQ (graph->getNumOpenWindows(), PluginGraph::maxWindowsOpenedByLoad);
    // Compared with the open count above, this shows that the surplus windows were never created,
    // not created and then closed.
    EXPECT_EQ ((int)windows.opened.size(), PluginGraph::maxWindowsOpenedByLoad);
}

TEST_F (PluginGraphTest, LoadFailuresNameTheirReasonAndKeepTheGraph)
{
    auto graph = makeGraph();
    // The sample differs from a new document, so a failed load that fell back to an empty graph
    // would show up in the text comparison.
    buildSample (*graph);
    const auto before = textOf (*graph->createXml());

    const auto fifo = folder.getChildFile ("fifo.efx");
    // Opening a FIFO for reading normally blocks until a writer appears. The loader has to turn it
    // away without waiting, or this test would hang.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto big = folder.getChildFile ("big.efx");
    {
        // 17 blocks of 1 MiB make 17,825,792 zero bytes. The inner scope closes the stream, so the
        // file is complete before it is loaded.
        juce::FileOutputStream out (big);
        juce::MemoryBlock block (1024 * 1024, true);
        for (int i = 0; i < 17; ++i)
            out.write (block.getData(), block.getSize());
    }

    // The last file is encoded properly but has the wrong root tag, so it gets past reading and
    // earns the other message. The rest fail as unreadable: absent, not a regular file, too big or
    // only 7 bytes long.
    const std::vector<std::pair<juce::File, const char*>> cases{
        {folder.getChildFile ("missing.efx"), "Read File Err"},
        {fifo, "Read File Err"},
        {folder, "Read File Err"},
        {big, "Read File Err"},
        {writeFile ("seven.efx", juce::MemoryBlock (7, true)), "Read File Err"},
        {writeFile ("graph.efx", EffectGraphFile::encode (juce::XmlElement ("GRAPH"))), "Not a valid graph file"},
    };

    for (const auto& [file, error] : cases)
    {
        // A successful load has an empty error message, so it would fail this comparison as well.
        EXPECT_EQ (graph->loadDocument (file).getErrorMessage(), error) << file.getFileName();
        EXPECT_EQ (textOf (*graph->createXml()), before) << file.getFileName();
    }
}

TEST_F (PluginGraphTest, ASlicedLoadReplacesTheGraphOnlyWhenCompleteAndTheNewestRequestWins)
{
    // Writes an encoded effect file whose nodes have uids from 3 upwards. The root element takes
    // ownership of each released child.
    const auto fileOf = [this] (const char* name, int nodes)
    {
        juce::XmlElement root (EffectGraphFile::rootTag);
        for (int i = 0; i < nodes; ++i)
            root.addChildElement (juce::parseXML (filter (3 + i, "降噪A")).release());
        return writeFile (name, EffectGraphFile::encode (root));
    };
    const auto two = fileOf ("two.efx", 2), five = fileOf ("five.efx", 5);

    auto graph = makeGraph();
    auto* before = &graph->graph();
    std::vector<std::pair<juce::String, LoadFailure>> reports;
    // Makes a callback that adds its own name to the shared list, so the list shows which request
    // reported as well as how it ended.
    const auto reportAs = [&] (const char* name) {
        return [&reports, name] (const LoadOutcome& outcome) { reports.push_back ({name, outcome.failure}); };
    };

    graph->loadInSlices (folder.getChildFile ("absent.efx"), reportAs ("absent"));
    ASSERT_TRUE (zeltest::pumpUntil ([&] { return !reports.empty(); }));
    EXPECT_EQ (reports.back(), std::make_pair (juce::String ("absent"), LoadFailure::unreadableFile));
    EXPECT_EQ (&graph->graph(), before);

    reports.clear();
    // Both requests start before the message loop runs again, so the second replaces the first
    // while that is still unfinished.
    graph->loadInSlices (two, reportAs ("two"));
    graph->loadInSlices (five, reportAs ("five"));
    EXPECT_TRUE (graph->isLoading());
    // Has to be checked before the next pump, since the load advances through the message loop.
    EXPECT_EQ (&graph->graph(), before) << "nothing is replaced before the new graph is complete";
    ASSERT_TRUE (zeltest::pumpUntil ([&] { return !graph->isLoading(); }));
    // The exact list matters: the replaced request must not report at all, not even a failure.
    EXPECT_EQ (reports, (std::vector<std::pair<juce::String, LoadFailure>>{{"five", LoadFailure::none}}));
    // Five and not seven: the loaded graph replaces the new document's two nodes instead of adding
    // to them.
    EXPECT_EQ (graph->graph().getNumNodes(), 5);
    EXPECT_EQ (graph->getFile(), five);
    ASSERT_TRUE (zeltest::pumpUntil ([&] { return graph->getNumRetiringGraphs() == 0; }))
        << "without a running device the old graph goes at once";
}

TEST_F (PluginGraphTest, SavingIntoAReadOnlyFolderFailsWithTheReasonAndKeepsTheOldFile)
{
    auto graph = makeGraph();
    const auto target = folder.getChildFile ("kept.efx");
    ASSERT_TRUE (target.replaceWithText ("old bytes"));
    buildSample (*graph);

    // Mode 0555 still allows reading but no new entries in the folder. It does not write-protect
    // kept.efx itself, so the expected failure depends on the save having to create a file beside
    // it.
    ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0555), 0);
    juce::Result result = juce::Result::ok();
    {
        // Root is not held back by permission bits, so the save would succeed when the tests run
        // as root. The override is given up only for this scope.
        const zeltest::WithoutFileOverride asAnyUser;
        result = graph->saveDocument (target);
    }
    ::chmod (folder.getFullPathName().toRawUTF8(), 0700);

    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().contains (folder.getFullPathName())) << result.getErrorMessage();
    EXPECT_EQ (target.loadFileAsString(), "old bytes");

    // Saved where it can, no temporary file is left looking like an effect.
    ASSERT_TRUE (graph->saveDocument (target).wasOk());
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.efx").size(), 1);
    // Counts files under any name, so a leftover with another ending would show as well. The vst
    // entry is a directory and is not counted.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*").size(), 1);
}

TEST_F (PluginGraphTest, TheRecentFilesListKeepsTheTenNewestInTheSettings)
{
    // The settings file location follows HOME. Pointing it into the temporary folder before the
    // properties are set up keeps the test out of the user's real settings.
    const auto savedHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    const auto home = folder.getChildFile ("home");
    ASSERT_TRUE (home.createDirectory());
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    juce::ApplicationProperties properties;
    properties.setStorageParameters (SettingsStore::makeOptions());
    // The store is handed the address of a local object, so it must be cleared again before this
    // test returns.
    SettingsStore::setCurrent (&properties);

    auto graph = makeGraph();
    EXPECT_EQ (graph->getLastDocumentOpened(), juce::File());
    // Eleven entries into a list of ten push out the oldest, g1. The files need not exist, since
    // only their paths are recorded.
    for (int i = 1; i <= 11; ++i)
        graph->setLastDocumentOpened (folder.getChildFile ("g" + juce::String (i) + ".efx"));
    graph->setLastDocumentOpened (folder.getChildFile ("g5.efx")); // opened again: to the top

    juce::StringArray expected;
    // After the loop the list runs 11 down to 2. Opening g5 again moves it to the front without a
    // second copy, so the length stays ten and nothing more drops out.
    for (int i : {5, 11, 10, 9, 8, 7, 6, 4, 3, 2})
        expected.add (folder.getChildFile ("g" + juce::String (i) + ".efx").getFullPathName());

    EXPECT_EQ (SettingsStore::userSettings()->getValue (SettingsKeys::recentGraphFiles),
               expected.joinIntoString ("\n"));
    EXPECT_EQ (graph->getLastDocumentOpened(), folder.getChildFile ("g5.efx"));

    // Detached first, then closed while HOME still points to the temporary folder, so a late write
    // cannot land in the restored one.
    SettingsStore::setCurrent (nullptr);
    properties.closeFiles();
    ::setenv ("HOME", savedHome.toRawUTF8(), 1);
}

/** A format whose creation finishes only when the test says so. */
class LateFormat final : public juce::AudioPluginFormat
{
public:
    // Must equal the pluginFormatName in the test's description, because the format manager picks
    // a format by that name.
    juce::String getName() const override { return "Late"; }
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>&, const juce::String&) override {}
    // The format manager also asks this before choosing a format, so false would end the request
    // before it got as far as createPluginInstance.
    bool fileMightContainThisPluginType (const juce::String&) override { return true; }
    juce::String getNameOfPluginFromIdentifier (const juce::String& id) override { return id; }
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist (const juce::PluginDescription&) override { return true; }
    bool canScanForPlugins() const override { return false; }
    bool isTrivialToScan() const override { return true; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }

    // The latest unanswered creation request. The test calls it to deliver an instance at a moment
    // of its own choosing.
    PluginCreationCallback pending;

protected:
    void createPluginInstance (const juce::PluginDescription&, double, int, PluginCreationCallback callback) override
    {
        pending = std::move (callback);
    }
};

TEST_F (PluginGraphTest, APluginThatArrivesAfterTheDocumentIsGoneIsDropped)
{
    // The manager owns the format. This plain pointer stays valid because the manager is a fixture
    // member and outlives the test body.
    auto* late = new LateFormat();
    formats.addFormat (late);
    InternalPluginFormat internal;

    auto graph = makeGraph();
    juce::PluginDescription d;
    d.name = "slow";
    d.pluginFormatName = "Late";
    graph->addPlugin (d, {0.5, 0.5});
    ASSERT_TRUE (zeltest::pumpUntil ([&] { return late->pending != nullptr; }));
    juce::String error;
    // Answers the request with a real built-in processor and an empty error. The first round shows
    // that a late arrival does join a living document, bringing the nodes from 2 to 3.
    late->pending (internal.createInstanceFromDescription (internal.getAllTypes()[2], 44100.0, 441, error), {});
    EXPECT_EQ (graph->graph().getNodes().size(), 3);

    // The used callback is still stored. Without clearing it, the next wait would end at once and
    // the test would answer the old request.
    late->pending = nullptr;
    graph->addPlugin (d, {0.5, 0.5});
    ASSERT_TRUE (zeltest::pumpUntil ([&] { return late->pending != nullptr; }));
    // The document goes while its second request is still unanswered, leaving the format with the
    // only copy of the callback.
    graph.reset();

    // The callback must notice that its document is gone and let the instance it was given be
    // destroyed. No graph is left to inspect, so returning without a crash is the whole check.
    late->pending (internal.createInstanceFromDescription (internal.getAllTypes()[2], 44100.0, 441, error), {});
    SUCCEED();
}
} // namespace
