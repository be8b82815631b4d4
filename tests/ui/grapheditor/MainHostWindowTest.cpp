// The graph host: its relay between the effects page and the graph document, its command table,
// the plug-in menu's sort choice and the toggles it keeps in the settings, and that it leaves the
// application's command manager when it goes.
#include "GraphFixture.h"

#include "base/MessageRoutes.h"
#include "base/SettingsKeys.h"
#include "ui/grapheditor/MainHostWindow.h"

using namespace zel;
using namespace zeltest;
using Received = std::vector<std::pair<int, juce::String>>;

namespace
{
using HostWindow = GraphFolder;

/** A graph document stand-in is not possible (the host owns its own), so the relay of code 3 is
    seen through what the document does with it: it answers through the host. */
TEST_F (HostWindow, RelaysPresetRequestsToTheDocumentAndAnswersToTheEffectsPage)
{
    SpecialAudioMgr engine;
    RecordingListener page;
    MainHostWindow host (engine, &page, folder);

    struct Case
    {
        int code;
        const char* text;
        Received expected;
    };
    const Case cases[]{
        {MessageCodes::effectCurrent, "x", {{45, "x"}}},
        {MessageCodes::effectLoadFailed, "y", {{47, "y"}}},
        {MessageCodes::effectByName, "a/b", {{47, "a/b"}}}, // went to the document, which found nothing
        {46, "z", {}},
        {64, "z", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.code);
        page.received.clear();
        host.postMessage (new MyMessage (c.code, c.text));
        pumpFor (60);
        EXPECT_EQ (page.received, c.expected);
    }

    // Code 3 really reaches the document: a preset of that name is loaded.
    writePreset ("a/b", {6});
    page.received.clear();
    host.postMessage (new MyMessage (MessageCodes::effectByName, "a/b"));
    ASSERT_TRUE (pumpUntil ([&] { return !page.received.empty(); }, 5));
    EXPECT_EQ (page.received, (Received{{45, "a/b"}}));
    EXPECT_EQ (host.getGraphDocument().getGraph().graph().getNumNodes(), 3);
}

TEST_F (HostWindow, CommandTableMenusAndStoredChoices)
{
    SpecialAudioMgr engine;
    juce::ApplicationCommandManager commands;
    auto host = std::make_unique<MainHostWindow> (engine, nullptr, folder, &commands);
    EXPECT_EQ (commands.getFirstCommandTarget (MainHostWindow::newFile), host.get());

    struct Command
    {
        int id;
        const char* name;
        const char* description;
        std::optional<juce::KeyPress> key;
    };
    const auto ctrl = juce::ModifierKeys::ctrlModifier;
    const Command table[]{
        {0x30003, "New", "Creates a new filter graph file", juce::KeyPress ('n', ctrl, 0)},
        {0x30000, "Open...", "Opens a filter graph file", juce::KeyPress ('o', ctrl, 0)},
        {0x30001, "Save", "Saves the current graph to a file", juce::KeyPress ('s', ctrl, 0)},
        {0x30002, "Save As...", "Saves a copy of the current graph to a file",
         juce::KeyPress ('s', ctrl | juce::ModifierKeys::shiftModifier, 0)},
        {0x30100, "Edit the List of Available Plug-ins...", "", juce::KeyPress ('p', ctrl, 0)},
        {0x30200, "Change the Audio Device Settings", "", juce::KeyPress ('a', ctrl, 0)},
        {0x30300, "About...", "", std::nullopt},
        {0x30400, "All Windows Forward", "Bring all plug-in windows forward", juce::KeyPress ('w', ctrl, 0)},
        {0x30500, "Double Floating-Point Precision Rendering", "", std::nullopt},
        {0x30600, "Auto-Scale Plug-in Windows", "", std::nullopt},
    };
    juce::Array<juce::CommandID> all;
    host->getAllCommands (all);
    ASSERT_EQ (all.size(), (int)std::size (table));
    for (const auto& c : table)
    {
        SCOPED_TRACE (c.name);
        EXPECT_TRUE (all.contains (c.id));
        const auto* info = commands.getCommandForID (c.id);
        ASSERT_NE (info, nullptr);
        EXPECT_EQ (info->shortName, c.name);
        EXPECT_EQ (info->description, c.description);
        EXPECT_EQ (info->categoryName, "General");
        if (c.key)
            EXPECT_EQ (info->defaultKeypresses, juce::Array<juce::KeyPress> ({*c.key}));
        else
            EXPECT_TRUE (info->defaultKeypresses.isEmpty());
    }
    EXPECT_EQ (host->getMenuBarNames(), juce::StringArray ({"File", "Plugins", "Options", "Windows"}));

    // The sort items store 0, 1, 2, 3 and 5; the current one is ticked.
    const int stored[]{0, 1, 2, 3, 5};
    for (int item = 200; item <= 204; ++item)
    {
        host->menuItemSelected (item, 2);
        EXPECT_EQ (store().getIntValue (SettingsKeys::pluginSortMethod, -1), stored[item - 200]);
        EXPECT_EQ (host->getSortMethod(), stored[item - 200]);
    }
    bool tickedFound = false;
    const auto options = host->getMenuForIndex (2, "Options");
    for (juce::PopupMenu::MenuItemIterator it (options, true); it.next();)
        if (it.getItem().itemID == 204)
            tickedFound = it.getItem().isTicked;
    EXPECT_TRUE (tickedFound);

    // The double-precision command flips the key and the player; auto-scale flips its key.
    auto& player = host->getGraphDocument().getPlayer();
    EXPECT_FALSE (player.getDoublePrecisionProcessing());
    for (bool expected : {true, false})
    {
        ASSERT_TRUE (commands.invokeDirectly (MainHostWindow::toggleDoublePrecision, false));
        EXPECT_EQ (store().getBoolValue (SettingsKeys::doublePrecision), expected);
        EXPECT_EQ (player.getDoublePrecisionProcessing(), expected);
        ASSERT_TRUE (commands.invokeDirectly (MainHostWindow::autoScalePluginWindows, false));
        EXPECT_EQ (store().getBoolValue (SettingsKeys::autoScalePluginWindows), expected);
    }
    // A host made with the key set starts in double precision.
    store().setValue (SettingsKeys::doublePrecision, true);
    {
        MainHostWindow second (engine, nullptr, folder);
        EXPECT_TRUE (second.getGraphDocument().getPlayer().getDoublePrecisionProcessing());
    }

    // "Create Plug-in": the built-in types first; choosing one adds it; 250 clears the graph.
    const auto types = host->getPluginMenuTypes();
    ASSERT_GE (types.size(), 7);
    EXPECT_EQ (types[2].name, utf8 ("降噪A"));
    host->setSize (1000, 700);
    auto& graph = host->getGraphDocument().getGraph().graph();
    host->menuItemSelected (MainHostWindow::firstPluginItem + 6, 1);
    ASSERT_TRUE (pumpUntil ([&] { return graph.getNumNodes() == 3; }, 5));
    const auto placed = host->getGraphDocument().getGraph().getNodePosition (graph.getNodes().getLast()->nodeID);
    EXPECT_TRUE (placed.x > 0.0 && placed.x <= 1.0 && placed.y > 0.0 && placed.y <= 1.0);
    host->menuItemSelected (MainHostWindow::deleteAllPlugins, 1);
    EXPECT_EQ (graph.getNumNodes(), 0);

    // The plug-in list window opens on the command and keeps its place.
    ASSERT_TRUE (commands.invokeDirectly (MainHostWindow::showPluginListEditor, false));
    ASSERT_NE (host->getPluginListWindow(), nullptr);
    EXPECT_EQ (host->getPluginListWindow()->getName(), "Available Plugins");
    host->getPluginListWindow()->setBounds (120, 130, 400, 500);
    host->closePluginListWindow();
    EXPECT_TRUE (store().getValue (SettingsKeys::pluginListWindowPosition).isNotEmpty());

    // Gone: the command manager no longer sends anything to it.
    host.reset();
    EXPECT_EQ (commands.getFirstCommandTarget (MainHostWindow::newFile), nullptr);
}
} // namespace
