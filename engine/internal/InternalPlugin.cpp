/*
 * Presents an ordinary processor as a plug-in instance by copying its bus layout and passing calls
 * on to it. The constructor matches buses and latency, then starts listening, so later latency
 * changes reach the wrapper and, through it, the wrapper's own listeners. The inner processor is
 * set once, owned here and used by nearly every method without a null check.
 */
#include "InternalPlugin.h"

#include "NameHash.h"

namespace zel
{

// The inner processor is set in the initialiser list because the bus changes in the body already
// call back into numBusesChanged() and its siblings, which use it.
InternalPlugin::InternalPlugin (std::unique_ptr<juce::AudioProcessor> innerProcessor)
    : inner (std::move (innerProcessor))
{
    jassert (inner != nullptr);

    for (const auto isInput : {true, false})
    {
        // The bus counts must match before setBusesLayout(), which refuses a layout with other
        // counts. At most one of the two loops runs per direction. Both rely on canAddBus() and
        // canRemoveBus() answering true, since a refused change would leave the count as it was
        // and the loop would not end.
        while (getBusCount (isInput) < inner->getBusCount (isInput))
            addBus (isInput);
        while (getBusCount (isInput) > inner->getBusCount (isInput))
            removeBus (isInput);
    }
    setBusesLayout (inner->getBusesLayout());
    // The listener reports only later changes, so the present latency is copied by hand.
    setLatencySamples (inner->getLatencySamples());
    inner->addListener (this);
}

InternalPlugin::~InternalPlugin()
{
    // The inner processor is still alive here, as members are destroyed after the destructor's
    // body.
    inner->removeListener (this);
}

void InternalPlugin::audioProcessorChanged (juce::AudioProcessor*,
                                            const juce::AudioProcessorListener::ChangeDetails& details)
{
    // Other kinds of change, such as a new program, are not passed on.
    if (details.latencyChanged)
        setLatencySamples (inner->getLatencySamples());
}

void InternalPlugin::fillInPluginDescription (juce::PluginDescription& d) const
{
    const auto inputs = inner->getTotalNumInputChannels();
    d.name = inner->getName();
    d.descriptiveName = d.name;
    d.pluginFormatName = "Internal";
    // One input channel is enough for "Effect", even if the processor also accepts MIDI. Without
    // inputs, MIDI decides between "Synth" and "Generator", and only the "Synth" case sets
    // isInstrument below.
    d.category = inputs > 0 ? "Effect" : (inner->acceptsMidi() ? "Synth" : "Generator");
    d.manufacturerName = "JUCE";
    d.version = "1.0.0";
    d.fileOrIdentifier = d.name;
    // The identifier depends on the name alone, so renaming a processor also changes its
    // identifier.
    d.uniqueId = d.deprecatedUid = hashPluginName (d.name);
    d.isInstrument = inputs == 0 && inner->acceptsMidi();
    d.numInputChannels = inputs;
    d.numOutputChannels = inner->getTotalNumOutputChannels();
}

const juce::String InternalPlugin::getName() const
{
    return inner->getName();
}
juce::StringArray InternalPlugin::getAlternateDisplayNames() const
{
    return inner->getAlternateDisplayNames();
}
double InternalPlugin::getTailLengthSeconds() const
{
    return inner->getTailLengthSeconds();
}
bool InternalPlugin::acceptsMidi() const
{
    return inner->acceptsMidi();
}
bool InternalPlugin::producesMidi() const
{
    return inner->producesMidi();
}
// The editor is built by the inner processor and refers to that one, not to this wrapper.
juce::AudioProcessorEditor* InternalPlugin::createEditor()
{
    return inner->createEditor();
}
bool InternalPlugin::hasEditor() const
{
    return inner->hasEditor();
}
int InternalPlugin::getNumPrograms()
{
    return inner->getNumPrograms();
}
int InternalPlugin::getCurrentProgram()
{
    return inner->getCurrentProgram();
}
void InternalPlugin::setCurrentProgram (int index)
{
    inner->setCurrentProgram (index);
}
const juce::String InternalPlugin::getProgramName (int index)
{
    return inner->getProgramName (index);
}
void InternalPlugin::changeProgramName (int index, const juce::String& name)
{
    inner->changeProgramName (index, name);
}
void InternalPlugin::getStateInformation (juce::MemoryBlock& block)
{
    inner->getStateInformation (block);
}
void InternalPlugin::setStateInformation (const void* data, int size)
{
    inner->setStateInformation (data, size);
}

// Forwarded explicitly because JUCE's default would save the whole state and skip the inner
// processor's own version of this method.
void InternalPlugin::getCurrentProgramStateInformation (juce::MemoryBlock& block)
{
    inner->getCurrentProgramStateInformation (block);
}

void InternalPlugin::setCurrentProgramStateInformation (const void* data, int size)
{
    inner->setCurrentProgramStateInformation (data, size);
}

void InternalPlugin::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // The host sets rate and block size on the wrapper only. The inner processor needs them before
    // its prepareToPlay(), which may call its own getSampleRate() or getBlockSize().
    inner->setRateAndBufferSizeDetails (sampleRate, maximumExpectedSamplesPerBlock);
    inner->prepareToPlay (sampleRate, maximumExpectedSamplesPerBlock);
    // Some processors, DenoisePlugin among them, know their latency only once prepared. If the
    // listener has already copied the value, this call changes nothing.
    setLatencySamples (inner->getLatencySamples());
}

