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
constexpr auto deferred = Graph::UpdateKind::async;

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
    if (std::isnan (value))
        return 0.5;
    return juce::jlimit (0.0, 1.0, value);
}

bool isBuiltIn (juce::AudioProcessor& processor)
{
    auto* plugin = dynamic_cast<juce::AudioPluginInstance*> (&processor);
    return plugin != nullptr && plugin->getPluginDescription().pluginFormatName == "Internal";
}

std::unique_ptr<juce::XmlElement> createBusLayoutXml (juce::AudioProcessor& processor)
{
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
    int highest = -1;

    if (direction != nullptr)
    {
        for (auto* bus : direction->getChildWithTagNameIterator ("BUS"))
        {
            const auto index = bus->getIntAttribute ("index");

            if (index < 0 || index > PluginGraph::maxBusIndex)
                continue;

            bool refused = false;
            while (processor.getBusCount (isInput) <= index && !refused)
                refused = !processor.addBus (isInput);

            if (refused)
                break;

            highest = std::max (highest, index);

            while (buses.size() <= index)
                buses.add (processor.getChannelLayoutOfBus (isInput, buses.size()));

            const auto text = bus->getStringAttribute ("layout");
            if (text.isNotEmpty())
                if (const auto set = PluginGraph::busLayoutFromText (text))
                    buses.getReference (index) = *set;
        }
    }

    while (processor.getBusCount (isInput) > highest + 1 && processor.removeBus (isInput))
        ;

    buses.resize (juce::jmin (buses.size(), processor.getBusCount (isInput)));
}

void restoreBusLayout (juce::AudioProcessor& processor, const juce::XmlElement& layoutXml)
{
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
    recentFilesWithoutStore.setMaxNumberOfItems (recentFilesKept);
    // The player sets the device's configuration when audio starts.
    graph.setPlayConfigDetails (2, 2, 44100.0, 441);
    newDocument();
    graph.addListener (this);
}

PluginGraph::~PluginGraph()
{
    graph.removeListener (this);
    graph.removeChangeListener (this);
    closeAnyOpenPluginWindows();
}

void PluginGraph::setWindowFactory (PluginWindowFactory* factory)
{
    closeAnyOpenPluginWindows();
    windowFactory = factory != nullptr ? factory : &noWindows;
}

void PluginGraph::listenAgainOnceSettled()
{
    // After the graph's own change messages of the load have been delivered to nobody.
    juce::MessageManager::callAsync (
        [weak = juce::WeakReference<PluginGraph> (this)]
        {
            if (auto* document = weak.get())
            {
                document->setChangedFlag (false);
                document->graph.addChangeListener (document);
            }
        });
}

void PluginGraph::newDocument()
{
    clear();
    setFile ({});
    graph.removeChangeListener (this);

    InternalPluginFormat internalFormat;
    const auto& types = internalFormat.getAllTypes();
    addPlugin (types[0], {0.5, 0.05});
    addPlugin (types[1], {0.5, 0.95});

    listenAgainOnceSettled();
}

