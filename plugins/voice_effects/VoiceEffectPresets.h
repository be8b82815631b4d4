// The thirteen voice effects the microphone page offers, as settings of the voice-effects
// plug-in: the table the shipped effect presets are generated from.
#pragma once

#include "../dsp/VoiceEffectSettings.h"

#include <span>

namespace voiceeffects
{

struct VoiceEffectPreset
{
    const char* id;          // stable English identifier
    const char* category;    // the folder under "effect" (UTF-8)
    const char* displayName; // the file name in that folder and the page's name for it (UTF-8)
    zeldsp::VoiceEffectSettings settings;
};

/** Plain voice first, then the six singing effects and the six voice changers, in the order
    the microphone page shows them. */
std::span<const VoiceEffectPreset> voiceEffectPresets();

/** The preset with this id, or nullptr. */
const VoiceEffectPreset* findVoiceEffectPreset (const char* id);

} // namespace voiceeffects
