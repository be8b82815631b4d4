/*
 * Holds the effect graph as a document: edits it, saves it, loads it and keeps its plug-in
 * windows. A load or rebuild never alters the graph that plays; it makes a second one step by
 * step, from a timer or in one go, and swaps it in only when every step has succeeded. The player
 * is then offered the new graph, while the old one waits in `retiring` until the player hands it
 * back. While a new document or load settles, `listening` is off, so that the graph's own change
 * messages do not mark the document as changed.
 */
#include "PluginGraph.h"

#include "EffectGraphFile.h"
#include "NodeFileRule.h"
#include "PluginDescriptionXml.h"
#include "base/AsyncDialogs.h"
#include "base/AtomicFile.h"
#include "base/BoundedBase64.h"
#include "base/ProgramFolder.h"
#include "base/RegularFile.h"
#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "engine/internal/InternalPluginFormat.h"

#include <algorithm>
#include <cmath>

namespace zel
{
// These names become part of the property names and file attributes made below, so renaming one
// would leave window positions in existing files unread.
const char* pluginWindowKindName (PluginWindowKind kind)
{
    switch (kind)
    {
    case PluginWindowKind::normal:
        return "Normal";
    case PluginWindowKind::generic:
        return "Generic";
    case PluginWindowKind::programs:
        return "Programs";
    case PluginWindowKind::io:
        return "IO";
    case PluginWindowKind::debug:
        return "Debug";
    }
    return "Normal";
}

namespace
{
using Graph = juce::AudioProcessorGraph;
// Used for the connections of a build: each addition only asks for a later rebuild of the
// rendering, so 200 connections do not cause 200 rebuilds.
constexpr auto deferred = Graph::UpdateKind::async;

// The same text, such as "uiopen_Normal", names both the node property and the file attribute;
// saving and loading copy one to the other.
juce::String openKey (PluginWindowKind kind)
{
    return juce::String ("uiopen_") + pluginWindowKindName (kind);
}

juce::String lastXKey (PluginWindowKind kind)
{
    return juce::String ("uiLastX_") + pluginWindowKindName (kind);
}

juce::String lastYKey (PluginWindowKind kind)
{
    return juce::String ("uiLastY_") + pluginWindowKindName (kind);
}

/** A coordinate from a file or a caller: 0..1, and NaN (no order at all) in the middle. */
double clampedCoordinate (double value)
{
    // NaN compares false with both limits, so the clamp below would let it through.
    if (std::isnan (value))
        return 0.5;
    return juce::jlimit (0.0, 1.0, value);
}

// Only a plug-in instance carries a description; any other processor counts as not built in.
bool isBuiltIn (juce::AudioProcessor& processor)
{
    auto* plugin = dynamic_cast<juce::AudioPluginInstance*> (&processor);
    return plugin != nullptr && plugin->getPluginDescription().pluginFormatName == "Internal";
}

std::unique_ptr<juce::XmlElement> createBusLayoutXml (juce::AudioProcessor& processor)
{
    // Each bus is written with its index, which readBusLayout uses to place it, whatever the order
    // of the elements.
    auto layout = std::make_unique<juce::XmlElement> ("LAYOUT");

    for (const bool isInput : {true, false})
    {
        auto* buses = layout->createNewChildElement (isInput ? "INPUTS" : "OUTPUTS");

        for (int i = 0; i < processor.getBusCount (isInput); ++i)
        {
            const auto set = processor.getChannelLayoutOfBus (isInput, i);
            auto* bus = buses->createNewChildElement ("BUS");
            bus->setAttribute ("index", i);
            bus->setAttribute ("layout",
                               set.isDisabled() ? juce::String ("disabled") : set.getSpeakerArrangementAsString());
        }
    }

    return layout;
}

/** Reads one direction of a "LAYOUT" into `buses`, adding buses to the processor as the indices
    need and removing those above the highest index read. Indices outside 0..maxBusIndex are
    skipped: an always-accepting processor would otherwise be asked for buses without end. */
void readBusLayout (juce::AudioProcessor& processor, juce::Array<juce::AudioChannelSet>& buses,
                    const juce::XmlElement* direction, bool isInput)
{
    // Stays -1 when no bus is read, and the trimming loop at the end then asks the processor to
    // give up all its buses.
    int highest = -1;

    if (direction != nullptr)
    {
        for (auto* bus : direction->getChildWithTagNameIterator ("BUS"))
        {
            const auto index = bus->getIntAttribute ("index");

            if (index < 0 || index > PluginGraph::maxBusIndex)
                continue;

            // Without the flag a processor that refuses another bus would keep this loop running
            // for good. A refusal ends the reading of this direction; the buses read before it
            // stand.
            bool refused = false;
            while (processor.getBusCount (isInput) <= index && !refused)
                refused = !processor.addBus (isInput);

            if (refused)
                break;

            highest = std::max (highest, index);

            // Fills gaps with the layouts the processor has now: when the list holds 1 entry and
            // index 3 comes, entries 1, 2 and 3 are added, and only 3 is then set from the file.
            while (buses.size() <= index)
                buses.add (processor.getChannelLayoutOfBus (isInput, buses.size()));

            const auto text = bus->getStringAttribute ("layout");
            if (text.isNotEmpty())
                if (const auto set = PluginGraph::busLayoutFromText (text))
                    buses.getReference (index) = *set;
        }
    }

    // With a highest index of 1 the processor should end with two buses; the loop also stops as
    // soon as it refuses to remove one.
    while (processor.getBusCount (isInput) > highest + 1 && processor.removeBus (isInput))
        ;

    // Drops entries for buses just removed, so that the list is not longer than the processor's
    // own count.
    buses.resize (juce::jmin (buses.size(), processor.getBusCount (isInput)));
}

void restoreBusLayout (juce::AudioProcessor& processor, const juce::XmlElement& layoutXml)
{
    // Starts from the current layout, so whatever the file leaves out keeps its value. Both
    // directions are read before the layout is set once, because a processor may accept an input
    // layout only together with a matching output.
    auto layout = processor.getBusesLayout();
    readBusLayout (processor, layout.inputBuses, layoutXml.getChildByName ("INPUTS"), true);
    readBusLayout (processor, layout.outputBuses, layoutXml.getChildByName ("OUTPUTS"), false);
    processor.setBusesLayout (layout);
}
} // namespace

//==============================================================================
juce::File PluginGraph::defaultPluginFolder()
{
    return ProgramFolder::writableFile ("vst");
}

PluginGraph::PluginGraph (juce::AudioPluginFormatManager& formats, const juce::KnownPluginList& known,
                          const juce::File& folder, PluginWindowFactory* factory)
    : juce::FileBasedDocument (".efx", "*.efx", "Load a graph", "Save a graph"), formatManager (formats),
      knownPlugins (known), pluginFolder (folder), windowFactory (factory != nullptr ? factory : &noWindows)
{
    // The player and the listeners are set up before newDocument(), which already adds nodes to
    // `live`. No device runs yet, so the player takes the offer at once.
    recentFilesWithoutStore.setMaxNumberOfItems (recentFilesKept);
    live = std::make_unique<Graph>();
    // The player sets the device's configuration when audio starts.
    ChainPlayer::prepare (*live, player.getFormat());
    player.offer (live.get());
    live->addListener (this);
    live->addChangeListener (this);
    newDocument();
}

PluginGraph::~PluginGraph()
{
    // The order matters. Builds refer to this object and go first; the flag then turns any
    // rebuild() asked for by a closing window into nothing. The player owns no processor, so it
    // must let go of `live` before the members are destroyed; with no device running, offering
    // nullptr does that at once.
    stopTimer();
    building.reset();
    waiting.reset();
    windowsClosingForGood = true;
    closeAnyOpenPluginWindows();
    live->removeListener (this);
    live->removeChangeListener (this);
    jassert (!player.getFormat().running);
    player.offer (nullptr);
    collectHandedBack();
}

void PluginGraph::setWindowFactory (PluginWindowFactory* factory)
{
    // Windows made by the old factory go while it is still the current one. A null factory is
    // replaced by the one without windows, so `windowFactory` can be used without a check.
    closeAnyOpenPluginWindows();
    windowFactory = factory != nullptr ? factory : &noWindows;
}

void PluginGraph::listenAgainOnceSettled (bool unchanged)
{
    // After the graph's own change messages of the new document or load have been let by.
    juce::MessageManager::callAsync (
        [weak = juce::WeakReference<PluginGraph> (this), unchanged]
        {
            if (auto* document = weak.get())
            {
                // The flag is cleared before listening starts again. It was set by the steps that
                // made the new document, which call changed() themselves.
                if (unchanged)
                    document->setChangedFlag (false);
                document->listening = true;
            }
        });
}

void PluginGraph::newDocument()
{
    // Must come before clear(), whose change messages would otherwise mark the empty document as
    // changed. Clearing the file makes the title "Unnamed" again.
    listening = false;
    clear();
    setFile ({});

    // Made here rather than asynchronously, so that the graph's change messages of the new
    // document are queued before the one that starts listening again.
    InternalPluginFormat internalFormat;
    const auto& types = internalFormat.getAllTypes();
    for (const auto& [type, position] :
         {std::pair{types[0], juce::Point<double> (0.5, 0.05)}, std::pair{types[1], juce::Point<double> (0.5, 0.95)}})
    {
        juce::String error;
        auto instance =
            internalFormat.createInstanceFromDescription (type, live->getSampleRate(), live->getBlockSize(), error);
        pluginCreated (std::move (instance), error, position);
    }

    listenAgainOnceSettled (true);
}

void PluginGraph::addPlugin (const juce::PluginDescription& description, juce::Point<double> position)
{
    // The answer may come after the document is gone, hence the weak reference. If a load has
    // replaced the graph in the meantime, the plug-in goes into the new one, because
    // pluginCreated() uses `live` as it is then.
    formatManager.createPluginInstanceAsync (
        description, live->getSampleRate(), live->getBlockSize(),
        [weak = juce::WeakReference<PluginGraph> (this), position] (std::unique_ptr<juce::AudioPluginInstance> instance,
                                                                    const juce::String& error)
        {
            if (auto* document = weak.get())
                document->pluginCreated (std::move (instance), error, position);
        });
}

void PluginGraph::pluginCreated (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error,
                                 juce::Point<double> position)
{
    // Shared by the built-in nodes of a new document and by addPlugin(). The message box does not
    // block, and the graph stays as it was.
    if (instance == nullptr)
    {
        showMessageAsync (juce::MessageBoxIconType::WarningIcon, "Couldn't create plugin", error, "OK", nullptr, {});
        return;
    }

    // The graph takes ownership of the instance. When it refuses the node, the document is not
    // marked as changed.
    if (auto node = live->addNode (std::move (instance)))
    {
        node->properties.set ("x", clampedCoordinate (position.x));
        node->properties.set ("y", clampedCoordinate (position.y));
        changed();
    }
}

void PluginGraph::setNodePosition (NodeID nodeID, juce::Point<double> position)
{
    if (auto* node = live->getNodeForId (nodeID))
    {
        node->properties.set ("x", clampedCoordinate (position.x));
        node->properties.set ("y", clampedCoordinate (position.y));
    }
}

juce::Point<double> PluginGraph::getNodePosition (NodeID nodeID) const
{
    if (auto* node = live->getNodeForId (nodeID))
        return {(double)node->properties.getWithDefault ("x", 0.0), (double)node->properties.getWithDefault ("y", 0.0)};

    return {};
}

void PluginGraph::clear()
{
    // Windows go first, since they show processors that the next line destroys.
    closeAnyOpenPluginWindows();
    live->clear();
    changed();
}

//==============================================================================
juce::Component* PluginGraph::getOrCreateWindowFor (juce::AudioProcessorGraph::Node* node, PluginWindowKind kind)
{
    if (node == nullptr)
        return nullptr;

    // There is at most one window for a node and kind; asking again returns the open one.
    for (auto& open : activePluginWindows)
        if (open.node == node->nodeID && open.kind == kind)
            return open.window.get();

    auto* processor = node->getProcessor();

    // A built-in node without an editor has nothing of its own to show, so the audio settings open
    // instead. The null result tells the caller that no window was added to the list.
    if (processor != nullptr && isBuiltIn (*processor) && !processor->hasEditor())
    {
        windowFactory->showAudioSettings();
        return nullptr;
    }

    auto window = windowFactory->createWindow (*node, kind);
    if (window == nullptr)
        return nullptr;

    activePluginWindows.push_back ({node->nodeID, kind, std::move (window)});
    // The pointer stays valid when the vector grows, because the window itself lives behind a
    // unique_ptr.
    return activePluginWindows.back().window.get();
}

void PluginGraph::closeAnyOpenPluginWindows()
{
    // Windows go before their processors do; a window may still reach its node while closing.
    auto closing = std::move (activePluginWindows);
    // A moved-from vector is not promised to be empty. Clearing it makes sure that a window
    // calling closeWindow() while it is destroyed finds nothing in the list.
    activePluginWindows.clear();
    closing.clear();
}

bool PluginGraph::closeWindow (const juce::Component* window)
{
    for (auto it = activePluginWindows.begin(); it != activePluginWindows.end(); ++it)
    {
        if (it->window.get() != window)
            continue;

        // Out of the list before it is deleted, so that nothing its destructor does finds it there.
        auto closing = std::move (it->window);
        activePluginWindows.erase (it);
        return true;
    }
    return false;
}

void PluginGraph::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Only the changed flag depends on `listening`; those who follow the graph are told of every
    // change, also during a load.
    if (listening)
        changed();
    graphChanges.sendChangeMessage();

