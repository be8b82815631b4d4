// What the equaliser page, its presets and the online catalogue share: the 15 bands, the mapping
// between a band gain in dB and the equaliser plug-in's parameter value, the preset file
// "setting/eq.xml", and how a state of the plug-in is stored as text.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <optional>

namespace zel
{

namespace EqualiserModel
{
constexpr int numBands = 15;

struct Band
{
    int frequencyHz;
    const char* label;        // under the band's slider
    const char* catalogueKey; // the field of an online catalogue entry
};

/** Band i's gain is the plug-in's parameter i. The catalogue calls the 63 Hz band "v64". */
inline constexpr std::array<Band, numBands> bands{{{40, "40", "v40"},
                                                   {63, "63", "v64"},
                                                   {100, "100", "v100"},
                                                   {160, "160", "v160"},
                                                   {250, "250", "v250"},
                                                   {400, "400", "v400"},
                                                   {630, "630", "v630"},
                                                   {1000, "1K", "v1k"},
                                                   {1600, "1.6K", "v1k6"},
                                                   {2500, "2.5K", "v2k5"},
                                                   {4000, "4K", "v4k"},
                                                   {6300, "6.3K", "v6k3"},
                                                   {10000, "10K", "v10k"},
                                                   {14000, "14K", "v14k"},
                                                   {16000, "16K", "v16k"}}};

/** Whole decibels per band, band 0 first. */
using Gains = std::array<int, numBands>;

/** The plug-in takes -24..24 dB; presets and catalogue entries may hold anything. */
constexpr int minGain = -24;
constexpr int maxGain = 24;

/** (g + 24) / 48 in single precision, g first limited to -24..24 so that the value stays within
    the parameter's 0..1 (0 dB is 0.5). */
float gainToValue (int gainDb) noexcept;

/** The reverse, p x 48 - 24, for showing the plug-in's state on the sliders. */
double valueToGain (float value) noexcept;

//==============================================================================
/** The built-in presets, in the order the preset file is read. The page offers the first three. */
enum Preset
{
    game,
    pro,
    primary,
    rock,
    popular,
    bass,
    numPresets
};

inline constexpr std::array<const char*, numPresets> presetNames{"game", "pro", "primary", "rock", "popular", "bass"};

using Presets = std::array<Gains, numPresets>;

/** A preset value's text as an integer: leading white space, an optional sign, then digits up to
    the first non-digit ("12abc" is 12); no digits read as 0. Very long numbers saturate. */
int readGainText (const juce::String& text) noexcept;

/** The presets in a parsed preset file: under the root (any tag), the first child named after
    each preset; within it the i-th child element (any tag) holds band i's gain as its whole text.
    A missing preset element or missing values read as 0 dB. */
Presets readPresets (const juce::XmlElement* root);

/** "setting/eq.xml" through the program's safe XML reader; a missing or refused file gives flat
    presets (and is logged). */
Presets readPresetFile (const juce::File& file);

//==============================================================================
// The plug-in side. Each takes the equaliser instance or nullptr (plug-in not loaded), in which
// case nothing happens to a plug-in and nothing is stored.

/** Sets parameter i to gainToValue (gains[i]); an index the plug-in does not have is skipped. */
void applyGains (juce::AudioProcessor* plugin, const Gains& gains);

/** Sets every band to 0.5 (flat). */
void applyFlat (juce::AudioProcessor* plugin);

/** The band gains the plug-in holds now (valueToGain of its parameters; 0 for a missing one);
    nothing without a plug-in. */
std::optional<std::array<double, numBands>> readGains (const juce::AudioProcessor* plugin);

/** The plug-in's state block as the store keeps it (juce::MemoryBlock::toBase64Encoding); empty
    without a plug-in. */
juce::String stateAsText (juce::AudioProcessor* plugin);

/** Decodes a stored state with the bounded decoder and gives it to the plug-in. False, with the
    plug-in untouched, when there is no plug-in, the text is empty or does not decode. */
bool loadStateFromText (juce::AudioProcessor* plugin, const juce::String& text);

/** Stores the plug-in's state under "eq2 state"; `saveNow` also writes the settings file when it
    has unsaved changes. */
void saveCurrentState (juce::AudioProcessor* plugin, juce::PropertiesFile* settings, bool saveNow);
} // namespace EqualiserModel

} // namespace zel
