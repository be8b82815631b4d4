// The graph document: preset messages load only files of the preset tree and say how it went,
// the new and save buttons, drops from the plug-in lists, the node menu, and the graph played by
// the engine on the real host.
#include "GraphFixture.h"

#include "base/MessageRoutes.h"
#include "engine/graph/EffectGraphFile.h"
#include "engine/internal/InternalPluginFormat.h"
#include "tests/support/DesktopWindows.h"
#include "tests/support/HostControl.h"
#include "tests/support/TestWav.h"
#include "tests/support/TolvarHost.h"
#include "ui/grapheditor/MainHostWindow.h"
#include "ui/pages/effects/VstPanel.h"

#include <cmath>

using namespace zel;
using namespace zeltest;
using NodeID = juce::AudioProcessorGraph::NodeID;
using Received = std::vector<std::pair<int, juce::String>>;

namespace
{
// Fixture for tests that drive a whole graph host in a folder on disk. Requests go in as messages
// or button clicks, and the recording page collects the answers the host sends back.
class GraphDocument : public GraphFolder
{
protected:
    void SetUp() override
    {
        // The base sets up first because the host is built on its folder.
        GraphFolder::SetUp();
        host = std::make_unique<MainHostWindow> (engine, &page, folder);
        host->setSize (1000, 700);
    }

    void TearDown() override
    {
        // The host goes before the base tears down, so no document is still open on the folder at
        // that point.
        host.reset();
        GraphFolder::TearDown();
    }

    GraphDocumentComponent& document() { return host->getGraphDocument(); }
    juce::AudioProcessorGraph& graph() { return document().getGraph().graph(); }

    /** Posts a message to the host and waits for the effects page's answer. */
    Received ask (int code, const juce::String& text)
    {
        // An answer left over from an earlier step would end the wait below at once and be taken
        // for this one.
        page.received.clear();
        host->postMessage (new MyMessage (code, text));
        pumpUntil ([&] { return !page.received.empty(); }, 5);
        // The extra time lets a second, unwanted answer arrive. Callers compare with a list of
        // exactly one entry, so a duplicate fails the test, and so does the empty list left by a
        // timeout.
        pumpFor (20);
        return page.received;
    }

    // The host is given the engine and the page, so both are declared before it: members are
    // destroyed in reverse order, and the host must go first.
    SpecialAudioMgr engine;
    RecordingListener page;
    std::unique_ptr<MainHostWindow> host;
};
} // namespace

TEST_F (GraphDocument, PresetMessagesLoadOnlyFilesOfThePresetTreeAndReportTheOutcome)
{
    writePreset (utf8 ("原声/纯原声"), {2});
    writePreset ("default", {});
    ASSERT_TRUE (effects().getChildFile (utf8 ("变声/文件夹.efx")).createDirectory());
    // create() also makes the parent folder, which has to exist before the text can be written.
    ASSERT_TRUE (effects().getChildFile (utf8 ("坏/坏.efx")).create());
    ASSERT_TRUE (effects().getChildFile (utf8 ("坏/坏.efx")).replaceWithText ("not a graph"));
    // Two effects make a graph of four nodes, a count no row of the table expects, so loading this
    // file by mistake would show.
    writePreset ("../outside", {2, 6});
    // Proves that the file is really there, so its refusal below comes from its place and not from
    // its absence.
    ASSERT_TRUE (folder.getChildFile ("outside.efx").existsAsFile());

    struct Case
    {
        const char* address;
        int answer;
        int nodesAfter; // -1: unchanged
    };
    // The rows build on each other: the first leaves three nodes, the five failures must keep
    // those three and their file, and the last row replaces them with two.
    const Case cases[]{
        {"原声/纯原声", MessageCodes::effectCurrent, 3},
        {"变声", MessageCodes::effectLoadFailed, -1},        // a category folder
        {"变声/文件夹", MessageCodes::effectLoadFailed, -1}, // a folder named like a preset
        {"变声/没有这个", MessageCodes::effectLoadFailed, -1},
        {"坏/坏", MessageCodes::effectLoadFailed, -1},      // not a graph: the old one stays
        {"../outside", MessageCodes::effectLoadFailed, -1}, // outside the tree
        {"default", MessageCodes::effectCurrent, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.address);
        // Taken before the request, because a failed load is judged by what was there earlier. For
        // a row with -1 after the first load, the expected count is this value, 3.
        const auto before = graph().getNumNodes();
        const auto fileBefore = document().getGraph().getFile();
        // The answer must carry the address exactly as it was asked for, also when the load fails.
        EXPECT_EQ (ask (MessageCodes::effectByName, utf8 (c.address)), (Received{{c.answer, utf8 (c.address)}}));
        EXPECT_EQ (graph().getNumNodes(), c.nodesAfter < 0 ? before : c.nodesAfter);
        if (c.answer == MessageCodes::effectCurrent)
            EXPECT_EQ (document().getGraph().getFile(), effects().getChildFile (utf8 (c.address) + ".efx"));
        else
            EXPECT_EQ (document().getGraph().getFile(), fileBefore);
    }
    // The loaded chain is the file's: input -> 降噪A -> both outputs.
    ask (MessageCodes::effectByName, utf8 ("原声/纯原声"));
    // One connection from the input to the effect and two from the effect to the outputs make
    // three.
    EXPECT_EQ (graph().getConnections().size(), 3u);
}