    // Windows of removed nodes are gathered here and destroyed when the function returns.
    // Destroying them inside the loop could lead back into closeWindow() and invalidate the
    // iterator.
    std::vector<OpenWindow> vanished;
    for (auto it = activePluginWindows.begin(); it != activePluginWindows.end();)
    {
        if (live->getNodeForId (it->node) == nullptr)
        {
            vanished.push_back (std::move (*it));
            it = activePluginWindows.erase (it);
        }
        else
        {
            ++it;
        }
    }
}

//==============================================================================
std::unique_ptr<juce::XmlElement> PluginGraph::createXml() const
{
    // Serves both saving and rebuild(), so a rebuild restores what a saved file would hold.
    auto root = std::make_unique<juce::XmlElement> (EffectGraphFile::rootTag);

    for (auto* node : live->getNodes())
    {
        auto* plugin = dynamic_cast<juce::AudioPluginInstance*> (node->getProcessor());
        if (plugin == nullptr)
            continue;

        auto* filter = root->createNewChildElement ("FILTER");
        filter->setAttribute ("uid", (int)node->nodeID.uid);
        filter->setAttribute ("x", (double)node->properties.getWithDefault ("x", 0.0));
        filter->setAttribute ("y", (double)node->properties.getWithDefault ("y", 0.0));

        for (const auto kind : allPluginWindowKinds)
        {
            // A node that never had a window of this kind gets no attributes for it, which
            // addNode() in turn reads as no properties.
            if (!node->properties.contains (openKey (kind)))
                continue;

            filter->setAttribute (lastXKey (kind), (int)node->properties.getWithDefault (lastXKey (kind), 0));
            filter->setAttribute (lastYKey (kind), (int)node->properties.getWithDefault (lastYKey (kind), 0));
            filter->setAttribute (openKey (kind), (int)node->properties.getWithDefault (openKey (kind), 0));
        }

        // The parent element takes ownership of the released child.
        filter->addChildElement (createPluginXml (plugin->getPluginDescription()).release());

        juce::MemoryBlock state;
        plugin->getStateInformation (state);
        filter->createNewChildElement ("STATE")->addTextElement (state.toBase64Encoding());

        filter->addChildElement (createBusLayoutXml (*plugin).release());
    }

    for (const auto& c : live->getConnections())
    {
        // Connections refer to nodes by the "uid" written above, so those numbers must match for
        // the connection to be found on loading.
        auto* e = root->createNewChildElement ("CONNECTION");
        e->setAttribute ("srcFilter", (int)c.source.nodeID.uid);
        e->setAttribute ("srcChannel", c.source.channelIndex);
        e->setAttribute ("dstFilter", (int)c.destination.nodeID.uid);
        e->setAttribute ("dstChannel", c.destination.channelIndex);
    }

    return root;
}

