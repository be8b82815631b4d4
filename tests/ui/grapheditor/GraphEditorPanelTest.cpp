// The node editor driven by mouse events as a user makes them: plug-ins dropped from the list,
// pins wired by dragging, a connection dragged off, a node moved, bypassed, opened and deleted
// through its menu; and a picture of the editor with a small graph.
#include "GraphFixture.h"

#include "app/window/MainLook.h"
#include "ui/grapheditor/MainHostWindow.h"

#include <set>

using namespace zel;
using namespace zeltest;
using NodeID = juce::AudioProcessorGraph::NodeID;
using Connection = juce::AudioProcessorGraph::Connection;

namespace
{
/** Sends one press-drag-release gesture to a component, positions in its own coordinates. */
struct Gesture
{
    juce::Component& target;
    juce::Point<float> from;
    juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier;

    juce::MouseEvent at (juce::Point<float> p, bool dragged, int clicks = 1) const
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, mods,
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target, now,
                                 from, now, clicks, dragged);
    }

    void dragTo (juce::Point<float> to) const
    {
        target.mouseDown (at (from, false));
        target.mouseDrag (at ((from + to) / 2.0f, true));
        target.mouseDrag (at (to, true));
        target.mouseUp (at (to, true));
    }
};

/** Records which windows the editor asks for. */
struct RecordingWindows : PluginWindowFactory
{
    std::unique_ptr<juce::Component> createWindow (juce::AudioProcessorGraph::Node& node,
                                                   PluginWindowKind kind) override
    {
        asked.emplace_back (node.nodeID, kind);
        return nullptr;
    }
    void showAudioSettings() override { ++audioSettings; }

    std::vector<std::pair<NodeID, PluginWindowKind>> asked;
    int audioSettings = 0;
};

class EditorPanel : public GraphFolder
{
protected:
    void SetUp() override
    {
        GraphFolder::SetUp();
        host = std::make_unique<MainHostWindow> (engine, nullptr, folder);
        host->setSize (1000, 700);
        const auto internal = InternalPluginFormat().getAllTypes();
        for (int i : {2, 6, 3})
            host->getKnownPlugins().addType (internal[i]);
        pumpFor (50);
    }

    void TearDown() override
    {
        host.reset();
        GraphFolder::TearDown();
    }

    GraphEditorPanel& panel() { return host->getGraphDocument().getEditorPanel(); }
    PluginGraph& document() { return host->getGraphDocument().getGraph(); }
    juce::AudioProcessorGraph& graph() { return document().graph(); }

    void drop (const char* rows, juce::Point<int> at)
    {
        const auto before = graph().getNumNodes();
        panel().itemDropped ({rows, &host->getGraphDocument().getPluginList().getListBox(), at});
        ASSERT_TRUE (pumpUntil ([&] { return graph().getNumNodes() > before; }, 5));
        pumpFor (50);
    }

    /** Drags from one pin to another, both found by node and channel. */
    void wire (NodeID from, int fromChannel, NodeID to, int toChannel)
    {
        auto* source = panel().getComponentForNode (from)->findPin (fromChannel, false);
        auto* destination = panel().getComponentForNode (to)->findPin (toChannel, true);
        ASSERT_NE (source, nullptr);
        ASSERT_NE (destination, nullptr);
        Gesture{*source, {8.0f, 8.0f}}.dragTo (source->getLocalPoint (destination, juce::Point<float> (8.0f, 8.0f)));
        pumpFor (50);
    }

    bool connected (NodeID from, int fromChannel, NodeID to, int toChannel)
    {
        return graph().isConnected (Connection{{from, fromChannel}, {to, toChannel}});
    }

    SpecialAudioMgr engine;
    std::unique_ptr<MainHostWindow> host;
};
} // namespace

