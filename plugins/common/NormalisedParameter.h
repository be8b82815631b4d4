// A plug-in parameter that keeps the host's normalised value exactly as it was set.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

/** The value lives as the normalised 0..1 number the host sets, so getValue returns it bit for
    bit (a plain range parameter stores the denormalised value and may come back one rounding
    step off). The range and unit only serve the text shown to people.

    Thread-safe: the host sets values on its message thread while the audio thread reads them. */
class NormalisedParameter : public juce::RangedAudioParameter
{
public:
    struct Options
    {
        float minimum = 0.0f;
        float maximum = 1.0f;
        float defaultValue = 0.5f; // normalised
        int decimals = 2;
        juce::String unit;
        int steps = 0; // 0: continuous; 2: an on/off switch
    };

    NormalisedParameter (const juce::String& id, const juce::String& name, const Options&);

    /** The value in the parameter's own units (dB, percent...). */
    float getPlainValue() const noexcept;
    bool isOn() const noexcept { return getValue() >= 0.5f; }

    float getValue() const override { return value.load (std::memory_order_relaxed); }
    void setValue (float newValue) override;
    float getDefaultValue() const override { return options.defaultValue; }
    int getNumSteps() const override;
    bool isDiscrete() const override { return options.steps > 0; }
    bool isBoolean() const override { return options.steps == 2; }
    juce::String getText (float normalised, int maximumLength) const override;
    float getValueForText (const juce::String&) const override;
    juce::String getLabel() const override { return options.unit; }
    const juce::NormalisableRange<float>& getNormalisableRange() const override { return range; }

private:
    const Options options;
    const juce::NormalisableRange<float> range;
    std::atomic<float> value;
};