/** A new graph made from a "FILTERGRAPH" element one step at a time: first the empty graph,
    prepared for the player's format, then two steps a node (made with its state, then prepared
    as it goes in), then the connections. The first failure ends it. */
class PluginGraph::Build
{
public:
    Build (PluginGraph& ownerGiven, std::unique_ptr<juce::XmlElement> rootGiven, LoadOutcome early,
           const juce::File& fileGiven, std::function<void (const LoadOutcome&)> doneGiven)
        : owner (ownerGiven), root (std::move (rootGiven)), outcome (std::move (early)), file (fileGiven),
          done (std::move (doneGiven))
    {
    }

    /** Does the next step; false once there is nothing left to do (see `outcome`). */
    bool step()
    {
        // A file that could not be read arrives here with its failure already set and no root. The
        // first step then ends the build, and finishBuild() reports it like any other failure.
        if (!outcome.loaded())
            return false;

        if (graph == nullptr)
            return begin();

        if (next < filters.size())
        {
            // Two steps a node: made (and its state restored), then prepared into the graph.
            const auto started = juce::Time::getMillisecondCounterHiRes();
            // `made` tells which half of the node is due, and `next` moves on only with the second
            // half. A file with 3 nodes takes 8 calls: one to begin, six for the nodes and one to
            // connect, which returns false.
            if (made == nullptr)
                makeNode (*filters[next]);
            else
                addNode (*filters[next++]);
            spentMilliseconds += juce::Time::getMillisecondCounterHiRes() - started;

            // Only the time spent in the node steps counts, not the waiting between timer ticks.
            // The check follows the step, so a single slow plug-in can exceed the budget before
            // the build ends. With `next` at 2 and a node made, the text speaks of 3 nodes.
            if (outcome.loaded() && spentMilliseconds > owner.loadBudgetMilliseconds)
                fail (LoadFailure::tooLarge, juce::String (juce::roundToInt (spentMilliseconds)) + " ms for " +
                                                 juce::String ((int)next + (made != nullptr ? 1 : 0)) + " of " +
                                                 juce::String ((int)filters.size()) + " nodes");
            return outcome.loaded();
        }

        connect();
        return false;
    }