TEST_F (GraphDocument, APresetWhosePluginIsMissingFailsWithTheReasonAndTheOldChainPlaysOn)
{
    writePreset ("a", {2, 6});
    ask (MessageCodes::effectByName, "a");
    // The address is kept to show later that the same graph object is still in use, not an equal
    // one built again.
    auto* playing = &graph();
    ASSERT_EQ (playing->getNumNodes(), 4);

    // Built by hand with the right root tag and encoding, so that the file decodes and the load
    // fails at the plug-in it names.
    juce::XmlElement root (EffectGraphFile::rootTag);
    // addChildElement takes ownership of the element, hence the release() on the parsed pointer.
    root.addChildElement (juce::parseXML ("<FILTER uid=\"3\"><PLUGIN name=\"Gone\" format=\"VST3\" "
                                          "file=\"/anywhere/Gone.vst3\"/></FILTER>")
                              .release());
    const auto bytes = EffectGraphFile::encode (root);
    ASSERT_TRUE (effects().getChildFile ("gone.efx").replaceWithData (bytes.getData(), bytes.getSize()));

    // ask() clears the received messages but not these arguments, so what the first load left has
    // to be removed here.
    page.firstArguments.clear();
    EXPECT_EQ (ask (MessageCodes::effectByName, "gone"), (Received{{MessageCodes::effectLoadFailed, "gone"}}));
    EXPECT_EQ (page.firstArguments, std::vector<int>{MessageCodes::effectFailurePluginMissing});
    EXPECT_EQ (&graph(), playing);
    EXPECT_EQ (graph().getNumNodes(), 4);
    // The document still names the old file, so a later save would go to a.efx and not to the
    // preset that failed.
    EXPECT_EQ (document().getGraph().getFile(), effects().getChildFile ("a.efx"));
}

TEST_F (GraphDocument, NewReportsTheNewGraphEvenWhenItWasEmpty)
{
    writePreset ("a", {2, 6});
    ask (MessageCodes::effectByName, "a");
    ASSERT_EQ (graph().getNumNodes(), 4);

    // The second round starts from a graph that is already new and empty, and it must still send
    // its report.
    for (int round = 0; round < 2; ++round)
    {
        page.received.clear();
        document().getNewButton().triggerClick();
        ASSERT_TRUE (pumpUntil ([&] { return !page.received.empty(); }, 5));
        EXPECT_EQ (page.received, (Received{{MessageCodes::effectCurrent, utf8 ("[新建效果]")}}));
        // The two nodes left are the graph's input and output, with nothing wired between them.
        EXPECT_EQ (graph().getNumNodes(), 2);
        EXPECT_EQ (graph().getConnections().size(), 0u);
        // An empty File means that the graph has no place on disk yet, and this is what makes the
        // save button ask for one.
        EXPECT_EQ (document().getGraph().getFile(), juce::File());
    }
}