void PluginGraph::addPlugin (const juce::PluginDescription& description, juce::Point<double> position)
{
    formatManager.createPluginInstanceAsync (
        description, graph.getSampleRate(), graph.getBlockSize(),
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
    if (instance == nullptr)
    {
        showMessageAsync (juce::MessageBoxIconType::WarningIcon, "Couldn't create plugin", error, "OK", nullptr, {});
        return;
    }

    if (auto node = graph.addNode (std::move (instance)))
    {
        node->properties.set ("x", clampedCoordinate (position.x));
        node->properties.set ("y", clampedCoordinate (position.y));
        changed();
    }
}

void PluginGraph::setNodePosition (NodeID nodeID, juce::Point<double> position)
{
    if (auto* node = graph.getNodeForId (nodeID))
    {
        node->properties.set ("x", clampedCoordinate (position.x));
        node->properties.set ("y", clampedCoordinate (position.y));
    }
}

juce::Point<double> PluginGraph::getNodePosition (NodeID nodeID) const
{
    if (auto* node = graph.getNodeForId (nodeID))
        return {(double)node->properties.getWithDefault ("x", 0.0), (double)node->properties.getWithDefault ("y", 0.0)};

    return {};
}

void PluginGraph::clear()
{
    closeAnyOpenPluginWindows();
    graph.clear();
    changed();
}

//==============================================================================
juce::Component* PluginGraph::getOrCreateWindowFor (juce::AudioProcessorGraph::Node* node, PluginWindowKind kind)
{
    if (node == nullptr)
        return nullptr;

    for (auto& open : activePluginWindows)
        if (open.node == node->nodeID && open.kind == kind)
            return open.window.get();

    auto* processor = node->getProcessor();

    if (processor != nullptr && isBuiltIn (*processor) && !processor->hasEditor())
    {
        windowFactory->showAudioSettings();
        return nullptr;
    }

    auto window = windowFactory->createWindow (*node, kind);
    if (window == nullptr)
        return nullptr;

    activePluginWindows.push_back ({node->nodeID, kind, std::move (window)});
    return activePluginWindows.back().window.get();
}

void PluginGraph::closeAnyOpenPluginWindows()
{
    // Windows go before their processors do; a window may still reach its node while closing.
    auto closing = std::move (activePluginWindows);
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
    changed();

    std::vector<OpenWindow> vanished;
    for (auto it = activePluginWindows.begin(); it != activePluginWindows.end();)
    {
        if (graph.getNodeForId (it->node) == nullptr)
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
    auto root = std::make_unique<juce::XmlElement> (EffectGraphFile::rootTag);

    for (auto* node : graph.getNodes())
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
            if (!node->properties.contains (openKey (kind)))
                continue;

            filter->setAttribute (lastXKey (kind), (int)node->properties.getWithDefault (lastXKey (kind), 0));
            filter->setAttribute (lastYKey (kind), (int)node->properties.getWithDefault (lastYKey (kind), 0));
            filter->setAttribute (openKey (kind), (int)node->properties.getWithDefault (openKey (kind), 0));
        }

        filter->addChildElement (createPluginXml (plugin->getPluginDescription()).release());

        juce::MemoryBlock state;
        plugin->getStateInformation (state);
        filter->createNewChildElement ("STATE")->addTextElement (state.toBase64Encoding());

        filter->addChildElement (createBusLayoutXml (*plugin).release());
    }

    for (const auto& c : graph.getConnections())
    {
        auto* e = root->createNewChildElement ("CONNECTION");
        e->setAttribute ("srcFilter", (int)c.source.nodeID.uid);
        e->setAttribute ("srcChannel", c.source.channelIndex);
        e->setAttribute ("dstFilter", (int)c.destination.nodeID.uid);
        e->setAttribute ("dstChannel", c.destination.channelIndex);
    }

    return root;
}

void PluginGraph::createNodeFromXml (const juce::XmlElement& filter, std::vector<juce::uint32>& acceptedIds)
{
    std::optional<juce::PluginDescription> stored;
    for (auto* child : filter.getChildIterator())
        if ((stored = readPluginXml (*child)))
            break;

    if (!stored)
        return;

    const auto description = resolveNodeDescription (*stored, pluginFolder, knownPlugins);
    if (!description)
        return;

    juce::String error;
    auto instance =
        formatManager.createPluginInstance (*description, graph.getSampleRate(), graph.getBlockSize(), error);
    if (instance == nullptr)
        return;

    if (auto* layout = filter.getChildByName ("LAYOUT"))
        restoreBusLayout (*instance, *layout);

    // IDs from the file are kept when plausible; anything else gets a new one, so that later
    // nodes' IDs never wrap. A taken ID makes the graph refuse the node.
    const auto fileId = filter.getStringAttribute ("uid").getLargeIntValue();
    const bool keepsId = fileId >= 1 && fileId <= (juce::int64)maxFileNodeId;
    const auto requestedId = keepsId ? NodeID ((juce::uint32)fileId) : NodeID();

    auto* processor = instance.get();
    auto node = graph.addNode (std::move (instance), requestedId, deferred);
    if (node == nullptr)
        return;

    if (keepsId)
        acceptedIds.push_back ((juce::uint32)fileId);

    if (auto* state = filter.getChildByName ("STATE"))
        if (const auto block = decodeBoundedBase64 (state->getAllSubText()))
            processor->setStateInformation (block->getData(), (int)block->getSize());

    // A playing graph prepares only nodes whose IDs it has not prepared before, and a file's
    // IDs are those of the graph it replaces: a node would play unprepared. Prepared here at
    // the graph's settings it is ready either way (the graph prepares every node again when
    // playing starts anew).
    processor->setRateAndBufferSizeDetails (graph.getSampleRate(), graph.getBlockSize());
    processor->prepareToPlay (graph.getSampleRate(), graph.getBlockSize());

    node->properties.set ("x", clampedCoordinate (filter.getDoubleAttribute ("x")));
    node->properties.set ("y", clampedCoordinate (filter.getDoubleAttribute ("y")));

    for (const auto kind : allPluginWindowKinds)
    {
        if (!filter.hasAttribute (openKey (kind)))
            continue;

        node->properties.set (lastXKey (kind), filter.getIntAttribute (lastXKey (kind)));
        node->properties.set (lastYKey (kind), filter.getIntAttribute (lastYKey (kind)));
        node->properties.set (openKey (kind), filter.getIntAttribute (openKey (kind)));

        if (filter.getIntAttribute (openKey (kind)) != 0)
            if (auto* window = getOrCreateWindowFor (node.get(), kind))
                window->toFront (true);
    }
}

