// Fuzz target of the program's settings file: any bytes as ~/.ZEL/ZEL.settings, screened and
// opened as the application does at start (SettingsStore::setCurrent, then the user settings),
// every key read as the pages read it, then saved as the store saves and opened again.
//
// What must hold for every file:
// - a refused file is kept aside byte for byte and the store starts empty; an accepted one is
//   left as it was by reading it;
// - every reading is within its documented range (noise strength 0..100, room size 1..3, a
//   microphone choice of type 0..2 with index 0..5, stored blocks decoded within their bound,
//   no empty recent graph file);
// - the file the store writes is accepted by the screen the next time, and holds the same
//   keys with the same values (values that look like XML excepted: the framework keeps those
//   as elements and gives back its own spelling of them).
#include "FuzzSupport.h"

#include "base/BoundedBase64.h"
#include "base/SafeXmlReader.h"
#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"

#include <juce_data_structures/juce_data_structures.h>

namespace
{
using namespace zel;
using zelfuzz::check;

void checkReadings (const juce::PropertiesFile& settings)
{
    if (const auto strength = SettingsReadings::noiseStrength (settings))
        check (*strength >= 0 && *strength <= 100);
    if (const auto room = SettingsReadings::roomSize (settings))
        check (*room >= 1 && *room <= 3);
    if (const auto mic = SettingsReadings::micChoice (settings))
        check (mic->type >= 0 && mic->type <= 2 && mic->index >= 0 && mic->index <= 5 &&
               (mic->type != 0 || mic->index == 0));
    (void)SettingsReadings::noiseSuppressionOn (settings);
    (void)SettingsReadings::surroundOn (settings);
    (void)SettingsReadings::equaliserOn (settings);

    for (const auto* key : {SettingsKeys::equaliserState, SettingsKeys::customSlot1, SettingsKeys::customSlot2,
                            SettingsKeys::customSlot3, SettingsKeys::equaliserEditorState})
        check (SettingsReadings::block (settings, key).getSize() <= maxBase64DecodedBytes);

    for (const auto& file : SettingsReadings::recentGraphFiles (settings))
        check (file.isNotEmpty());

    const auto autoScale = settings.getValue (SettingsKeys::autoScalePlugins);
    for (const auto& line : juce::StringArray::fromLines (autoScale))
        (void)SettingsReadings::autoScaleChoice (autoScale, line.upToFirstOccurrenceOf (":", false, false));
}

struct Scratch
{
    Scratch()
    {
        // The store's file lives under $HOME, as for the program.
        ::setenv ("HOME", zelfuzz::scratchFolder().c_str(), 1);
    }
};
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    static Scratch scratch;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    zelfuzz::clearScratchFolder();
    const auto options = SettingsStore::makeOptions();
    const auto file = options.getDefaultFile();
    check (file.getParentDirectory().createDirectory());
    const std::filesystem::path path (file.getFullPathName().toStdString());
    const std::vector<uint8_t> input (data, data + size);
    zelfuzz::writeBytes (path, input);

    juce::StringPairArray values;
    {
        juce::ApplicationProperties properties;
        properties.setStorageParameters (options);
        SettingsStore::setCurrent (&properties);
        auto* settings = SettingsStore::userSettings();
        check (settings != nullptr);

        const juce::File aside (file.getFullPathName() + ".unreadable");
        if (aside.existsAsFile())
        {
            check (!file.exists());
            check (zelfuzz::readBytes (aside.getFullPathName().toStdString()) == input);
            check (settings->getAllProperties().size() == 0);
        }
        else
        {
            check (zelfuzz::readBytes (path) == input);
        }

        checkReadings (*settings);
        values = settings->getAllProperties();

        // Saved as the store saves, whether or not anything changed.
        check (settings->save());
        SettingsStore::setCurrent (nullptr);
    }

    bool namesRepeatIgnoringCase = false;
    const auto copy = zelfuzz::scratchFolder() / "input-copy.xml";
    zelfuzz::writeBytes (copy, input);
    if (const auto read = SafeXmlReader::readFile (juce::File (copy.string()), {}); read.root != nullptr)
    {
        juce::StringArray names;
        for (auto* v : read.root->getChildWithTagNameIterator ("VALUE"))
            names.add (v->getStringAttribute ("name").toLowerCase());
        const auto count = names.size();
        names.removeDuplicates (false);
        namesRepeatIgnoringCase = names.size() != count;
    }

    juce::ApplicationProperties properties;
    properties.setStorageParameters (options);
    const auto screened = SettingsStore::screenFile (properties);
    check (screened.reason.isEmpty());
    SettingsStore::setCurrent (&properties);
    auto* settings = SettingsStore::userSettings();
    const auto& reread = settings->getAllProperties();
    for (const auto& key : values.getAllKeys())
    {
        const auto value = values[key];
        check (reread.containsKey (key));
        // A name the file holds twice in different case is one key to the framework, whose
        // first read and later reads may keep different ones of the two values.
        if (!value.containsChar ('<') && !namesRepeatIgnoringCase)
            check (reread[key] == value);
    }
    check (reread.size() == values.size());
    SettingsStore::setCurrent (nullptr);
    return 0;
}