    PluginGraph& owner;
    std::unique_ptr<juce::XmlElement> root;
    LoadOutcome outcome;
    const juce::File file;
    std::function<void (const LoadOutcome&)> done;
    ChainPlayer::Format format;
    std::unique_ptr<Graph> graph;
    std::vector<std::pair<NodeID, PluginWindowKind>> windowsToOpen;

private:
    void fail (LoadFailure failure, const juce::String& detail) { outcome = {failure, detail}; }

    bool begin()
    {
        // These pointers lead into `root`, which the build therefore keeps until it is destroyed.
        for (auto* filter : root->getChildWithTagNameIterator ("FILTER"))
            filters.push_back (filter);

        // Counted before anything is made: a file of thousands of nodes costs nothing.
        if ((int)filters.size() > maxFilters)
        {
            fail (LoadFailure::tooLarge, juce::String ((int)filters.size()) + " nodes");
            return false;
        }

        // Remembered so that finishBuild() can tell whether the device has changed since the nodes
        // were prepared.
        format = owner.player.getFormat();
        graph = std::make_unique<Graph>();
        // Prepared while empty, so that each node is prepared as it goes in, one per step.
        ChainPlayer::prepare (*graph, format);
        return true;
    }

    void makeNode (const juce::XmlElement& filter)
    {
        // The first child that reads as a plug-in description counts, wherever it stands among the
        // node's other elements.
        std::optional<juce::PluginDescription> stored;
        for (auto* child : filter.getChildIterator())
            if ((stored = readPluginXml (*child)))
                break;

        if (!stored)
            return fail (LoadFailure::unreadableFile, "a node names no plug-in");

        // From here on only the resolved description is used, so the path in the file never
        // reaches the format manager unchecked. The stored one serves for the failure text.
        const auto description = resolveNodeDescription (*stored, owner.pluginFolder, owner.knownPlugins);
        if (!description)
            return fail (LoadFailure::pluginRefused, stored->name + " (" + stored->fileOrIdentifier + ")");

        juce::String error;
        auto instance =
            owner.formatManager.createPluginInstance (*description, format.sampleRate, format.blockSize, error);
        if (instance == nullptr)
        {
            // Tells a file that is not there from one that would not start. An identifier that is
            // no absolute path, such as a URI, counts as failed and not as missing.
            const auto path = description->fileOrIdentifier;
            const bool absent = juce::File::isAbsolutePath (path) && !juce::File (path).exists();
            return fail (absent ? LoadFailure::pluginMissing : LoadFailure::pluginFailed,
                         description->name + " (" + path + ")" + (error.isNotEmpty() ? ": " + error : juce::String()));
        }

        // The buses come before the state, so that the plug-in restores its state with the
        // channels it will have. State text that cannot be decoded is passed over, and the node
        // keeps the state it was created with.
        if (auto* layout = filter.getChildByName ("LAYOUT"))
            restoreBusLayout (*instance, *layout);

        if (auto* state = filter.getChildByName ("STATE"))
            if (const auto block = decodeBoundedBase64 (state->getAllSubText()))
                instance->setStateInformation (block->getData(), (int)block->getSize());

        made = std::move (instance);
    }

