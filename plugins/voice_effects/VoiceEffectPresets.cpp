#include "VoiceEffectPresets.h"

#include <array>
#include <cstring>

namespace voiceeffects
{

namespace
{
using Settings = zeldsp::VoiceEffectSettings;

/** Settings built from the neutral ones, field by field. */
struct Make
{
    Settings s;
    Make& pitch (float semitones)
    {
        s.pitchSemitones = semitones;
        return *this;
    }
    Make& formant (float semitones)
    {
        s.formantSemitones = semitones;
        return *this;
    }
    Make& band (float lowHz, float highHz)
    {
        s.lowCutHz = lowHz;
        s.highCutHz = highHz;
        return *this;
    }
    Make& drive (float db, float mix)
    {
        s.driveDb = db;
        s.saturationMix = mix;
        return *this;
    }
    Make& echo (float ms, float feedback, float mix)
    {
        s.echoTimeMs = ms;
        s.echoFeedback = feedback;
        s.echoMix = mix;
        return *this;
    }
    Make& reverb (float size, float mix)
    {
        s.reverbSize = size;
        s.reverbMix = mix;
        return *this;
    }
    Make& robot (float hz, float mix)
    {
        s.robotFrequencyHz = hz;
        s.robotMix = mix;
        return *this;
    }
    Make& gain (float db)
    {
        s.outputGainDb = db;
        return *this;
    }
    operator Settings() const { return s; }
};

// clang-format off
const std::array<VoiceEffectPreset, 13> presets{{
    // The voice as it is.
    {"PlainVoice",        "原声", "纯原声",     Make{}},
    // Singing: a presenter's warm room with its echo; a robotic electronic voice; a deeper,
    // warmer voice; a hard electronic voice; a pressed, driven shout with a slap echo; a lighter,
    // younger voice. Formants either stay where the voice had them or move with its pitch: the
    // shifter's quicker engine does both and lags half as much as the one that moves them apart.
    {"SingingHost",       "唱歌", "唱歌主持",   Make{}.band (80, 16000).drive (4, 0.15f).echo (140, 0.25f, 0.25f).reverb (0.75f, 0.5f)},
    {"SingingElectronic", "唱歌", "唱歌电音",   Make{}.band (120, 12000).robot (220, 0.65f).drive (6, 0.2f).echo (150, 0.3f, 0.25f).reverb (0.5f, 0.2f)},
    {"DeepMagnetic",      "唱歌", "低音磁性",   Make{}.pitch (-3).band (50, 12000).drive (6, 0.25f).reverb (0.4f, 0.15f)},
    {"StrongElectronic",  "唱歌", "强烈电音",   Make{}.band (120, 12000).robot (440, 0.55f).drive (12, 0.4f).echo (180, 0.4f, 0.3f).reverb (0.6f, 0.2f)},
    {"ShoutingMc",        "唱歌", "压声喊麦",   Make{}.band (150, 9000).drive (24, 0.8f).echo (200, 0.35f, 0.4f).gain (-6)},
    {"YoungerVoice",      "唱歌", "变年轻一点", Make{}.pitch (2).formant (2).band (90, 20000)},
    // Voice changers.
    {"MaleToFemale",      "变声", "男变女",     Make{}.pitch (5).formant (5)},
    {"FemaleToMale",      "变声", "女变男",     Make{}.pitch (-5).formant (-5)},
    {"Telephone",         "变声", "电话效果",   Make{}.band (300, 3400).drive (6, 0.3f)},
    {"Monster",           "变声", "怪兽",       Make{}.pitch (-8).formant (-8).robot (45, 0.4f).reverb (0.7f, 0.15f)},
    {"Minion",            "变声", "小黄人",     Make{}.pitch (10).formant (10).band (120, 20000)},
    {"MagicVoice",        "变声", "魔音效果",   Make{}.pitch (3).robot (90, 0.35f).echo (260, 0.45f, 0.35f)},
}};
// clang-format on
} // namespace

std::span<const VoiceEffectPreset> voiceEffectPresets()
{
    return presets;
}

const VoiceEffectPreset* findVoiceEffectPreset (const char* id)
{
    for (const auto& preset : presets)
        if (std::strcmp (preset.id, id) == 0)
            return &preset;
    return nullptr;
}

} // namespace voiceeffects