TEST_F (GraphDocument, SavingANewGraphAsksWhereAndNeverOverwritesUnasked)
{
    ASSERT_TRUE (effects().getChildFile (utf8 ("唱歌")).createDirectory());
    // The dialog below reads this entry by reference each time it is shown, so later steps change
    // the user's answer with set().
    juce::StringArray dialogResults{utf8 ("唱歌/x")};
    int dialogsShown = 0;
    // Replaces the real dialog with one that answers within the call, and checks that it is
    // offered the preset folder. The counter tells a save that asked for a name from one that did
    // not.
    document().setSaveDialog (
        [&] (juce::Point<int>, const juce::File& effectFolder, std::function<void (const juce::String&)> answer)
        {
            EXPECT_EQ (effectFolder, effects());
            ++dialogsShown;
            answer (dialogResults[0]);
        });
    std::vector<juce::String> questions;
    bool answerYes = false;
    // Answers the overwrite question with the current value of answerYes and keeps the text, so
    // both the number of questions and their wording can be checked.
    document().setQuestion (
        [&] (const juce::String& text, std::function<void (bool)> answer)
        {
            questions.push_back (text);
            answer (answerYes);
        });

    const auto target = effects().getChildFile (utf8 ("唱歌/x.efx"));
    document().getGraph().addPlugin (InternalPluginFormat().getAllTypes()[6], {0.3, 0.5});
    // The save must contain the added plug-in, so the test waits until it joins the input and
    // output: 2 + 1 = 3 nodes.
    ASSERT_TRUE (pumpUntil ([&] { return graph().getNumNodes() == 3; }));

    page.received.clear();
    document().getSaveButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return !page.received.empty(); }, 5));
    EXPECT_EQ (page.received, (Received{{MessageCodes::effectCurrent, utf8 ("唱歌/x")}}));
    // Nothing was asked because no file of that name existed yet.
    EXPECT_TRUE (questions.empty());
    ASSERT_TRUE (target.existsAsFile());
    EXPECT_EQ (document().getGraph().getFile(), target);
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (target.loadFileAsData (bytes));
        const auto decoded = EffectGraphFile::decode (bytes.getData(), bytes.getSize());
        ASSERT_TRUE (decoded.result.wasOk());
        // One child element for each of the three nodes; nothing has been wired in this graph.
        EXPECT_EQ (decoded.root->getNumChildElements(), 3);
    }

    // A new graph saved under the same name: asked first; "no" leaves the file as it was.
    const auto bytesOf = [] (const juce::File& f)
    {
        juce::MemoryBlock b;
        f.loadFileAsData (b);
        return b;
    };
    const auto firstBytes = bytesOf (target);
    document().getNewButton().triggerClick();
    // Lets the report of the new graph arrive before the list is cleared. Otherwise it could be
    // taken for a report of the save.
    pumpFor (50);
    page.received.clear();
    document().getSaveButton().triggerClick();
    // A fixed wait, since a refused save gives no answer that could be waited for.
    pumpFor (100);
    ASSERT_EQ (questions.size(), 1u);
    EXPECT_TRUE (questions[0].contains (utf8 ("唱歌/x")));
    EXPECT_TRUE (page.received.empty());
    EXPECT_EQ (bytesOf (target), firstBytes);

    answerYes = true;
    // The refusal left the graph without a file, so the dialog and the question both come again.
    document().getSaveButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return !page.received.empty(); }, 5));
    EXPECT_EQ (questions.size(), 2u);
    // The contents must differ: the first save held three nodes, this graph has two.
    EXPECT_NE (bytesOf (target), firstBytes);
    // The first save, the refused one and the confirmed one each showed the dialog once.
    EXPECT_EQ (dialogsShown, 3);

    // With a file the button saves there without asking.
    document().getGraph().addPlugin (InternalPluginFormat().getAllTypes()[2], {0.3, 0.5});
    ASSERT_TRUE (pumpUntil ([&] { return graph().getNumNodes() == 3; }));
    document().getSaveButton().triggerClick();
    pumpFor (50);
    EXPECT_EQ (dialogsShown, 3);
    // A second graph reads the file back, so the check covers what is on disk and not what the
    // editor holds in memory.
    PluginGraph reread (host->getFormatManager(), host->getKnownPlugins(), folder.getChildFile ("vst"));
    ASSERT_TRUE (reread.loadDocument (target).wasOk());
    EXPECT_EQ (reread.graph().getNumNodes(), 3);

    // An address outside the tree writes nothing.
    document().getNewButton().triggerClick();
    pumpFor (50);
    dialogResults.set (0, "../escape");
    document().getSaveButton().triggerClick();
    pumpFor (100);
    EXPECT_FALSE (folder.getChildFile ("escape.efx").exists());
    EXPECT_TRUE (boxMessage().contains ("../escape"));
    // Closes the message box, or the wait for the next one would be met at once by this text.
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    pumpFor (50);

    // A save that fails is shown and reports nothing: here a folder holds the preset's name.
    ASSERT_TRUE (effects().getChildFile (utf8 ("唱歌/y.efx")).createDirectory());
    dialogResults.set (0, utf8 ("唱歌/y"));
    page.received.clear();
    document().getSaveButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([] { return boxMessage().isNotEmpty(); }, 5));
    EXPECT_TRUE (effects().getChildFile (utf8 ("唱歌/y.efx")).isDirectory());
    EXPECT_TRUE (page.received.empty());
    // The graph was new before both failed saves, and neither may leave it tied to a file.
    EXPECT_EQ (document().getGraph().getFile(), juce::File());
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    pumpFor (50);
}