    void addNode (const juce::XmlElement& filter)
    {
        // IDs from the file are kept when plausible; anything else gets a new one, so that later
        // nodes' IDs never wrap. A taken ID makes the graph refuse the node.
        const auto fileId = filter.getStringAttribute ("uid").getLargeIntValue();
        const bool keepsId = fileId >= 1 && fileId <= (juce::int64)maxFileNodeId;
        const auto requestedId = keepsId ? NodeID ((juce::uint32)fileId) : NodeID();

        // Taken now because the move below empties `made`, and the failure text still needs the
        // name. The emptied pointer also makes the next step create the next node.
        const auto name = made->getName();
        // Prepared here, as it goes into the prepared graph.
        auto node = graph->addNode (std::move (made), requestedId, Graph::UpdateKind::sync);
        if (node == nullptr)
            return fail (LoadFailure::pluginFailed, name + ": node " + juce::String (fileId) + " twice");

        // Only IDs kept from the file are listed. A node that got a new ID cannot be meant by a
        // connection in the file, even if the numbers happen to agree.
        if (keepsId)
            acceptedIds.push_back ((juce::uint32)fileId);

        node->properties.set ("x", clampedCoordinate (filter.getDoubleAttribute ("x")));
        node->properties.set ("y", clampedCoordinate (filter.getDoubleAttribute ("y")));

        for (const auto kind : allPluginWindowKinds)
        {
            if (!filter.hasAttribute (openKey (kind)))
                continue;

            node->properties.set (lastXKey (kind), filter.getIntAttribute (lastXKey (kind)));
            node->properties.set (lastYKey (kind), filter.getIntAttribute (lastYKey (kind)));
            node->properties.set (openKey (kind), filter.getIntAttribute (openKey (kind)));

            // Only noted here; adopt() opens the windows once the graph is the live one.
            if (filter.getIntAttribute (openKey (kind)) != 0)
                windowsToOpen.push_back ({node->nodeID, kind});
        }
    }

