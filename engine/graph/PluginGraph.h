// The effect graph document: the microphone's chain of plug-ins, kept in an ".efx" file.
#pragma once

#include "PluginWindowFactory.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>
#include <optional>
#include <vector>

namespace zel
{
/** A juce::AudioProcessorGraph of built-in processors and plug-ins with the node positions and
    window flags the editor shows, loaded from and saved to effect graph files (EffectGraphFile.h
    has the layout). A juce::AudioProcessorPlayer playing `graph`, registered with the engine as
    an audio callback, runs it on the engine's microphone input.

    Everything taken from a file is bounded and checked: at most maxFilters nodes and
    maxConnections connections (the rest is ignored), node IDs 1..maxFileNodeId (others get a
    new ID, and connections naming them are dropped), positions clamped to 0..1 (NaN: 0.5), bus
    indices 0..maxBusIndex, states through the bounded base-64 decoder, and plug-ins only where
    resolveNodeDescription allows them (NodeFileRule.h).

    Message thread only; the graph hands its rendering to the audio thread itself. */
class PluginGraph : public juce::FileBasedDocument, private juce::AudioProcessorListener, private juce::ChangeListener
{
public:
    using NodeID = juce::AudioProcessorGraph::NodeID;

    static constexpr int maxFilters = 256;
    static constexpr int maxConnections = 4096;
    static constexpr int maxBusIndex = 15;
    static constexpr juce::uint32 maxFileNodeId = 1000000;
    static constexpr int recentFilesKept = 10;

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

    juce::AudioProcessorGraph graph;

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
    /** Replaces the graph with what the element describes (bounded and checked, see above). */
    void restoreFromXml (const juce::XmlElement& root);

    //==============================================================================
    /** The file name without extension when the file exists, else "Unnamed". */
    juce::String getDocumentTitle() override;
    /** Fails with "Read File Err" or "Not a valid graph file" (EffectGraphFile.h). */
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

private:
    struct OpenWindow
    {
        NodeID node;
        PluginWindowKind kind;
        std::unique_ptr<juce::Component> window;
    };

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override { changed(); }

    void listenAgainOnceSettled();
    void createNodeFromXml (const juce::XmlElement& filter, std::vector<juce::uint32>& acceptedIds);
    void pluginCreated (std::unique_ptr<juce::AudioPluginInstance>, const juce::String& error,
                        juce::Point<double> position);

    juce::AudioPluginFormatManager& formatManager;
    const juce::KnownPluginList& knownPlugins;
    const juce::File pluginFolder;
    NoPluginWindows noWindows;
    PluginWindowFactory* windowFactory;
    std::vector<OpenWindow> activePluginWindows;
    juce::RecentlyOpenedFilesList recentFilesWithoutStore;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PluginGraph)
    JUCE_DECLARE_NON_COPYABLE (PluginGraph)
};
} // namespace zel
