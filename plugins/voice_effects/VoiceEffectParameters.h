// The voice-effects plug-in's parameters: the one list of names, ranges and units, and the
// mapping between the host's normalised values and the signal path's settings.
#pragma once

#include "../dsp/VoiceEffectSettings.h"

#include <array>

namespace voiceeffects
{

enum ParameterIndex
{
    pitch = 0,
    formant,
    lowCut,
    highCut,
    drive,
    saturation,
    echoTime,
    echoFeedback,
    echoMix,
    reverbSize,
    reverbMix,
    robotFrequency,
    robotMix,
    outputGain,
    bypass,
    numParameters
};

/** One parameter. The host sees value (plain - minimum) / (maximum - minimum); a percentage is
    shown as 0..100 but the settings carry 0..1 (scale 0.01). bypass is an on/off switch. */
struct ParameterDefinition
{
    const char* id;
    const char* name;
    float minimum, maximum; // as shown
    float defaultValue;     // as shown
    const char* unit;
    int decimals;
    float scale; // shown value * scale = the settings' value
    float zeldsp::VoiceEffectSettings::*field;
};

extern const std::array<ParameterDefinition, numParameters> parameterDefinitions;

using NormalisedValues = std::array<float, numParameters>;

/** The settings as the host's normalised values (bypass off). */
NormalisedValues toNormalised (const zeldsp::VoiceEffectSettings&);

/** The settings that normalised values stand for (bypass is not among them). */
zeldsp::VoiceEffectSettings fromNormalised (const NormalisedValues&);

/** Normalised value of a parameter shown as `plain`. */
float normalise (const ParameterDefinition&, float plain);
float denormalise (const ParameterDefinition&, float normalised);

} // namespace voiceeffects
