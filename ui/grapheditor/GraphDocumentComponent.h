// The effect graph with its player on the engine, its editor, and the plug-in list to drag from.
#pragma once

#include "engine/graph/PluginGraph.h"
#include "engine/manager/SpecialAudioMgr.h"
#include "engine/pluginlist/MyPluginList.h"
#include "ui/grapheditor/GraphEditorPanel.h"
#include "ui/grapheditor/windows/PluginWindowFactoryForEditor.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <functional>
#include <memory>

namespace zel
{

/** A list of the known plug-in types to drag onto the graph ("PLUGIN: " and the 0-based row). */
class PluginListBoxModel : public juce::ListBoxModel
{
public:
    explicit PluginListBoxModel (const juce::KnownPluginList& list) : known (list) {}

    int getNumRows() override { return known.getNumTypes(); }
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    juce::var getDragSourceDescription (const juce::SparseSet<int>& rows) override;

private:
    const juce::KnownPluginList& known;
};

/** Owns the effect graph and plays it: its player is one of the engine's audio callbacks, so
    whatever graph is loaded here runs on the microphone path.

    Messages (MyMessage): code 3 with a preset address ("category/name" or "name") loads
    "effect"/<address>.efx, checked as EffectPresets::fileOf checks it, beside the graph that plays
    (PluginGraph::loadInSlices); the host listener then gets 45 with the address when it loaded
    and plays, 47 when there was nothing to load or it failed (the old graph plays on), with the
    LoadFailure in args[0] and the reason in text2. Double precision rebuilds the graph beside
    the one that plays, so the audio thread never waits for it. The buttons: "新建效果" clears the graph and reports 45
   "[新建效果]"; "保存" saves to the graph's file, or asks for "category/name" and saves there (asking before it
    overwrites), reporting 45 with the address; "保存给他人使用" saves a copy anywhere. */
class GraphDocumentComponent : public juce::Component,
                               public juce::DragAndDropTarget,
                               public juce::DragAndDropContainer,
                               public juce::MessageListener,
                               private juce::Button::Listener
{
public:
    /** How the save button asks for "category/name" (empty: cancelled); by default the save
        dialog window at that point of the screen. */
    using SaveDialog = std::function<void (juce::Point<int> topLeft, const juce::File& effectFolder,
                                           std::function<void (const juce::String&)> onResult)>;
    /** How a yes/no question is put (by default an asynchronous message box). */
    using Question = std::function<void (const juce::String& text, std::function<void (bool yes)> onAnswer)>;

    /** formats and knownPlugins are the host's; hostListener gets the 45/47 reports. `folder`
        holds "effect", "vst" and "setting". */
    GraphDocumentComponent (juce::AudioPluginFormatManager& formats, SpecialAudioMgr& engine,
                            juce::KnownPluginList& knownPlugins, juce::MessageListener* hostListener,
                            const juce::File& folder);
    ~GraphDocumentComponent() override;

    void handleMessage (const juce::Message&) override;

    /** Loads the preset at that address; what the host listener is told, see above. */
    void loadPreset (const juce::String& address);
    void newGraph();
    void save();
    void saveForOthers();

    void setDoublePrecision (bool doublePrecision);
    void setSaveDialog (SaveDialog dialog) { saveDialog = std::move (dialog); }
    void setQuestion (Question q) { question = std::move (q); }

    PluginGraph& getGraph() noexcept { return *graph; }
    GraphEditorPanel& getEditorPanel() noexcept { return *editorPanel; }
    MyPluginList& getPluginList() noexcept { return *pluginList; }
    ChainPlayer& getPlayer() noexcept { return graph->getPlayer(); }
    juce::TextButton& getNewButton() noexcept { return newButton; }
    juce::TextButton& getSaveButton() noexcept { return saveButton; }
    juce::TextButton& getSaveForOthersButton() noexcept { return saveForOthersButton; }
    /** "Plugins" (right, 250 wide): the known types to drag from; "Settings" (left, 300 wide).
        Hidden until shown; a drop that lands on the shown plug-ins panel is ignored. */
    juce::SidePanel& getPluginsPanel() noexcept { return pluginsPanel; }
    juce::SidePanel& getSettingsPanel() noexcept { return settingsPanel; }
    juce::File getEffectFolder() const { return folder.getChildFile ("effect"); }

    void resized() override;

    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;

private:
    void buttonClicked (juce::Button*) override;
    void report (int code, const juce::String& address, const LoadOutcome& outcome = {});
    void saveAsPreset (const juce::String& address);
    void writeTo (const juce::File& file, const juce::String& address);

    SpecialAudioMgr& engine;
    juce::KnownPluginList& knownPlugins;
    juce::MessageListener* hostListener;
    const juce::File folder;

    std::unique_ptr<PluginGraph> graph;
    std::unique_ptr<PluginWindowFactoryForEditor> windows; // after the graph: goes first
    std::unique_ptr<GraphEditorPanel> editorPanel;
    juce::MidiKeyboardState keyboardState;
    std::unique_ptr<juce::MidiKeyboardComponent> keyboard;
    juce::TextButton newButton, saveButton, saveForOthersButton;
    std::unique_ptr<MyPluginList> pluginList;
    PluginListBoxModel pluginListModel{knownPlugins};
    juce::SidePanel settingsPanel{"Settings", 300, true}, pluginsPanel{"Plugins", 250, false};

    SaveDialog saveDialog;
    Question question;

    JUCE_DECLARE_WEAK_REFERENCEABLE (GraphDocumentComponent)
    JUCE_DECLARE_NON_COPYABLE (GraphDocumentComponent)
};

} // namespace zel