TEST_F (EditorPanel, AUserBuildsAndTakesApartAGraphWithTheMouse)
{
    const NodeID input (1), output (2), denoise (3), voice (4);
    ASSERT_EQ (panel().getWidth(), 850);
    drop ("1", {300, 250});
    drop ("2", {300, 450});
    ASSERT_NE (panel().getComponentForNode (denoise), nullptr);
    ASSERT_NE (panel().getComponentForNode (voice), nullptr);
    EXPECT_EQ (panel().getComponentForNode (denoise)->getBounds().getCentre(), juce::Point<int> (300, 250));

    // Pins wired by dragging: output pin to input pin, and also from an input pin back to an
    // output pin.
    wire (input, 0, denoise, 0);
    wire (denoise, 0, voice, 0);
    EXPECT_TRUE (connected (input, 0, denoise, 0));
    EXPECT_TRUE (connected (denoise, 0, voice, 0));
    {
        auto* in = panel().getComponentForNode (output)->findPin (0, true);
        auto* out = panel().getComponentForNode (voice)->findPin (0, false);
        Gesture{*in, {8.0f, 8.0f}}.dragTo (in->getLocalPoint (out, juce::Point<float> (8.0f, 8.0f)));
        pumpFor (50);
        EXPECT_TRUE (connected (voice, 0, output, 0));
    }
    EXPECT_EQ (panel().getNumConnectors(), 3);

    // An output dropped on an output connects nothing; neither does a drop on empty space.
    {
        auto* a = panel().getComponentForNode (denoise)->findPin (0, false);
        auto* b = panel().getComponentForNode (input)->findPin (0, false);
        Gesture{*a, {8.0f, 8.0f}}.dragTo (a->getLocalPoint (b, juce::Point<float> (8.0f, 8.0f)));
        Gesture{*a, {8.0f, 8.0f}}.dragTo ({300.0f, 8.0f});
        pumpFor (50);
        EXPECT_EQ (graph().getConnections().size(), 3u);
    }

    // A connection dragged off its input pin into empty space is gone.
    {
        auto* connector = panel().getComponentForConnection ({{denoise, 0}, {voice, 0}});
        ASSERT_NE (connector, nullptr);
        const auto pinAt = panel().getLocalPoint (panel().getComponentForNode (voice)->findPin (0, true),
                                                  juce::Point<float> (8.0f, 8.0f));
        Gesture{*connector, pinAt + juce::Point<float> (0.0f, -4.0f)}.dragTo (pinAt +
                                                                              juce::Point<float> (120.0f, -60.0f));
        pumpFor (50);
        EXPECT_FALSE (connected (denoise, 0, voice, 0));
        EXPECT_EQ (panel().getNumConnectors(), 2);
        EXPECT_EQ (panel().getComponentForConnection ({{denoise, 0}, {voice, 0}}), nullptr);
    }

    // Dragging a node moves it, and its place is kept as fractions of the panel.
    {
        auto* node = panel().getComponentForNode (denoise);
        Gesture{*node, {75.0f, 30.0f}}.dragTo ({125.0f, 50.0f});
        pumpFor (50);
        EXPECT_EQ (panel().fromFraction (document().getNodePosition (denoise)), juce::Point<int> (350, 270));
        EXPECT_EQ (node->getBounds().getCentre(), juce::Point<int> (350, 270));
    }

    // Bypass and the editor window of the normal kind (double click or the editor button).
    {
        RecordingWindows windows;
        document().setWindowFactory (&windows);
        auto* node = panel().getComponentForNode (voice);
        node->getBypassButton().triggerClick();
        pumpFor (50);
        EXPECT_TRUE (graph().getNodeForId (voice)->isBypassed());
        node->getBypassButton().triggerClick();
        pumpFor (50);
        EXPECT_FALSE (graph().getNodeForId (voice)->isBypassed());

        node->mouseDoubleClick (Gesture{*node, {75.0f, 30.0f}}.at ({75.0f, 30.0f}, false, 2));
        node->getEditorButton().triggerClick();
        pumpFor (50);
        using Asked = std::vector<std::pair<NodeID, PluginWindowKind>>;
        const auto hasEditor = graph().getNodeForId (voice)->getProcessor()->hasEditor();
        const Asked expected =
            hasEditor ? Asked{{voice, PluginWindowKind::normal}, {voice, PluginWindowKind::normal}} : Asked{};
        EXPECT_EQ (windows.asked, expected);
        document().setWindowFactory (nullptr);
    }

    // A right click opens the node menu; its first item deletes the node and its connections.
    {
        auto* node = panel().getComponentForNode (input);
        Gesture right{*node, {75.0f, 30.0f}, juce::ModifierKeys::rightButtonModifier};
        node->mouseDown (right.at ({75.0f, 30.0f}, false));
        // Looked at at once: a menu closes by itself when another program's window takes the focus.
        EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
        pumpFor (50);
        EXPECT_NE (graph().getNodeForId (input), nullptr); // dismissed: nothing chosen

        node->menuItemChosen (PluginComponent::deleteNode);
        pumpFor (50);
        EXPECT_EQ (graph().getNodeForId (input), nullptr);
        EXPECT_EQ (panel().getComponentForNode (input), nullptr);
        EXPECT_FALSE (connected (input, 0, denoise, 0));
        EXPECT_EQ (panel().getNumConnectors(), 1);
    }
}

TEST_F (EditorPanel, ScreenshotOfTheEditorWithASmallGraph)
{
    // As the program draws it: its look, with a typeface for the Chinese texts.
    MainLook look;
    look.applyStartupColours();
    MainLook::useChineseCapableTypeface (look);
    juce::LookAndFeel::setDefaultLookAndFeel (&look);
    struct RestoreLook
    {
        ~RestoreLook() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }
    } restoreLook;

    drop ("1", {300, 230});
    drop ("2", {560, 430});
    drop ("3", {300, 470});
    const NodeID input (1), output (2), denoiseA (3), voice (4), denoiseB (5);
    for (auto [from, to] : {std::pair{input, denoiseA}, std::pair{denoiseA, voice}, std::pair{input, denoiseB}})
        ASSERT_TRUE (graph().addConnection ({{from, 0}, {to, 0}}));
    ASSERT_TRUE (graph().addConnection ({{voice, 0}, {output, 0}}));
    ASSERT_TRUE (graph().addConnection ({{voice, 0}, {output, 1}}));
    graph().getNodeForId (denoiseB)->setBypassed (true);
    pumpFor (100);

    auto& documentComponent = host->getGraphDocument();
    ASSERT_EQ (documentComponent.getBounds(), juce::Rectangle<int> (0, 0, 1000, 700));
    const auto image = documentComponent.createComponentSnapshot (documentComponent.getLocalBounds(), true, 1.0f);
    ASSERT_EQ (image.getWidth(), 1000);
    ASSERT_EQ (image.getHeight(), 700);

    const juce::File shots (ZEL_SCREENSHOT_DIR);
    ASSERT_TRUE (shots.createDirectory());
    const auto file = shots.getChildFile ("grapheditor-chinese.png");
    file.deleteFile();
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }

    // Not blank: the panel is white, a node's outline and a connector are drawn on it.
    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); y += 7)
        for (int x = 0; x < image.getWidth(); x += 7)
            colours.insert (image.getPixelAt (x, y).getARGB());
    EXPECT_GT (colours.size(), 20u);
    EXPECT_EQ (image.getPixelAt (150 + 800, 100), juce::Colours::white);
    const auto nodeBox = panel().getComponentForNode (denoiseA)->getBounds() + panel().getPosition();
    EXPECT_NE (image.getPixelAt (nodeBox.getX() + 30, nodeBox.getY() + 30), juce::Colours::white);
}
