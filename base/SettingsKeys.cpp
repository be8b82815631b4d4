/*
 * Builds the numbered custom-slot keys and turns the settings store's text into typed choices.
 * Whole numbers pass through readInt, and each reading then decides what its default of -1 means:
 * on, off, a fixed value or nothing. An empty optional tells the caller that the store holds no
 * usable choice. Blocks, path lists and scaling lines are decoded from text instead.
 */
#include "SettingsKeys.h"

#include "base/BoundedBase64.h"

namespace zel
{

namespace SettingsKeys
{

juce::String customSlotKey (int slot)
{
    // The joined text must equal the customSlot constants: slot 2 gives "diyeq2".
    return slot >= 1 && slot <= 3 ? "diyeq" + juce::String (slot) : juce::String();
}

juce::String customNameKey (int slot)
{
    return slot >= 1 && slot <= 3 ? "diyRename" + juce::String (slot) : juce::String();
}

} // namespace SettingsKeys

namespace SettingsReadings
{
namespace
{
int readInt (const juce::PropertiesFile& settings, juce::StringRef key)
{
    return settings.getIntValue (key, SettingsKeys::integerDefault);
}
} // namespace

bool noiseSuppressionOn (const juce::PropertiesFile& settings)
{
    const auto value = readInt (settings, SettingsKeys::noiseSwitch);
    return value == -1 || value == 1;
}

std::optional<int> noiseStrength (const juce::PropertiesFile& settings)
{
    const auto value = readInt (settings, SettingsKeys::noiseStrength);

    if (value == -1)
        return 100;

    // Both ends are included: a stored 0 is returned as 0, while 101 falls through to nothing.
    if (juce::isPositiveAndNotGreaterThan (value, 100))
        return value;

    return std::nullopt;
}

bool surroundOn (const juce::PropertiesFile& settings)
{
    return readInt (settings, SettingsKeys::surroundSwitch) == 1;
}

bool equaliserOn (const juce::PropertiesFile& settings)
{
    return readInt (settings, SettingsKeys::equaliserSwitch) == 1;
}

std::optional<int> roomSize (const juce::PropertiesFile& settings)
{
    const auto value = readInt (settings, SettingsKeys::roomSize);
    return value >= 1 && value <= 3 ? std::optional<int> (value) : std::nullopt;
}

std::optional<MicChoice> micChoice (const juce::PropertiesFile& settings)
{
    const auto type = readInt (settings, SettingsKeys::micType);
    const auto index = readInt (settings, SettingsKeys::micIndex);

    // Type 0 is settled without the index, so it holds even when the index is absent and reads as
    // -1.
    if (type == 0)
        return MicChoice{0, 0};

    if ((type == 1 || type == 2) && juce::isPositiveAndBelow (index, 6))
        return MicChoice{type, index};

    return std::nullopt;
}

juce::MemoryBlock block (const juce::PropertiesFile& settings, juce::StringRef key)
{
    // Not the framework's decoder: it allocates whatever size the text declares.
    return decodeBoundedBase64 (settings.getValue (key)).value_or (juce::MemoryBlock());
}

void setBlock (juce::PropertiesFile& settings, juce::StringRef key, const juce::MemoryBlock& data)
{
    // This is JUCE's own form, the byte count in decimal, a dot, then the data, so other base64
    // text cannot stand in for it.
    settings.setValue (key, data.toBase64Encoding());
}

juce::StringArray recentGraphFiles (const juce::PropertiesFile& settings)
{
    auto files = juce::StringArray::fromLines (settings.getValue (SettingsKeys::recentGraphFiles));
    // Lines of white space alone are dropped too.
    files.removeEmptyStrings();
    return files;
}

AutoScale autoScaleChoice (const juce::String& autoScalePluginsText, const juce::String& identifier)
{
    if (identifier.isEmpty())
        return AutoScale::useDefault;

    for (const auto& line : juce::StringArray::fromLines (autoScalePluginsText))
    {
        if (line.isEmpty())
            continue;

        // The search is case-sensitive. For the line "abc:0" and the identifier "abc" this leaves
        // ":0", and the text behind the colon gives scaled.
        const auto afterIdentifier = line.fromFirstOccurrenceOf (identifier, false, false);

        if (afterIdentifier.isEmpty())
            continue;

        const auto choice = afterIdentifier.fromFirstOccurrenceOf (":", false, false);

        if (choice == "0")
            return AutoScale::scaled;

        if (choice == "1")
            return AutoScale::notScaled;

        // A matching line without a valid choice still ends the search; later lines are not
        // consulted.
        return AutoScale::useDefault;
    }

    return AutoScale::useDefault;
}

} // namespace SettingsReadings

} // namespace zel
