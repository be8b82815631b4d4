/*
 * Funnels each change through setValue, which snaps two-step switches and clamps before the atomic
 * store, so getPlainValue always converts a number inside 0..1. Text typed by a person takes the
 * opposite route and is clamped in plain units before it is normalised.
 */
#include "NormalisedParameter.h"

// The default is already normalised: with a range of -24..24, 0.5 means 0, not half a unit.
NormalisedParameter::NormalisedParameter (const juce::String& id, const juce::String& name, const Options& o)
    : juce::RangedAudioParameter (juce::ParameterID{id, 1}, name,
                                  juce::AudioProcessorParameterWithIDAttributes().withLabel (o.unit)),
      options (o), range (o.minimum, o.maximum), value (juce::jlimit (0.0f, 1.0f, o.defaultValue))
{
}

float NormalisedParameter::getPlainValue() const noexcept
{
    return range.convertFrom0to1 (getValue());
}

void NormalisedParameter::setValue (float newValue)
{
    if (options.steps == 2)
        newValue = newValue >= 0.5f ? 1.0f : 0.0f;
    value.store (juce::jlimit (0.0f, 1.0f, newValue), std::memory_order_relaxed);
}

int NormalisedParameter::getNumSteps() const
{
    return options.steps > 0 ? options.steps : juce::AudioProcessor::getDefaultNumParameterSteps();
}

juce::String NormalisedParameter::getText (float normalised, int maximumLength) const
{
    if (options.steps == 2)
        return (normalised >= 0.5f ? juce::String ("On") : juce::String ("Off")).substring (0, maximumLength);

    const auto plain = range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised));
    auto text = juce::String (plain, options.decimals);
    if (options.unit.isNotEmpty())
        text << " " << options.unit;
    return maximumLength > 0 ? text.substring (0, maximumLength) : text;
}

float NormalisedParameter::getValueForText (const juce::String& text) const
{
    // "Off" has no leading integer, so it reads as 0 and gives 0.0, while "1" gives 1.0.
    if (options.steps == 2)
        return text.trim().equalsIgnoreCase ("on") || text.getIntValue() != 0 ? 1.0f : 0.0f;
    // Clamping comes first because convertTo0to1 expects a value within the range: "30 dB" on
    // -24..24 becomes 24, then 1.0.
    return range.convertTo0to1 (juce::jlimit (options.minimum, options.maximum, text.getFloatValue()));
}