TEST_F (GraphDocument, DropsAddOnlyRowsThatExistThroughTheNodeRule)
{
    const auto internal = InternalPluginFormat().getAllTypes();
    auto& known = host->getKnownPlugins();
    known.addType (internal[2]);
    known.addType (internal[6]);
    auto pe = juce::PluginDescription();
    pe.name = "outside";
    pe.pluginFormatName = "VST3";
    pe.fileOrIdentifier = "/elsewhere/evil.vst3";
    known.addType (pe);
    ASSERT_EQ (known.getNumTypes(), 3);
    // Rows as the list shows them, counted from 1.
    const auto rowOf = [&known] (const juce::String& name)
    {
        const auto types = known.getTypes();
        for (int i = 0; i < types.size(); ++i)
            if (types[i].name == name)
                return juce::String (i + 1);
        // A name that is not found gives an empty description, which adds no node, so the counts
        // below would fail.
        return juce::String();
    };
    const auto denoise = rowOf (utf8 ("降噪A")), voice = rowOf (utf8 ("另类变声")), outside = rowOf ("outside");

    auto& panel = document().getEditorPanel();
    auto& list = document().getPluginList().getListBox();
    struct Case
    {
        juce::String description;
        int nodesAfter;
    };
    // The counts add up over the rows. With three types, "4" is one past the end and "0" one
    // before the start. One valid row then takes the graph from 2 to 3 nodes, and two rows in one
    // drop take it to 5.
    const Case cases[]{{"4", 2},
                       {"0", 2},
                       {"-1", 2},
                       {"x", 2},
                       {outside, 2} /* outside "vst": refused */,
                       {denoise, 3},
                       {denoise + ", " + voice, 5},
                       {"", 5}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        panel.itemDropped ({c.description, &list, {200, 300}});
        pumpFor (100);
        EXPECT_EQ (graph().getNumNodes(), c.nodesAfter);
    }
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents(); // "Couldn't create plugin"
    pumpFor (50);
    // The drop point becomes the node's place.
    const auto last = graph().getNodes().getLast()->nodeID;
    // The position is stored as fractions of the panel, so it is turned back into pixels to be
    // compared with the drop point.
    EXPECT_EQ (panel.fromFraction (document().getGraph().getNodePosition (last)), juce::Point<int> (200, 300));

    // The other list's "PLUGIN: n" (0-based) reaches the document, from a list box only.
    PluginListBoxModel model (known);
    juce::ListBox other ({}, &model);
    EXPECT_TRUE (document().isInterestedInDragSource ({"PLUGIN: 0", &other, {}}));
    EXPECT_FALSE (document().isInterestedInDragSource ({"PLUGIN: 0", &document().getNewButton(), {}}));
    // JUCE offers a drag to the component under the mouse first and then to its parents, so the
    // panel has to decline for the document to get it.
    EXPECT_FALSE (panel.isInterestedInDragSource ({"PLUGIN: 0", &other, {}}));
    // Valid numbers here are 0 to 2. The first four are one past the end, negative, empty and too
    // large for a 32-bit integer, so the five drops add one node: 5 becomes 6.
    for (auto* description : {"PLUGIN: 3", "PLUGIN: -1", "PLUGIN: ", "PLUGIN: 99999999999", "PLUGIN: 1"})
        document().itemDropped ({description, &other, {400, 300}});
    pumpFor (100);
    EXPECT_EQ (graph().getNumNodes(), 6);

    // Not on the shown plug-ins panel.
    document().getPluginsPanel().showOrHide (true);
    pumpFor (400);
    ASSERT_TRUE (document().getPluginsPanel().isPanelShowing());
    document().itemDropped ({"PLUGIN: 1", &other, document().getPluginsPanel().getBounds().getCentre()});
    pumpFor (100);
    EXPECT_EQ (graph().getNumNodes(), 6);
    // The same row on a free spot is accepted while the panel is still shown, so the refusal above
    // came from the place of the drop.
    document().itemDropped ({"PLUGIN: 1", &other, {400, 300}});
    pumpFor (100);
    EXPECT_EQ (graph().getNumNodes(), 7);
    juce::SparseSet<int> third;
    // The range excludes its end, so {2, 3} selects row 2 alone, which is the third one.
    third.addRange ({2, 3});
    EXPECT_EQ (model.getDragSourceDescription (third).toString(), "PLUGIN: 2");
}

