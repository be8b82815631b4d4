// The graph host: owns the effect graph document, its plug-in formats and known list, offers the
// editor's menus and commands, and relays effect messages between the effects page and the graph.
#pragma once

#include "ui/grapheditor/GraphDocumentComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace zel
{

class MainHostWindow;

/** "Available Plugins": the framework's plug-in list over the host's known list, its crash guard
    "RecentlyCrashedPluginsList" beside the settings file, its place kept in "listWindowPos". */
class PluginListWindow : public juce::DocumentWindow
{
public:
    PluginListWindow (MainHostWindow& owner, juce::AudioPluginFormatManager&, juce::KnownPluginList&);
    ~PluginListWindow() override;

    void closeButtonPressed() override;

private:
    MainHostWindow& owner;
};

/** Never on the screen in this program: the effects page lays it out and keeps it for its relay
    (3 to the graph document; 45 and 47 to the effects page) and for the graph it plays. */
class MainHostWindow : public juce::Component,
                       public juce::MenuBarModel,
                       public juce::ApplicationCommandTarget,
                       public juce::MessageListener,
                       private juce::ChangeListener
{
public:
    enum CommandIDs
    {
        openFile = 0x30000,
        saveFile = 0x30001,
        saveFileAs = 0x30002,
        newFile = 0x30003,
        showPluginListEditor = 0x30100,
        showAudioSettings = 0x30200,
        aboutBox = 0x30300,
        allWindowsForward = 0x30400,
        toggleDoublePrecision = 0x30500,
        autoScalePluginWindows = 0x30600
    };

    enum MenuItems
    {
        firstRecentFile = 100,
        lastRecentFile = 199,
        firstSortItem = 200,
        deleteAllPlugins = 250
    };

    static constexpr int firstPluginItem = 0x324503f4;

    /** The store values of the "Plug-in Menu Type" items 200..204. */
    static constexpr int sortMethods[] = {0, 1, 2, 3, 5};

    /** effectsPage gets the 45/47 reports; `folder` holds "effect", "vst" and "setting". With a
        command manager the host is its first target until the host goes. */
    MainHostWindow (SpecialAudioMgr& engine, juce::MessageListener* effectsPage, const juce::File& folder,
                    juce::ApplicationCommandManager* commandManager = nullptr);
    ~MainHostWindow() override;

    void handleMessage (const juce::Message&) override;
    void resized() override;

    GraphDocumentComponent& getGraphDocument() noexcept { return *graphDocument; }
    juce::KnownPluginList& getKnownPlugins() noexcept { return knownPlugins; }
    juce::AudioPluginFormatManager& getFormatManager() noexcept { return formatManager; }
    PluginListWindow* getPluginListWindow() noexcept { return pluginListWindow.get(); }
    void closePluginListWindow();
    int getSortMethod() const noexcept { return sortMethod; }

    /** The plug-in types of the "Create Plug-in" menu, in item order from firstPluginItem. */
    juce::Array<juce::PluginDescription> getPluginMenuTypes() const;

    // MenuBarModel
    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected (int menuItemID, int topLevelMenuIndex) override;

    // ApplicationCommandTarget
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands (juce::Array<juce::CommandID>&) override;
    void getCommandInfo (juce::CommandID, juce::ApplicationCommandInfo&) override;
    bool perform (const InvocationInfo&) override;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void addPluginAtRandomPoint (const juce::PluginDescription&);
    void openRecentFile (int index);

    juce::MessageListener* effectsPage;
    SpecialAudioMgr& engine;
    juce::AudioPluginFormatManager formatManager;
    juce::Array<juce::PluginDescription> internalTypes;
    juce::KnownPluginList knownPlugins;
    juce::ApplicationCommandManager* commandManager;
    int sortMethod = 0;
    juce::Random random;
    std::unique_ptr<GraphDocumentComponent> graphDocument;
    std::unique_ptr<PluginListWindow> pluginListWindow;

    JUCE_DECLARE_WEAK_REFERENCEABLE (MainHostWindow)
    JUCE_DECLARE_NON_COPYABLE (MainHostWindow)
};

} // namespace zel