    void connect()
    {
        // The range is tested on the 64-bit value before it is narrowed, so an oversized number
        // cannot pass for a node that exists. The plain integer reads further down rely on this
        // test.
        const auto accepted = [&] (const juce::XmlElement& e, const char* attribute)
        {
            const auto id = e.getStringAttribute (attribute).getLargeIntValue();
            return id >= 1 && id <= (juce::int64)maxFileNodeId &&
                   std::find (acceptedIds.begin(), acceptedIds.end(), (juce::uint32)id) != acceptedIds.end();
        };

        int connections = 0;

        for (auto* c : root->getChildWithTagNameIterator ("CONNECTION"))
        {
            // Counts every element, also those skipped below. What lies beyond the limit is
            // ignored, and the load still succeeds.
            if (++connections > maxConnections)
                break;

            if (!accepted (*c, "srcFilter") || !accepted (*c, "dstFilter"))
                continue;

            graph->addConnection (
                {{NodeID ((juce::uint32)c->getIntAttribute ("srcFilter")), c->getIntAttribute ("srcChannel")},
                 {NodeID ((juce::uint32)c->getIntAttribute ("dstFilter")), c->getIntAttribute ("dstChannel")}},
                deferred);
        }

        // The one rebuild of the rendering for everything added above.
        graph->removeIllegalConnections (Graph::UpdateKind::sync);
    }

    std::vector<const juce::XmlElement*> filters;
    size_t next = 0;
    std::unique_ptr<juce::AudioPluginInstance> made; // the next node, made but not yet in the graph
    std::vector<juce::uint32> acceptedIds;
    double spentMilliseconds = 0.0;
};

LoadOutcome PluginGraph::restoreFromXml (const juce::XmlElement& root)
{
    // Runs every step in one go, so the caller waits for the whole build. The element is copied
    // because a build owns its tree. `live` is not touched before adopt(), so a failure leaves the
    // current graph playing.
    Build build (*this, std::make_unique<juce::XmlElement> (root), {}, {}, {});
    while (build.step())
        ;

    if (!build.outcome.loaded())
    {
        juce::Logger::writeToLog ("ZEL Audio: effect graph not loaded, the previous one plays on: " +
                                  loadFailureText (build.outcome));
        return build.outcome;
    }

    adopt (std::move (build.graph), build.windowsToOpen);
    return {};
}

namespace
{
struct GraphFile
{
    std::unique_ptr<juce::XmlElement> root;
    LoadOutcome outcome;
};

/** The file's graph element, or why there is none. */
GraphFile readGraphFile (const juce::File& file)
{
    GraphFile result;
    // The size limit applies while reading, before anything is deciphered. Either `root` is set,
    // or `outcome` holds the reason why it is not.
    const auto contents = RegularFile::read (file, EffectGraphFile::maxFileBytes);
    if (contents.status != RegularFile::Status::read)
    {
        result.outcome = {LoadFailure::unreadableFile, EffectGraphFile::readError};
        return result;
    }

    auto decoded = EffectGraphFile::decode (contents.bytes.getData(), contents.bytes.getSize());
    if (decoded.result.failed())
        result.outcome = {LoadFailure::unreadableFile, decoded.result.getErrorMessage()};
    else
        result.root = std::move (decoded.root);
    return result;
}
} // namespace