TEST_F (GraphDocument, TheNodeMenuRemovesTheNodeOrItsConnections)
{
    writePreset ("chain", {2, 6});
    ask (MessageCodes::effectByName, "chain");
    ASSERT_EQ (graph().getNumNodes(), 4);
    // Input to node 3, node 3 to node 4, and node 4 to each of the two outputs.
    ASSERT_EQ (graph().getConnections().size(), 4u);
    pumpFor (50);

    auto& panel = document().getEditorPanel();
    auto* middle = panel.getComponentForNode (NodeID (3));
    ASSERT_NE (middle, nullptr);
    // Node 3 loses the connection on either side, so 4 - 2 = 2 remain, while the node itself
    // stays.
    middle->menuItemChosen (PluginComponent::disconnectAll);
    pumpFor (50);
    EXPECT_EQ (graph().getNumNodes(), 4);
    EXPECT_EQ (graph().getConnections().size(), 2u); // 另类变声 to both outputs stays
    // The panel's drawn connectors have to follow the graph, not just the graph's own list.
    EXPECT_EQ (panel.getNumConnectors(), 2);

    // Node 4 holds the two connections that are left, so deleting it must take them along.
    panel.getComponentForNode (NodeID (4))->menuItemChosen (PluginComponent::deleteNode);
    pumpFor (50);
    EXPECT_EQ (graph().getNodeForId (NodeID (4)), nullptr);
    EXPECT_EQ (graph().getConnections().size(), 0u);
    EXPECT_EQ (panel.getComponentForNode (NodeID (4)), nullptr);
    EXPECT_EQ (panel.getNumConnectors(), 0);
}

