/*
 * Converts between gains in dB, the plug-in's parameter values, the preset file and the stored
 * state text. Presets run from the XML file through readGainText() into plain integers, which are
 * limited only when gainToValue() maps them for the plug-in. The functions keep no state of their
 * own; the plug-in and settings come from the caller, and a null plug-in ends each call early.
 */
#include "EqualiserModel.h"
#include "base/BoundedBase64.h"
#include "base/SafeXmlReader.h"
#include "base/SettingsKeys.h"

namespace zel
{

namespace EqualiserModel
{

float gainToValue (int gainDb) noexcept
{
    // 6 dB gives 30 / 48 = 0.625, and 30 dB is first cut to 24 and gives 1.0.
    return ((float)juce::jlimit (minGain, maxGain, gainDb) + 24.0f) / 48.0f;
}

double valueToGain (float value) noexcept
{
    // 0.625 gives 30 - 24 = 6 dB. The result can be a fraction.
    return (double)(value * 48.0f - 24.0f);
}

int readGainText (const juce::String& text) noexcept
{
    auto p = text.getCharPointer();

    while (juce::CharacterFunctions::isWhitespace (*p))
        ++p;

    bool negative = false;
    // Takes one sign at most: in "-+5" the plus then ends the number and the result is 0.
    if (*p == '-' || *p == '+')
        negative = (p.getAndAdvance() == '-');

    // Saturates well beyond any gain; the mapping limits it to the plug-in's range anyway.
    constexpr int64_t limit = 1000000000;
    int64_t value = 0;
    // Limiting after each digit keeps the next multiplication far inside 64 bits and the result
    // inside an int, however long the text is.
    while (*p >= '0' && *p <= '9')
        value = std::min (limit, value * 10 + (int64_t)(p.getAndAdvance() - '0'));

    return (int)(negative ? -value : value);
}

Presets readPresets (const juce::XmlElement* root)
{
    Presets presets{};

    if (root == nullptr)
        return presets;

    for (size_t preset = 0; preset < presetNames.size(); ++preset)
    {
        const auto* element = root->getChildByName (presetNames[preset]);
        if (element == nullptr)
            continue;

        for (int band = 0; band < numBands; ++band)
        {
            const auto* value = element->getChildElement (band);
            // Later bands have no child either, so they keep the 0 dB they started with.
            if (value == nullptr)
                break;

            presets[preset][(size_t)band] = readGainText (value->getAllSubText());
        }
    }

    return presets;
}

Presets readPresetFile (const juce::File& file)
{
    const auto result = SafeXmlReader::readFile (file);

    if (!result)
        juce::Logger::writeToLog ("ZEL Audio: no equaliser presets in " + file.getFullPathName() +
                                  (result.reason.isNotEmpty() ? " (" + result.reason + ")" : juce::String()));

    // After a failed read the root is null, which readPresets() turns into flat presets.
    return readPresets (result.root.get());
}

//==============================================================================
void applyGains (juce::AudioProcessor* plugin, const Gains& gains)
{
    if (plugin == nullptr)
        return;

    const auto& parameters = plugin->getParameters();
    // The array returns nullptr for an index it does not have, so a plug-in with fewer parameters
    // is not overrun.
    for (int band = 0; band < numBands; ++band)
        if (auto* parameter = parameters[band])
            parameter->setValueNotifyingHost (gainToValue (gains[(size_t)band]));
}

void applyFlat (juce::AudioProcessor* plugin)
{
    applyGains (plugin, Gains{});
}

std::optional<std::array<double, numBands>> readGains (const juce::AudioProcessor* plugin)
{
    if (plugin == nullptr)
        return std::nullopt;

    std::array<double, numBands> gains{};
    const auto& parameters = plugin->getParameters();
    for (int band = 0; band < numBands; ++band)
        if (const auto* parameter = parameters[band])
            gains[(size_t)band] = valueToGain (parameter->getValue());

    return gains;
}

juce::String stateAsText (juce::AudioProcessor* plugin)
{
    if (plugin == nullptr)
        return {};

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    return state.toBase64Encoding();
}

bool loadStateFromText (juce::AudioProcessor* plugin, const juce::String& text)
{
    if (plugin == nullptr || text.isEmpty())
        return false;

    // The text comes from the user's settings file: the framework's own decoder would allocate
    // whatever size its prefix claims.
    const auto state = decodeBoundedBase64 (text);
    if (!state)
        return false;

    plugin->setStateInformation (state->getData(), (int)state->getSize());
    return true;
}

void saveCurrentState (juce::AudioProcessor* plugin, juce::PropertiesFile* settings, bool saveNow)
{
    if (plugin == nullptr || settings == nullptr)
        return;

    // Changes the settings in memory; without saveNow the file is left to a later save.
    settings->setValue (SettingsKeys::equaliserState, stateAsText (plugin));

    if (saveNow)
        settings->saveIfNeeded();
}

} // namespace EqualiserModel

} // namespace zel