juce::String PluginGraph::loadFailureText (const LoadOutcome& outcome)
{
    switch (outcome.failure)
    {
    case LoadFailure::none:
        return "loaded";
    case LoadFailure::unreadableFile:
        // The detail is already the full message for this case and needs no prefix.
        return outcome.detail;
    case LoadFailure::pluginMissing:
        return "plug-in missing: " + outcome.detail;
    case LoadFailure::pluginRefused:
        return "plug-in refused: " + outcome.detail;
    case LoadFailure::pluginFailed:
        return "plug-in failed: " + outcome.detail;
    case LoadFailure::tooLarge:
        return "too large to load: " + outcome.detail;
    }
    return outcome.detail;
}

juce::String PluginGraph::getDocumentTitle()
{
    if (!getFile().existsAsFile())
        return "Unnamed";

    return getFile().getFileNameWithoutExtension();
}

juce::Result PluginGraph::loadDocument (const juce::File& file)
{
    auto [root, outcome] = readGraphFile (file);
    // Without a root the outcome already holds the read failure, which is passed on as it is.
    if (root != nullptr)
        outcome = restoreFromXml (*root);
    return outcome.loaded() ? juce::Result::ok() : juce::Result::fail (loadFailureText (outcome));
}

void PluginGraph::loadInSlices (const juce::File& file, std::function<void (const LoadOutcome&)> done)
{
    // The file is read and deciphered right here; only making the nodes is spread over timer
    // ticks. A build already under way is finished first, and this one waits for it.
    auto [root, outcome] = readGraphFile (file);
    waiting = std::make_unique<Build> (*this, std::move (root), std::move (outcome), file, std::move (done));
    startTimer (1);
}

void PluginGraph::rebuild()
{
    // A window closed by adopt() or the destructor shows a graph that is on its way out, so a
    // rebuild asked for at that moment is dropped.
    if (windowsClosingForGood)
        return;
    // Takes a picture of the graph as it is now. The empty file tells finishBuild() to leave the
    // document's file and changed flag alone.
    waiting = std::make_unique<Build> (*this, createXml(), LoadOutcome{}, juce::File(), nullptr);
    startTimer (1);
}

void PluginGraph::timerCallback()
{
    // Each tick collects retired graphs and does at most one step of one build, so the message
    // thread can handle other events between steps.
    collectHandedBack();

    if (building == nullptr && waiting != nullptr)
        building = std::move (waiting);

    if (building != nullptr && !building->step())
        finishBuild();

    if (building == nullptr && waiting == nullptr)
    {
        // With no build left, the timer runs on slowly while the player still holds an old graph,
        // and stops once `retiring` is empty. Comparing the interval avoids restarting the timer
        // on every tick.
        if (retiring.empty())
            stopTimer();
        else if (getTimerInterval() != 20)
            startTimer (20); // for the player's hand-back only
    }
}

void PluginGraph::finishBuild()
{
    // Moved out first, so that `building` is already empty when the callback at the end runs and
    // perhaps asks for another load.
    auto finished = std::move (building);

    // A device start during the build changed the format: prepared again, at once.
    if (finished->outcome.loaded() && !finished->format.samePreparation (player.getFormat()))
        ChainPlayer::prepare (*finished->graph, player.getFormat());

    if (finished->outcome.loaded())
    {
        adopt (std::move (finished->graph), finished->windowsToOpen);
        if (finished->file != juce::File())
        {
            // Comes after adopt(), which marks the document as changed; a graph fresh from its
            // file has nothing to save.
            setFile (finished->file);
            setChangedFlag (false);
        }
    }
    else
    {
        juce::Logger::writeToLog ("ZEL Audio: effect graph " + finished->file.getFileName().quoted() +
                                  " not loaded, the previous one plays on: " + loadFailureText (finished->outcome));
    }

    // Called last and for failures too, when the document is already in its final state.
    if (finished->done)
        finished->done (finished->outcome);
}