//==============================================================================
// The effects page with its own host: a preset request reaches the graph, and the page's label
// tells what became of it.
TEST_F (GraphDocument, TheEffectsPageShowsWhatItsOwnHostLoaded)
{
    writePreset (utf8 ("原声/纯原声"), {2});
    // The page builds a host of its own here, separate from the fixture's, and all requests below
    // go through that one.
    VstPanel effectsPage (nullptr, engine, effects());
    effectsPage.setSize (850, 620);
    auto* ownHost = effectsPage.getOwnGraphHost();
    ASSERT_NE (ownHost, nullptr);
    // The host fills what is left of the page to the right of 200 and below 80: 850 - 200 = 650
    // and 620 - 80 = 540.
    EXPECT_EQ (ownHost->getBounds(), juce::Rectangle<int> (200, 80, 650, 540));
    EXPECT_FALSE (ownHost->isShowing());

    // The start-up preset is not there: the page says so.
    EXPECT_TRUE (
        pumpUntil ([&] { return effectsPage.getEffectLabelText() == VstPanel::failedEffectText ("default"); }, 5));

    // Posted to the page and not to its host, so the test covers the way there and the answer's
    // way back to the label.
    effectsPage.postMessage (new MyMessage (MessageCodes::effectByName, utf8 ("原声/纯原声")));
    EXPECT_TRUE (pumpUntil (
        [&] { return effectsPage.getEffectLabelText() == VstPanel::currentEffectText (utf8 ("原声/纯原声")); }, 5));
    EXPECT_EQ (ownHost->getGraphDocument().getGraph().graph().getNumNodes(), 3);

    effectsPage.postMessage (new MyMessage (MessageCodes::effectByName, utf8 ("原声/没有")));
    EXPECT_TRUE (pumpUntil (
        [&] { return effectsPage.getEffectLabelText() == VstPanel::failedEffectText (utf8 ("原声/没有")); }, 5));
    // The failed request changes the label but leaves the three nodes of the earlier preset in
    // place.
    EXPECT_EQ (ownHost->getGraphDocument().getGraph().graph().getNumNodes(), 3);

    // A graph saved from the editor is the current effect on the page.
    ASSERT_TRUE (effects().getChildFile (utf8 ("唱歌")).createDirectory());
    ownHost->getGraphDocument().getNewButton().triggerClick();
    EXPECT_TRUE (pumpUntil (
        [&] { return effectsPage.getEffectLabelText() == VstPanel::currentEffectText (utf8 ("[新建效果]")); }, 5));
    // Answers at once with a fixed address, so no dialog has to be operated.
    ownHost->getGraphDocument().setSaveDialog ([] (auto, auto, auto answer)
                                               { answer (juce::String::fromUTF8 ("唱歌/x")); });
    ownHost->getGraphDocument().getSaveButton().triggerClick();
    EXPECT_TRUE (pumpUntil (
        [&] { return effectsPage.getEffectLabelText() == VstPanel::currentEffectText (utf8 ("唱歌/x")); }, 5));
    EXPECT_TRUE (effects().getChildFile (utf8 ("唱歌/x.efx")).existsAsFile());
}

