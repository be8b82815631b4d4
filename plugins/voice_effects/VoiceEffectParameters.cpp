/*
 * Converts between the host's 0..1 values and the voice-effect settings by walking one table. Each
 * row gives a parameter's shown range, the scale from shown value to setting, and a pointer to the
 * member it fills, so both directions follow the same data.
 */
#include "VoiceEffectParameters.h"

#include <algorithm>

namespace voiceeffects
{

using Settings = zeldsp::VoiceEffectSettings;

// The order must follow ParameterIndex, which also indexes NormalisedValues. Minimum, maximum and
// default are in shown units, and the two limits must differ because normalise divides by their
// distance. A null field marks a row with no setting behind it.
const std::array<ParameterDefinition, numParameters> parameterDefinitions{{
    {"pitch", "Pitch", -12.0f, 12.0f, 0.0f, "semitones", 1, 1.0f, &Settings::pitchSemitones},
    {"formant", "Formant Shift", -12.0f, 12.0f, 0.0f, "semitones", 1, 1.0f, &Settings::formantSemitones},
    {"lowCut", "Low Cut", 20.0f, 1000.0f, 20.0f, "Hz", 0, 1.0f, &Settings::lowCutHz},
    {"highCut", "High Cut", 1000.0f, 20000.0f, 20000.0f, "Hz", 0, 1.0f, &Settings::highCutHz},
    {"drive", "Drive", 0.0f, 36.0f, 0.0f, "dB", 1, 1.0f, &Settings::driveDb},
    {"saturation", "Saturation Mix", 0.0f, 100.0f, 0.0f, "%", 0, 0.01f, &Settings::saturationMix},
    {"echoTime", "Echo Time", 20.0f, 1000.0f, 250.0f, "ms", 0, 1.0f, &Settings::echoTimeMs},
    {"echoFeedback", "Echo Feedback", 0.0f, 90.0f, 0.0f, "%", 0, 0.01f, &Settings::echoFeedback},
    {"echoMix", "Echo Mix", 0.0f, 100.0f, 0.0f, "%", 0, 0.01f, &Settings::echoMix},
    {"reverbSize", "Reverb Size", 0.0f, 100.0f, 50.0f, "%", 0, 0.01f, &Settings::reverbSize},
    {"reverbMix", "Reverb Mix", 0.0f, 100.0f, 0.0f, "%", 0, 0.01f, &Settings::reverbMix},
    {"robotFrequency", "Robot Frequency", 20.0f, 500.0f, 50.0f, "Hz", 0, 1.0f, &Settings::robotFrequencyHz},
    {"robotMix", "Robot Mix", 0.0f, 100.0f, 0.0f, "%", 0, 0.01f, &Settings::robotMix},
    {"outputGain", "Output Gain", -18.0f, 18.0f, 0.0f, "dB", 1, 1.0f, &Settings::outputGainDb},
    {"bypass", "Bypass", 0.0f, 1.0f, 0.0f, "", 0, 1.0f, nullptr},
}};

float normalise (const ParameterDefinition& d, float plain)
{
    // Echo time 250 ms gives (250 - 20) / 980, about 0.235. Values outside the range end up at 0
    // or 1, so they do not survive a round trip.
    return std::clamp ((plain - d.minimum) / (d.maximum - d.minimum), 0.0f, 1.0f);
}

float denormalise (const ParameterDefinition& d, float normalised)
{
    // Clamped before scaling, so the result stays in the shown range: 0.5 for the low cut gives 20
    // + 980 * 0.5 = 510 Hz.
    return d.minimum + (d.maximum - d.minimum) * std::clamp (normalised, 0.0f, 1.0f);
}

NormalisedValues toNormalised (const Settings& settings)
{
    NormalisedValues values{};
    for (size_t i = 0; i < parameterDefinitions.size(); ++i)
    {
        const auto& d = parameterDefinitions[i];
        // Dividing by the scale returns to shown units first: a saturation mix of 0.15 becomes 15
        // %, then 0.15 of the 0..100 range.
        values[i] = d.field != nullptr ? normalise (d, settings.*d.field / d.scale) : 0.0f;
    }
    return values;
}

Settings fromNormalised (const NormalisedValues& values)
{
    Settings settings;
    for (size_t i = 0; i < parameterDefinitions.size(); ++i)
    {
        const auto& d = parameterDefinitions[i];
        // Skips bypass, which has no member to write to. Echo feedback at 1.0 is shown as 90 and
        // stored as 0.9.
        if (d.field != nullptr)
            settings.*d.field = denormalise (d, values[i]) * d.scale;
    }
    return settings;
}

} // namespace voiceeffects