void PluginGraph::restoreFromXml (const juce::XmlElement& root)
{
    clear();

    std::vector<juce::uint32> acceptedIds;
    int filters = 0;

    for (auto* filter : root.getChildWithTagNameIterator ("FILTER"))
    {
        if (++filters > maxFilters)
            break;

        createNodeFromXml (*filter, acceptedIds);
        changed();
    }

    const auto accepted = [&] (const juce::XmlElement& e, const char* attribute)
    {
        const auto id = e.getStringAttribute (attribute).getLargeIntValue();
        return std::find (acceptedIds.begin(), acceptedIds.end(), (juce::uint32)id) != acceptedIds.end() && id >= 1 &&
               id <= (juce::int64)maxFileNodeId;
    };

    int connections = 0;

    for (auto* c : root.getChildWithTagNameIterator ("CONNECTION"))
    {
        if (++connections > maxConnections)
            break;

        if (!accepted (*c, "srcFilter") || !accepted (*c, "dstFilter"))
            continue;

        graph.addConnection (
            {{NodeID ((juce::uint32)c->getIntAttribute ("srcFilter")), c->getIntAttribute ("srcChannel")},
             {NodeID ((juce::uint32)c->getIntAttribute ("dstFilter")), c->getIntAttribute ("dstChannel")}},
            deferred);
    }

    // The one rebuild of the rendering for everything added above.
    graph.removeIllegalConnections (Graph::UpdateKind::sync);
}

//==============================================================================
juce::String PluginGraph::getDocumentTitle()
{
    if (!getFile().existsAsFile())
        return "Unnamed";

    return getFile().getFileNameWithoutExtension();
}

juce::Result PluginGraph::loadDocument (const juce::File& file)
{
    const auto contents = RegularFile::read (file, EffectGraphFile::maxFileBytes);
    if (contents.status != RegularFile::Status::read)
        return juce::Result::fail (EffectGraphFile::readError);

    const auto decoded = EffectGraphFile::decode (contents.bytes.getData(), contents.bytes.getSize());
    if (decoded.result.failed())
        return decoded.result;

    graph.removeChangeListener (this);
    restoreFromXml (*decoded.root);
    listenAgainOnceSettled();
    return juce::Result::ok();
}

juce::Result PluginGraph::saveDocument (const juce::File& file)
{
    const auto bytes = EffectGraphFile::encode (*createXml());

    if (file.getFullPathName().isNotEmpty() && !file.isDirectory())
        file.getParentDirectory().createDirectory();

    return replaceFileAtomically (file, bytes);
}

juce::File PluginGraph::getLastDocumentOpened()
{
    if (auto* settings = SettingsStore::userSettings())
    {
        const auto files = SettingsReadings::recentGraphFiles (*settings);
        return files.isEmpty() ? juce::File() : juce::File (files[0]);
    }

    return recentFilesWithoutStore.getFile (0);
}

void PluginGraph::setLastDocumentOpened (const juce::File& file)
{
    if (auto* settings = SettingsStore::userSettings())
    {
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

    for (const auto& token : tokens)
    {
        if (token == "disabled" && tokens.size() == 1)
            continue;

        // The framework reads any token that starts with a digit as a discrete channel number.
        if (juce::CharacterFunctions::isDigit (token[0]))
        {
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
    if (!description.pluginFormatName.contains ("VST"))
        return false;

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