//==============================================================================
// The real host with the simulated device: the document's player is on the engine, so a preset
// loaded by message carries the microphone to the recording side.
TEST_F (GraphDocument, TheLoadedGraphPlaysOnTheMicrophonePath)
{
    if (!TolvarHost::isBuilt())
        GTEST_SKIP() << "the host is not built";

    writePreset ("through", {});
    writePreset ("unconnected", {});
    {
        // A graph whose output is not connected: silence on the recording side.
        juce::AudioPluginFormatManager formats;
        // The manager takes ownership of the format.
        formats.addFormat (new InternalPluginFormat());
        juce::KnownPluginList known;
        PluginGraph empty (formats, known, folder.getChildFile ("vst"));
        // Saved just as it was constructed, so the file holds a graph without any wiring.
        ASSERT_TRUE (empty.saveDocument (effects().getChildFile ("unconnected.efx")).wasOk());
    }

    constexpr int rate = 48000;
    TolvarHost device;
    device.useWavFiles();
    // A 440 Hz tone with amplitude 0.3, the same on both channels, serves as the microphone
    // signal.
    writeWav (device.micFile(), rate, 30,
              [] (long n)
              {
                  const auto s = 0.3 * std::sin (2.0 * M_PI * 440.0 * (double)n / rate);
                  return std::pair{s, s};
              });
    // The playback side is silent, so a tone in the recording has to come from the microphone
    // path.
    writeWav (device.playbackFile(), rate, 30, [] (long) { return std::pair{0.0, 0.0}; });
    ASSERT_TRUE (device.start());
    HostControl control (device.runFolder());
    ASSERT_TRUE (ctl::isSuccess (control.settingsSet (ctl::SetSampleRate, rate)));
    // The engine is opened after the device reports the new rate, because the windows and the tone
    // measurement below count on 48000.
    ASSERT_TRUE (pumpUntil ([&] { return control.deviceInfo().sampleRate == rate; }));

    engine.denoiseEnabled = false;
    // Loaded before the audio device is opened, so the recording starts with the silent graph.
    ASSERT_EQ (ask (MessageCodes::effectByName, "unconnected"),
               (Received{{MessageCodes::effectCurrent, "unconnected"}}));
    ASSERT_EQ (engine.initialiseDefaultDevice(), "");
    pumpFor (2000);
    ASSERT_EQ (ask (MessageCodes::effectByName, "through"), (Received{{MessageCodes::effectCurrent, "through"}}));
    pumpFor (2000);
    // The engine lets go of the device before the host is stopped, and the recording is read after
    // both.
    engine.closeAudioDevice();
    device.stop();

    const auto recorded = readWavChannel (device.recordingFile(), 0);
    // 48000 / 10 = 4800 samples, a tenth of a second, which holds exactly 44 periods of the 440 Hz
    // tone.
    constexpr int window = rate / 10;
    std::vector<double> levels;
    // The condition leaves out an incomplete window at the end, so the measurement does not read
    // past the samples.
    for (size_t at = 0; at + window <= recorded.size(); at += window)
        levels.push_back (toneAmplitude (recorded.data() + at, window, 440.0, rate));
    // Silent while the unconnected graph played (two seconds, after the stream's first window),
    // the tone once the other one did.
    ASSERT_GE (levels.size(), 30u) << device.recordingFile();
    // Windows 2 to 14 cover 0.2 to 1.5 seconds, which leaves a margin before the other graph is
    // loaded after about two seconds.
    EXPECT_LT (*std::max_element (levels.begin() + 2, levels.begin() + 15), 0.01);
    // The last ten windows are the final second. Six of them must exceed 0.1, a third of the
    // amplitude sent, so a few weak windows are tolerated.
    EXPECT_GE (std::count_if (levels.end() - 10, levels.end(), [] (double l) { return l > 0.1; }), 6);
}

TEST_F (GraphDocument, OpensTheNodesOwnWindowAndClosesItWithTheDocument)
{
    // A built-in noise reducer has an editor of its own: the document's window factory shows it.
    InternalPluginFormat internal;
    juce::String error;
    // Created directly and not through the document, so the processor is ready at once and a
    // failure gives its reason in the error text.
    auto processor = internal.createInstanceFromDescription (internal.getAllTypes()[2], 48000.0, 512, error);
    ASSERT_NE (processor, nullptr) << error;
    auto node = graph().addNode (std::move (processor));
    ASSERT_NE (node, nullptr);

    auto& doc = document().getGraph();
    ASSERT_NE (doc.getOrCreateWindowFor (node.get(), PluginWindowKind::normal), nullptr);
    EXPECT_EQ (doc.getNumOpenWindows(), 1);
    // The open window is also noted on the node itself, under a property named after the window
    // kind.
    EXPECT_TRUE (node->properties["uiopen_Normal"]);

    // The local pointer still holds the node, so the window has to close because the document
    // goes, not because the node is deleted. The second reset in TearDown then does nothing.
    host.reset(); // the document and its windows go together
    EXPECT_EQ (findOnDesktop<juce::DocumentWindow>(), nullptr);
}
