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

void VoiceEffectsProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    effects.prepare (sampleRate, maximumExpectedSamplesPerBlock,
                     juce::jmin (getTotalNumInputChannels(), zeldsp::VoiceEffects::maxChannels));
    setLatencySamples (effects.getLatencySamples());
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

    NormalisedValues values{};
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = parameters[i]->getValue();
    effects.setSettings (bypassed || parameters[bypass]->isOn() ? zeldsp::VoiceEffects::Settings{}
                                                                : fromNormalised (values));

    const auto channels = juce::jmin (buffer.getNumChannels(), getTotalNumInputChannels());
    effects.process (buffer.getArrayOfWritePointers(), channels, buffer.getNumSamples());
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
}
