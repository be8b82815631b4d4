// What the voice effects are set to, in the units a user sees; free of any framework so the
// preset table can be used by the program's own tools.
#pragma once

namespace zeldsp
{

/** Everything in the units a user sees. A low cut at or below minimumLowCutHz and a high
    cut at or above maximumHighCutHz are off. */
struct VoiceEffectSettings
{
    float pitchSemitones = 0.0f;    // -12..+12
    float formantSemitones = 0.0f;  // -12..+12, on top of the preserved formants
    float lowCutHz = 20.0f;         // 20..1000
    float highCutHz = 20000.0f;     // 1000..20000
    float driveDb = 0.0f;           // 0..36, gain into the saturator
    float saturationMix = 0.0f;     // 0..1, share of the saturated signal
    float echoTimeMs = 250.0f;      // 20..1000
    float echoFeedback = 0.0f;      // 0..0.9
    float echoMix = 0.0f;           // 0..1, level of the echoes
    float reverbSize = 0.5f;        // 0..1
    float reverbMix = 0.0f;         // 0..1
    float robotFrequencyHz = 50.0f; // 20..500, the ring modulator's carrier
    float robotMix = 0.0f;          // 0..1
    float outputGainDb = 0.0f;      // -18..+18

    static constexpr float minimumLowCutHz = 20.0f;
    static constexpr float maximumHighCutHz = 20000.0f;

    bool operator== (const VoiceEffectSettings&) const = default;
};

} // namespace zeldsp