void PluginGraph::adopt (std::unique_ptr<Graph> built,
                         const std::vector<std::pair<NodeID, PluginWindowKind>>& windowsToOpen)
{
    // The windows show nodes of the graph that goes; what they changed is in the new one.
    windowsClosingForGood = true;
    closeAnyOpenPluginWindows();
    windowsClosingForGood = false;

    // The old graph must not report to this object any more, as its changes no longer concern the
    // document.
    live->removeListener (this);
    live->removeChangeListener (this);
    listening = false;
    // The audio thread may still play the old graph through the crossfade, so it is kept alive
    // here until the player hands it back.
    retiring.push_back (std::exchange (live, std::move (built)));
    live->addListener (this);
    live->addChangeListener (this);

    player.offer (live.get());
    // When no device runs, the offer has already handed the old graph back, and it is destroyed
    // here. Otherwise the timer keeps asking; if one is running for a build, it collects as well.
    collectHandedBack();
    if (!retiring.empty() && !isTimerRunning())
        startTimer (20);

    int opened = 0;
    for (const auto& [id, kind] : windowsToOpen)
    {
        // Counts only windows that did open; a node that gives none does not use up the limit.
        if (opened >= maxWindowsOpenedByLoad)
            break;
        if (auto* window = getOrCreateWindowFor (live->getNodeForId (id), kind))
        {
            window->toFront (true);
            ++opened;
        }
    }

    changed();
    graphChanges.sendChangeMessage();
    listenAgainOnceSettled (false);
}

void PluginGraph::collectHandedBack()
{
    // Matches by address, so a processor that is not in `retiring`, such as `live` on shutdown, is
    // not destroyed here.
    for (auto* processor : player.takeHandedBack())
        std::erase_if (retiring, [processor] (const auto& g) { return g.get() == processor; });
}

juce::Result PluginGraph::saveDocument (const juce::File& file)
{
    const auto bytes = EffectGraphFile::encode (*createXml());

    // The folder is made first, because the new contents cannot be written into one that does not
    // exist.
    if (file.getFullPathName().isNotEmpty() && !file.isDirectory())
        file.getParentDirectory().createDirectory();

    return replaceFileAtomically (file, bytes);
}

juce::File PluginGraph::getLastDocumentOpened()
{
    if (auto* settings = SettingsStore::userSettings())
    {
        // The newest file comes first in the list. Without a settings store, the list kept in
        // memory answers instead.
        const auto files = SettingsReadings::recentGraphFiles (*settings);
        return files.isEmpty() ? juce::File() : juce::File (files[0]);
    }

    return recentFilesWithoutStore.getFile (0);
}

void PluginGraph::setLastDocumentOpened (const juce::File& file)
{
    if (auto* settings = SettingsStore::userSettings())
    {
        // The stored list is read again each time, so entries written by others are kept. Adding a
        // file that is already there moves it to the front, and the oldest drops out beyond the
        // limit.
        juce::RecentlyOpenedFilesList recent;
        recent.setMaxNumberOfItems (recentFilesKept);
        recent.restoreFromString (SettingsReadings::recentGraphFiles (*settings).joinIntoString ("\n"));
        recent.addFile (file);
        settings->setValue (SettingsKeys::recentGraphFiles, recent.toString());
        return;
    }

    recentFilesWithoutStore.addFile (file);
}

std::optional<juce::AudioChannelSet> PluginGraph::busLayoutFromText (const juce::String& text)
{
    const auto tokens = juce::StringArray::fromTokens (text, true);

    // Every token is checked before the framework parses the text, and one bad token refuses the
    // whole layout. "disabled" is accepted only when it stands alone.
    for (const auto& token : tokens)
    {
        if (token == "disabled" && tokens.size() == 1)
            continue;

        // The framework reads any token that starts with a digit as a discrete channel number.
        if (juce::CharacterFunctions::isDigit (token[0]))
        {
            // "12" passes if it is within the channel limit, while "0", "007" and "3x" are
            // refused. The length is tested before the value, so a long row of digits is never
            // converted.
            if (!token.containsOnly ("0123456789") || token.length() > 2 || token.getIntValue() < 1 ||
                token.getIntValue() > maxDiscreteChannel)
                return std::nullopt;
            continue;
        }

        if (juce::AudioChannelSet::getChannelTypeFromAbbreviation (token) == juce::AudioChannelSet::unknown)
            return std::nullopt;
    }

    return juce::AudioChannelSet::fromAbbreviatedString (text);
}

bool PluginGraph::shouldAutoScale (const juce::PluginDescription& description, const juce::String& autoScalePluginsText,
                                   bool autoScalePluginWindows)
{
    // Matches both "VST" and "VST3"; other formats are never scaled, whatever the settings say.
    if (!description.pluginFormatName.contains ("VST"))
        return false;

    // A choice made for this one plug-in wins over the general setting, which is used only when
    // the text holds none.
    switch (SettingsReadings::autoScaleChoice (autoScalePluginsText, description.createIdentifierString()))
    {
    case SettingsReadings::AutoScale::scaled:
        return true;
    case SettingsReadings::AutoScale::notScaled:
        return false;
    case SettingsReadings::AutoScale::useDefault:
        break;
    }

    return autoScalePluginWindows;
}
} // namespace zel
