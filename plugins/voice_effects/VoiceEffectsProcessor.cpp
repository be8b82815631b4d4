#include "VoiceEffectsProcessor.h"

#include "../common/ParameterState.h"
#include "../common/PluginStateBlock.h"

using namespace voiceeffects;

VoiceEffectsProcessor::VoiceEffectsProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    for (int i = 0; i < numParameters; ++i)
    {
        const auto& d = parameterDefinitions[(size_t)i];
        NormalisedParameter::Options options;
        if (i == bypass)
        {
            options.defaultValue = 0.0f;
            options.steps = 2;
        }
        else
        {
            options.minimum = d.minimum;
            options.maximum = d.maximum;
            options.defaultValue = normalise (d, d.defaultValue);
            options.unit = d.unit;
            options.decimals = d.decimals;
        }
        auto parameter = std::make_unique<NormalisedParameter> (d.id, d.name, options);
        parameters[(size_t)i] = parameter.get();
        addParameter (parameter.release());
    }

    // On the shifter builder's thread: the host hears of it through its usual notification.
    effects.onLatencyChange = [this] { setLatencySamples (effects.getLatencySamples()); };
}

VoiceEffectsProcessor::~VoiceEffectsProcessor()
{
    effects.release(); // before the processor goes: no latency report may reach it after this
}

const juce::String VoiceEffectsProcessor::getName() const
{
    return JucePlugin_Name;
}

bool VoiceEffectsProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    const auto in = layout.getMainInputChannelSet();
    const auto out = layout.getMainOutputChannelSet();
    return in == out && (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo());
}

zeldsp::VoiceEffects::Settings VoiceEffectsProcessor::currentSettings() const
{
    NormalisedValues values{};
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = parameters[i]->getValue();
    return fromNormalised (values);
}

void VoiceEffectsProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    prepared = true;
    preparedRate = sampleRate;
    effects.prepare (sampleRate, maximumExpectedSamplesPerBlock,
                     juce::jmin (getTotalNumInputChannels(), zeldsp::VoiceEffects::maxChannels), currentSettings(),
                     parameters[bypass]->isOn());
    setLatencySamples (effects.getLatencySamples());
}

void VoiceEffectsProcessor::releaseResources()
{
    // The signal path stays as it was prepared, shifter and all, until the next prepare or the
    // end: a block that still comes after this (hosts differ) is processed as before, not
    // passed through untouched.
    prepared = false;
    announceLatency();
}

void VoiceEffectsProcessor::announceLatency()
{
    // Some hosts (JUCE's VST3 hosting among them) read the latency before they prepare the
    // plug-in, so between plays it tells what the next prepare will give at the settings now:
    // exactly at a rate it has played, and without measuring at any other (a new instance hears
    // of the framework's default rate first, on the thread that must keep answering; its prepare
    // then reports the real figure).
    const auto rate = getSampleRate();
    const auto blockSize = getBlockSize() > 0 ? getBlockSize() : 480;
    setLatencySamples (rate == preparedRate ? zeldsp::VoiceEffects::latencyFor (currentSettings(), rate, blockSize)
                                            : zeldsp::VoiceEffects::estimatedLatencyFor (currentSettings(), rate, blockSize));
}

void VoiceEffectsProcessor::reset()
{
    effects.reset();
}

juce::AudioProcessorParameter* VoiceEffectsProcessor::getBypassParameter() const
{
    return parameters[bypass];
}

void VoiceEffectsProcessor::run (juce::AudioBuffer<float>& buffer, bool bypassed)
{
    juce::ScopedNoDenormals noDenormals;

    for (auto ch = getTotalNumInputChannels(); ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, buffer.getNumSamples());

    effects.setSettings (currentSettings(), bypassed || parameters[bypass]->isOn());

    const auto channels = juce::jmin (buffer.getNumChannels(), getTotalNumInputChannels());
    effects.process (buffer.getArrayOfWritePointers(), channels, buffer.getNumSamples(), isNonRealtime());
}

void VoiceEffectsProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    run (buffer, false);
}

void VoiceEffectsProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    run (buffer, true);
}

juce::AudioProcessorEditor* VoiceEffectsProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

void VoiceEffectsProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    ParameterState::write (*this, zelstate::voiceEffectsTag, destination);
}

void VoiceEffectsProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    ParameterState::read (*this, zelstate::voiceEffectsTag, data, sizeInBytes);
    if (!prepared)
        announceLatency();
}
