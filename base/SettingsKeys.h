// Every key of the settings store, and how each one reads when it is absent or invalid.
//
// Values are text: integers in decimal, false "0" and true "1", doubles in the framework's
// decimal form, data blocks as juce::MemoryBlock::toBase64Encoding. Integers are always read with
// the default -1, so an absent key reads as -1; text that is not a number reads as 0.
#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <optional>

namespace zel
{

namespace SettingsKeys
{
// Volume page.
inline constexpr const char* noiseSwitch = "enc switch"; // 1 on, 0 off; absent: on
inline constexpr const char* noiseStrength = "enc val";  // 1..100; absent: 100
// Virtual 7.1 page.
inline constexpr const char* surroundSwitch = "v71 switch"; // 1 on, else off
inline constexpr const char* roomSize = "v71 type";         // 1, 2, 3; else medium (2)
// Equaliser page and model.
inline constexpr const char* equaliserSwitch = "eq switch"; // 1 on, else off
inline constexpr const char* equaliserState = "eq2 state";  // block; absent: plug-in defaults
inline constexpr const char* customSlot1 = "diyeq1";        // block; empty or absent: empty slot
inline constexpr const char* customSlot2 = "diyeq2";
inline constexpr const char* customSlot3 = "diyeq3";
inline constexpr const char* customName1 = "diyRename1"; // text; absent: placeholder
inline constexpr const char* customName2 = "diyRename2";
inline constexpr const char* customName3 = "diyRename3";
// Microphone page.
inline constexpr const char* micType = "mic type";   // 0 plain, 1 singing, 2 voice changer
inline constexpr const char* micIndex = "mic index"; // 0..5 within the category
// Effects page: the equaliser editor window's plug-in state.
inline constexpr const char* equaliserEditorState = "eq state"; // block; absent: empty
// Graph host.
inline constexpr const char* recentGraphFiles = "recentFilterGraphFiles";       // paths, "\n", newest first
inline constexpr const char* pluginSortMethod = "pluginSortMethod";             // 0, 1, 2, 3, 5
inline constexpr const char* pluginListWindowPosition = "listWindowPos";        // window state text
inline constexpr const char* doublePrecision = "doublePrecisionProcessing";     // bool, false
inline constexpr const char* autoScalePluginWindows = "autoScalePluginWindows"; // bool, false
inline constexpr const char* autoScalePlugins = "autoScalePlugins";             // per-plug-in lines

constexpr int integerDefault = -1;

/** The custom equaliser slot keys for slot 1..3 (empty for any other slot). */
juce::String customSlotKey (int slot);
juce::String customNameKey (int slot);
} // namespace SettingsKeys

namespace SettingsReadings
{
/** "enc switch": on when -1 (absent) or 1, else off. */
bool noiseSuppressionOn (const juce::PropertiesFile&);

/** "enc val": 100 when absent, the value when 0..100; nothing (leave the page as it is) for
    any other value. */
std::optional<int> noiseStrength (const juce::PropertiesFile&);

/** "v71 switch" and "eq switch": on exactly for 1. */
bool surroundOn (const juce::PropertiesFile&);
bool equaliserOn (const juce::PropertiesFile&);

/** "v71 type": 1, 2 or 3; nothing for any other value (the page keeps medium). */
std::optional<int> roomSize (const juce::PropertiesFile&);

/** A stored choice of the microphone page. */
struct MicChoice
{
    int type = 0;  // 0 plain voice, 1 singing, 2 voice changer
    int index = 0; // 0..5, meaningful for types 1 and 2
};

/** "mic type" with "mic index": type 0 gives plain voice, type 1 or 2 with index 0..5 that
    effect; any other combination (absent keys included) gives nothing. */
std::optional<MicChoice> micChoice (const juce::PropertiesFile&);

/** A data block stored with toBase64Encoding; absent or undecodable text, or text declaring more
    bytes than it holds or than decodeBoundedBase64 allows, gives an empty block. */
juce::MemoryBlock block (const juce::PropertiesFile&, juce::StringRef key);
void setBlock (juce::PropertiesFile&, juce::StringRef key, const juce::MemoryBlock&);

/** "recentFilterGraphFiles" as a list, newest first, empty lines dropped. */
juce::StringArray recentGraphFiles (const juce::PropertiesFile&);

enum class AutoScale
{
    scaled,
    notScaled,
    useDefault
};

/** The choice in an "autoScalePlugins" text for one plug-in: empty lines are skipped; the
    first line in which the identifier is followed by further text decides, its choice being
    the text after the first ':' behind the identifier ("0" scaled, "1" not scaled, anything
    else the default). An empty identifier means the default. */
AutoScale autoScaleChoice (const juce::String& autoScalePluginsText, const juce::String& identifier);
} // namespace SettingsReadings

} // namespace zel
