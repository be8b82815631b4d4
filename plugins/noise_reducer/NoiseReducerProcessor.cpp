/*
 * Wraps a voice noise reducer as a plug-in whose parameters are declared in one table. Each audio
 * block, normal or bypassed, goes through the same routine, which builds a complete settings
 * object from the current parameter values, hands it to the reducer and then processes the samples
 * in place. Bypass is thus a matter of settings, not of a separate path. The reducer has to be
 * prepared before its latency is reported to the host.
 */
#include "NoiseReducerProcessor.h"

#include "../common/ParameterState.h"
#include "../common/PluginStateBlock.h"

namespace
{
// One row of the constructor's table: what a NormalisedParameter is built from.
struct ParameterDefinition
{
    const char* id;
    const char* name;
    NormalisedParameter::Options options;
};

// A two-step parameter whose default is one of the end values, 0 for off or 1 for on.
NormalisedParameter::Options switchOptions (bool on)
{
    NormalisedParameter::Options o;
    o.defaultValue = on ? 1.0f : 0.0f;
    o.steps = 2;
    return o;
}

// minimum and maximum are in the shown unit, but defaultValue is normalised: 0.5 on -12..12 dB
// means 0 dB, and 1.0 on 0..100 % means 100 %.
NormalisedParameter::Options rangeOptions (float minimum, float maximum, float defaultValue, const char* unit,
                                           int decimals)
{
    NormalisedParameter::Options o;
    o.minimum = minimum;
    o.maximum = maximum;
    o.defaultValue = defaultValue;
    o.unit = unit;
    o.decimals = decimals;
    return o;
}
} // namespace

NoiseReducerProcessor::NoiseReducerProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    // The rows must follow ParameterIndex, because run() looks parameters up by that enum. A table
    // with too few rows still compiles and leaves null ids and names at its end, so add the row
    // together with the enum entry.
    const ParameterDefinition definitions[numParameters] = {
        {"reduction", "Reduction", switchOptions (true)},
        {"outputGain", "Output Gain", rangeOptions (-12.0f, 12.0f, 0.5f, "dB", 1)},
        {"mix", "Mix", rangeOptions (0.0f, 100.0f, 1.0f, "%", 0)},
        {"lowCut", "Low Cut", switchOptions (false)},
        {"autoGain", "Auto Gain", switchOptions (false)},
        {"autoGainLevel", "Auto Gain Level", rangeOptions (0.0f, 100.0f, 0.5f, "%", 0)},
        {"threshold", "Threshold", rangeOptions (0.0f, 100.0f, 0.5f, "%", 0)},
        {"strength", "Strength", rangeOptions (0.0f, 100.0f, 0.5f, "%", 0)},
    };

    for (int i = 0; i < numParameters; ++i)
    {
        auto parameter =
            std::make_unique<NormalisedParameter> (definitions[i].id, definitions[i].name, definitions[i].options);
        // The base class owns the parameter once it is added; this pointer only gives quick access
        // by index.
        parameters[(size_t)i] = parameter.get();
        addParameter (parameter.release());
    }
}

const juce::String NoiseReducerProcessor::getName() const
{
    return JucePlugin_Name;
}

bool NoiseReducerProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    const auto in = layout.getMainInputChannelSet();
    const auto out = layout.getMainOutputChannelSet();
    // Input and output must match, since the samples are processed in place with one channel count
    // for both.
    return in == out && (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo());
}

void NoiseReducerProcessor::prepareToPlay (double sampleRate, int)
{
    reducer.prepare (sampleRate, juce::jmin (getTotalNumInputChannels(), zeldsp::VoiceNoiseReducer::maxChannels));
    // Read after prepare(), which is given the sample rate and channel count, so the host can line
    // this track up with others.
    setLatencySamples (reducer.getLatencySamples());
}

// Shared by both processBlock variants. The bypassed flag overrides only the settings that would
// alter the sound and leaves the parameters themselves untouched, so leaving bypass brings the
// user's values back.
void NoiseReducerProcessor::run (juce::AudioBuffer<float>& buffer, bool bypassed)
{
    juce::ScopedNoDenormals noDenormals;

    // Channels without an input may hold old data, so they are cleared rather than sent out.
    for (auto ch = getTotalNumInputChannels(); ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, buffer.getNumSamples());

    zeldsp::VoiceNoiseReducer::Settings settings;
    settings.reductionOn = !bypassed && parameters[reductionOn]->isOn();
    // The gain is wanted in decibels, hence getPlainValue: a normalised 0.75 on -12..12 is +6 dB.
    // Bypass uses 0 dB, which is unity gain.
    settings.outputGainDb = bypassed ? 0.0f : parameters[outputGain]->getPlainValue();
    // Passed as 0..1 although shown as 0..100 %, so the normalised value serves unchanged. Zero
    // selects the dry signal.
    settings.mix = bypassed ? 0.0f : parameters[mix]->getValue();
    settings.lowCut = !bypassed && parameters[lowCut]->isOn();
    settings.autoGain = parameters[autoGain]->isOn();
    settings.autoGainLevel = parameters[autoGainLevel]->getValue();
    settings.threshold = parameters[threshold]->getValue();
    settings.strength = parameters[strength]->getValue();
    // The settings go in before process(), so a parameter change takes effect from this block on.
    reducer.setSettings (settings);

    const auto channels = juce::jmin (buffer.getNumChannels(), getTotalNumInputChannels());
    reducer.process (buffer.getArrayOfWritePointers(), channels, buffer.getNumSamples());
}

void NoiseReducerProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    run (buffer, false);
}

void NoiseReducerProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Bypassed audio still goes through the frame delay, so the reported latency holds.
    run (buffer, true);
}

juce::AudioProcessorEditor* NoiseReducerProcessor::createEditor()
{
    // JUCE's stock editor builds its controls from the parameter list, so a new table row appears
    // without any editor code. The caller takes ownership.
    return new juce::GenericAudioProcessorEditor (*this);
}

void NoiseReducerProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    ParameterState::write (*this, zelstate::noiseReducerTag, destination);
}

void NoiseReducerProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Must use the same tag as getStateInformation, or saved blocks would not be matched to this
    // plug-in. The restored values are picked up by the next run().
    ParameterState::read (*this, zelstate::noiseReducerTag, data, sizeInBytes);
}
