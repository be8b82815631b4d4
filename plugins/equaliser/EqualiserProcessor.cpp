/*
 * Publishes one gain parameter per band and runs the audio through a graphic equaliser set from
 * them. The parameters are the only source of the gains: the editor, the host and the saved state
 * act on them, and each audio block compares their values with those last applied. A difference
 * leads to a new set of band gains before the block is filtered. Preparing for playback marks the
 * applied set as stale, so the first block after it sets the gains whatever the values are.
 */
#include "EqualiserProcessor.h"

#include "../common/ParameterState.h"
#include "../common/PluginStateBlock.h"
#include "EqualiserEditor.h"

EqualiserProcessor::EqualiserProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    for (int band = 0; band < numBands; ++band)
    {
        const auto hz = zeldsp::GraphicEqualiser::centreFrequencies[(size_t)band];
        // From 1000 Hz up the label is in kHz, with one decimal requested only below 10 kHz and
        // off a whole number: 1600 gives "1.6 kHz", 2000 gives "2 kHz". Lower frequencies lose any
        // fraction.
        const auto label =
            hz >= 1000.0 ? juce::String (hz / 1000.0, hz < 10000.0 && std::fmod (hz, 1000.0) != 0.0 ? 1 : 0) + " kHz"
                         : juce::String ((int)hz) + " Hz";
        NormalisedParameter::Options options;
        options.minimum = zeldsp::GraphicEqualiser::minGainDb;
        options.maximum = zeldsp::GraphicEqualiser::maxGainDb;
        // Normalised, not in decibels: the same 0.5 that gainToValue gives for 0 dB.
        options.defaultValue = 0.5f;
        options.decimals = 1;
        options.unit = "dB";
        auto parameter = std::make_unique<NormalisedParameter> ("band" + juce::String (band), label, options);
        // The raw pointer is kept before release() hands ownership to the base class. The order of
        // addition fixes the host's parameter index, so it must stay equal to the band number.
        bands[(size_t)band] = parameter.get();
        addParameter (parameter.release());
    }
}

const juce::String EqualiserProcessor::getName() const
{
    return JucePlugin_Name;
}

bool EqualiserProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    const auto in = layout.getMainInputChannelSet();
    const auto out = layout.getMainOutputChannelSet();
    // Mono to mono or stereo to stereo; a disabled main bus is refused because it is neither.
    return in == out && (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo());
}

void EqualiserProcessor::prepareToPlay (double sampleRate, int)
{
    equaliser.prepare (sampleRate);
    // Forces the next block to set the gains again for the new sample rate, even if no band has
    // moved.
    coefficientsValid = false;
}

void EqualiserProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    // Channels beyond the inputs carry no input signal and may hold leftover data, so they are
    // silenced.
    for (auto ch = getTotalNumInputChannels(); ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, buffer.getNumSamples());

    // A new solve only when a band moved: cheap, but not free. The equaliser glides to it.
    std::array<float, numBands> values{};
    bool changed = !coefficientsValid;
    for (int band = 0; band < numBands; ++band)
    {
        // Each value is read once into a snapshot, which is used for the comparison, the gains and
        // appliedValues alike. A parameter that moves during the block therefore still differs at
        // the next one.
        values[(size_t)band] = bands[(size_t)band]->getValue();
        changed = changed || values[(size_t)band] != appliedValues[(size_t)band];
    }
    if (changed)
    {
        std::array<float, numBands> gains{};
        for (int band = 0; band < numBands; ++band)
            gains[(size_t)band] = valueToGain (values[(size_t)band]);
        // The first settings after prepareToPlay have no sound to glide from.
        equaliser.setBandGains (gains, coefficientsValid ? zeldsp::GraphicEqualiser::Transition::glide
                                                         : zeldsp::GraphicEqualiser::Transition::jump);
        appliedValues = values;
        coefficientsValid = true;
    }

    // The smallest of the three counts keeps the equaliser within the buffer, the real inputs and
    // its own channel limit.
    const auto channels =
        juce::jmin (buffer.getNumChannels(), getTotalNumInputChannels(), zeldsp::GraphicEqualiser::maxChannels);
    equaliser.process (buffer.getArrayOfWritePointers(), channels, buffer.getNumSamples());
}

juce::AudioProcessorEditor* EqualiserProcessor::createEditor()
{
    return new EqualiserEditor (*this);
}

void EqualiserProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    ParameterState::write (*this, zelstate::equaliserTag, destination);
}

void EqualiserProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The tag must match the one used for writing. No flag is needed here, as processBlock notices
    // changed values by itself.
    ParameterState::read (*this, zelstate::equaliserTag, data, sizeInBytes);
}
