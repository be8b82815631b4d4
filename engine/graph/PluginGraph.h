// The effect graph document: the microphone's chain of plug-ins, kept in an ".efx" file.
#pragma once

#include "ChainPlayer.h"
#include "PluginWindowFactory.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zel
{
/** What became of a load: loaded, or why the previous chain plays on. */
enum class LoadFailure
{
    none,
    unreadableFile, // missing, unreadable, or not an effect graph
    pluginMissing,  // a node names a plug-in that is not there or cannot be found
    pluginRefused,  // a node names a plug-in from outside the allowed places
    pluginFailed,   // the plug-in is there but could not be created or took no node
    tooLarge,       // more nodes than maxFilters, or more preparation than maxLoadMilliseconds
};

struct LoadOutcome
{
    LoadFailure failure = LoadFailure::none;
    juce::String detail; // the plug-in or the error, for the log

    bool loaded() const noexcept { return failure == LoadFailure::none; }
};

/** A juce::AudioProcessorGraph of built-in processors and plug-ins with the node positions and
    window flags the editor shows, loaded from and saved to effect graph files (EffectGraphFile.h
    has the layout). Its ChainPlayer, registered with the engine as an audio callback, plays it on
    the engine's microphone input.

    A load builds a new graph beside the one that plays, prepared for the player's format, and
    only a complete one replaces it: the player crossfades from the old graph to the new one and
    hands the old one back, and it is destroyed then. A file that cannot be read, a node whose
    plug-in is missing, refused or fails, or a load over its bounds leaves the playing graph as
    it was and says why (LoadOutcome). loadInSlices builds a node in two turns of the message
    loop (made, then prepared), so that the windows keep answering; restoreFromXml and loadDocument build in one go.

    Everything taken from a file is bounded and checked: at most maxFilters nodes, and at most
    maxLoadMilliseconds of message-thread time creating and preparing them (a node of a costly
    plug-in counts for what it costs, not as one of 256); at most maxConnections connections (the
    rest is ignored); node IDs 1..maxFileNodeId (others get a new ID, and connections naming
    them are dropped); positions clamped to 0..1 (NaN: 0.5); bus indices 0..maxBusIndex; states
    through the bounded base-64 decoder; plug-ins only where resolveNodeDescription allows them
    (NodeFileRule.h); and at most maxWindowsOpenedByLoad of the windows the file marks open.

    Message thread only; the player hands the rendering to the audio thread. Whoever registers
    the player with an engine takes it off before the document goes. */
class PluginGraph : public juce::FileBasedDocument,
                    private juce::AudioProcessorListener,
                    private juce::ChangeListener,
                    private juce::Timer
{
public:
    using NodeID = juce::AudioProcessorGraph::NodeID;

    static constexpr int maxFilters = 256;
    static constexpr int maxConnections = 4096;
    static constexpr int maxBusIndex = 15;
    static constexpr juce::uint32 maxFileNodeId = 1000000;
    static constexpr int recentFilesKept = 10;
    /** The message-thread time one load may spend creating and preparing its nodes; a shipped
        preset takes a small part of it. */
    static constexpr double maxLoadMilliseconds = 3000.0;
    /** A smaller bound than maxLoadMilliseconds for the loads from now on (0: any node is too
        costly), so that the bound can be seen at work without a costly plug-in. */
    void setLoadBudget (double milliseconds) noexcept { loadBudgetMilliseconds = milliseconds; }
    /** Plug-in windows a loaded file may open; the rest of its open flags are kept, not acted on. */
    static constexpr int maxWindowsOpenedByLoad = 4;

    /** The folder plug-ins of file-based formats load from: "vst" in the program's writable
        folder. */
    static juce::File defaultPluginFolder();

    /** formats: the host's formats (VST3, LV2, then InternalPluginFormat); knownPlugins: the
        host's scanned list, which decides the LV2 plug-ins a file may name; windowFactory: how
        editor windows are made (nullptr: none are). All must outlive the document. Starts as a
        new document, unchanged. */
    PluginGraph (juce::AudioPluginFormatManager& formats, const juce::KnownPluginList& knownPlugins,
                 const juce::File& pluginFolder = defaultPluginFolder(), PluginWindowFactory* windowFactory = nullptr);
    ~PluginGraph() override;

    /** The graph being edited and played; a load replaces it with another object. */
    juce::AudioProcessorGraph& graph() noexcept { return *live; }
    const juce::AudioProcessorGraph& graph() const noexcept { return *live; }

    /** The engine's audio callback that plays the graph. */
    ChainPlayer& getPlayer() noexcept { return player; }

    /** Tells its listeners whenever the graph's nodes or connections change or the graph is
        replaced by a load (the editor follows it). */
    juce::ChangeBroadcaster graphChanges;

    //==============================================================================
    /** Clears the graph, forgets the file and adds the built-in input node at (0.5, 0.05) and
        output node at (0.5, 0.95), unconnected; the changed flag is cleared once the message
        loop has run. */
    void newDocument();

    /** Creates the plug-in asynchronously at the graph's rate and block size; on success adds it
        at the position (0..1) and marks the document changed, on failure shows "Couldn't create
        plugin" with the format's error. Nothing happens when the document is gone by then. */
    void addPlugin (const juce::PluginDescription& description, juce::Point<double> position);

    /** Sets the node's position, each coordinate clamped to 0..1; an unknown node is ignored. */
    void setNodePosition (NodeID, juce::Point<double> position);
    /** The stored position; (0, 0) for an unknown node. */
    juce::Point<double> getNodePosition (NodeID) const;

    /** Closes all windows, removes all nodes and connections, marks the document changed. */
    void clear();

    /** The node's open window of that kind, or a new one from the window factory. A built-in
        processor without an editor runs the host's audio-settings command instead and gets no
        window (nullptr). */
    juce::Component* getOrCreateWindowFor (juce::AudioProcessorGraph::Node*, PluginWindowKind);
    void closeAnyOpenPluginWindows();
    /** Removes the open window from the list and deletes it (a window's close button ends here);
        false when the window is not one of this graph's. */
    bool closeWindow (const juce::Component* window);
    int getNumOpenWindows() const noexcept { return (int)activePluginWindows.size(); }

    void setWindowFactory (PluginWindowFactory* factory);

    //==============================================================================
    /** "FILTERGRAPH" with one "FILTER" per node, then one "CONNECTION" per connection. */
    std::unique_ptr<juce::XmlElement> createXml() const;
    /** Replaces the graph with what the element describes (bounded and checked, see above), or
        keeps it and says why not. */
    LoadOutcome restoreFromXml (const juce::XmlElement& root);

    /** Loads the file as loadDocument does, but a step per turn of the message loop; `done`
        gets the outcome (unless the document goes first). While a load is under way a newer
        request waits, and replaces an older waiting one, whose `done` is never called. */
    void loadInSlices (const juce::File& file, std::function<void (const LoadOutcome&)> done);

    /** Builds the graph again from what it is now, for the player's current format (after a
        precision or bus-layout change), and switches to it as a load does. */
    void rebuild();

    /** Whether a sliced load or a rebuild is under way or waiting. */
    bool isLoading() const noexcept { return building != nullptr || waiting != nullptr; }

    /** Graphs replaced by a load that the player has not handed back yet. */
    int getNumRetiringGraphs() const noexcept { return (int)retiring.size(); }

    //==============================================================================
    /** The file name without extension when the file exists, else "Unnamed". */
    juce::String getDocumentTitle() override;
    /** Fails with "Read File Err" or "Not a valid graph file" (EffectGraphFile.h), or with the
        reason a node could not be made (loadFailureText); the old graph then plays on. */
    juce::Result loadDocument (const juce::File& file) override;
    /** Replaces the file atomically; on failure the old file is intact and the reason returned. */
    juce::Result saveDocument (const juce::File& file) override;
    /** The newest entry of the recent-files list (settings key "recentFilterGraphFiles"). */
    juce::File getLastDocumentOpened() override;
    /** Puts the file at the top of the recent-files list (at most recentFilesKept). */
    void setLastDocumentOpened (const juce::File& file) override;

    /** The largest discrete channel number a bus layout text may name. */
    static constexpr int maxDiscreteChannel = 64;

    /** A bus's channel set from its "layout" text: speaker abbreviations ("L R", "C"), discrete
        channel numbers 1..maxDiscreteChannel, or "disabled" (an empty, disabled set). Nothing for
        any other token: the framework's parser turns any number into a channel bit, so "4096" or
        "999999999" would make a channel type outside its range and a set of millions of bits. */
    static std::optional<juce::AudioChannelSet> busLayoutFromText (const juce::String& text);

    /** Whether a plug-in's window should be scaled by the system (the "autoScalePlugins" choice
        for its identifier, else "autoScalePluginWindows"). Only VST-family formats take part.
        Linux has no per-thread DPI awareness to switch, so nothing applies the answer here. */
    static bool shouldAutoScale (const juce::PluginDescription&, const juce::String& autoScalePluginsText,
                                 bool autoScalePluginWindows);

    /** A short English reason for the log and the file dialogs. */
    static juce::String loadFailureText (const LoadOutcome&);

private:
    class Build;

    struct OpenWindow
    {
        NodeID node;
        PluginWindowKind kind;
        std::unique_ptr<juce::Component> window;
    };

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override
    {
        if (listening)
            changed();
    }

    void timerCallback() override;
    void listenAgainOnceSettled (bool unchanged);
    void finishBuild();
    void adopt (std::unique_ptr<juce::AudioProcessorGraph> built,
                const std::vector<std::pair<NodeID, PluginWindowKind>>&);
    void collectHandedBack();
    void pluginCreated (std::unique_ptr<juce::AudioPluginInstance>, const juce::String& error,
                        juce::Point<double> position);

    juce::AudioPluginFormatManager& formatManager;
    const juce::KnownPluginList& knownPlugins;
    const juce::File pluginFolder;
    NoPluginWindows noWindows;
    PluginWindowFactory* windowFactory;
    std::vector<OpenWindow> activePluginWindows;
    juce::RecentlyOpenedFilesList recentFilesWithoutStore;
    bool listening = false;
    double loadBudgetMilliseconds = maxLoadMilliseconds;
    bool windowsClosingForGood = false; // a window closed by a load or the end asks for no rebuild

    // Declared before the graphs: they go first, while the player no longer runs them.
    ChainPlayer player;
    std::unique_ptr<juce::AudioProcessorGraph> live;
    std::vector<std::unique_ptr<juce::AudioProcessorGraph>> retiring;
    std::unique_ptr<Build> building, waiting;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PluginGraph)
    JUCE_DECLARE_NON_COPYABLE (PluginGraph)
};
} // namespace zel