void InternalPlugin::releaseResources()
{
    inner->releaseResources();
}
void InternalPlugin::memoryWarningReceived()
{
    inner->memoryWarningReceived();
}
void InternalPlugin::processBlock (juce::AudioBuffer<float>& b, juce::MidiBuffer& m)
{
    inner->processBlock (b, m);
}
void InternalPlugin::processBlock (juce::AudioBuffer<double>& b, juce::MidiBuffer& m)
{
    inner->processBlock (b, m);
}
void InternalPlugin::processBlockBypassed (juce::AudioBuffer<float>& b, juce::MidiBuffer& m)
{
    inner->processBlockBypassed (b, m);
}
void InternalPlugin::processBlockBypassed (juce::AudioBuffer<double>& b, juce::MidiBuffer& m)
{
    inner->processBlockBypassed (b, m);
}
bool InternalPlugin::supportsDoublePrecisionProcessing() const
{
    return inner->supportsDoublePrecisionProcessing();
}
bool InternalPlugin::supportsMPE() const
{
    return inner->supportsMPE();
}
bool InternalPlugin::isMidiEffect() const
{
    return inner->isMidiEffect();
}
void InternalPlugin::reset()
{
    inner->reset();
}
void InternalPlugin::setNonRealtime (bool isNonRealtime) noexcept
{
    inner->setNonRealtime (isNonRealtime);
}
void InternalPlugin::refreshParameterList()
{
    inner->refreshParameterList();
}
void InternalPlugin::numChannelsChanged()
{
    inner->numChannelsChanged();
}
void InternalPlugin::numBusesChanged()
{
    inner->numBusesChanged();
}
void InternalPlugin::processorLayoutsChanged()
{
    inner->processorLayoutsChanged();
}
// The inner processor asks its own getPlayHead() while processing, so the host's play head has to
// be handed on.
void InternalPlugin::setPlayHead (juce::AudioPlayHead* playHead)
{
    inner->setPlayHead (playHead);
}
void InternalPlugin::updateTrackProperties (const TrackProperties& properties)
{
    inner->updateTrackProperties (properties);
}

bool InternalPlugin::isBusesLayoutSupported (const BusesLayout& layout) const
{
    // Bus counts are fixed by the inner processor: if it has one input bus, a layout with two is
    // refused here without asking it.
    if (layout.inputBuses.size() != inner->getBusCount (true) ||
        layout.outputBuses.size() != inner->getBusCount (false))
        return false;
    // The public door to the inner processor's own isBusesLayoutSupported.
    return inner->checkBusesLayoutSupported (layout);
}

} // namespace zel
