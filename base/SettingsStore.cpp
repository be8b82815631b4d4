#include "SettingsStore.h"

#include "base/SafeXmlReader.h"

#include <filesystem>
#include <iostream>
#include <system_error>

namespace zel
{

namespace SettingsStore
{
namespace
{
// Only the message thread touches the store.
juce::ApplicationProperties* current = nullptr;

/** Moves the entry at `file` (whatever it is: a file, a FIFO, a link) to a free name beside it. */
juce::File setAside (const juce::File& file)
{
    const auto base = file.getFullPathName() + ".unreadable";
    for (int n = 0; n < 1000; ++n)
    {
        const auto candidate = n == 0 ? base : base + "-" + juce::String (n);
        std::error_code error;
        const std::filesystem::path target (candidate.toStdString());

        if (std::filesystem::exists (std::filesystem::symlink_status (target, error)))
            continue;

        std::filesystem::rename (file.getFullPathName().toStdString(), target, error);
        return error ? juce::File() : juce::File (candidate);
    }
    return {};
}

/** Whether the framework's one-line writer would crash on `element`. Written on one line, a
    child element that follows text is written as if indented, and so is everything below it;
    an indented element then writes a line break it does not have (a null pointer) before any
    child element that does not follow text, after its children unless the last is text, and
    between attributes once they pass the line length (taken here as: before any second
    attribute). `indented` says how the element itself is reached; this walks the writer's own
    path. */
bool crashesOneLineWriter (const juce::XmlElement& element, bool indented)
{
    if (indented && element.getNumAttributes() > 1)
        return true;

    bool anyChild = false;
    bool lastWasText = false;

    for (auto* child : element.getChildIterator())
    {
        anyChild = true;
        if (child->isTextElement())
        {
            lastWasText = true;
            continue;
        }
        if (indented && !lastWasText)
            return true;
        if (crashesOneLineWriter (*child, indented || lastWasText))
            return true;
        lastWasText = false;
    }
    return anyChild && indented && !lastWasText;
}

/** Why a value of the file would hang or crash the framework later, or empty. Each time it
    saves, the framework hands every value to its own XML parser to see whether it is XML (and
    then writes it as an element, two levels down): a value whose text opens elements nested
    deeper than the screen then accepts overflows that parser's stack or makes the next start
    refuse the file, and one with an instruction inside an element makes the parser loop for
    ever. Values that are sound XML within the depth, or that have too few '<' to nest that deep
    and no instruction, are left to it. A value kept as an element is read back by writing that
    element on one line, which crashes for some text-and-element mixtures; a value whose text
    would be kept as such an element crashes the start after the next save. */
juce::String valueProblem (const juce::XmlElement& root, int maxDepth)
{
    const int valueDepth = maxDepth - 2;

    for (auto* value : root.getChildWithTagNameIterator ("VALUE"))
    {
        const auto unsaveable = "the value of \"" + value->getStringAttribute ("name").substring (0, 40) +
                                "\" holds markup the framework cannot save";

        if (auto* kept = value->getFirstChildElement(); kept != nullptr && crashesOneLineWriter (*kept, false))
            return unsaveable;

        const auto text = value->getStringAttribute ("val");
        if (!text.containsChar ('<'))
            continue;

        if (SafeXmlReader::checkStructure (text, valueDepth).isEmpty())
        {
            // Within the depth, so the framework's parser may read it as the save will.
            if (const auto parsed = juce::parseXML (text); parsed != nullptr && crashesOneLineWriter (*parsed, false))
                return unsaveable;
            continue;
        }

        int opening = 0;
        for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
            opening += *p == '<' ? 1 : 0;

        if (opening > valueDepth || text.contains ("<?"))
            return unsaveable;
    }
    return {};
}
} // namespace

ScreenResult screenFile (juce::ApplicationProperties& properties)
{
    auto options = properties.getStorageParameters();
    const auto file = options.getDefaultFile();
    const SafeXmlReader::Limits limits;
    auto result = SafeXmlReader::readFile (file, limits);

    if (result.outcome == SafeXmlReader::Outcome::parsed)
    {
        result.reason = valueProblem (*result.root, limits.maxDepth);
        if (result.reason.isNotEmpty())
            result.outcome = SafeXmlReader::Outcome::refused;
    }

    if (result.outcome != SafeXmlReader::Outcome::refused)
        return {};

    ScreenResult screened;
    screened.reason = result.reason;
    screened.keptAs = setAside (file);

    if (screened.keptAs != juce::File())
    {
        std::cerr << "ZEL Audio: the settings file " << file.getFullPathName() << " is not used (" << result.reason
                  << "); kept as " << screened.keptAs.getFullPathName() << ", starting from the defaults" << std::endl;
        return screened;
    }

    // It cannot be moved: the store must still never read it, so this run keeps its settings in
    // memory only, in a folder that does not exist.
    options.folderName = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getNonexistentChildFile ("zel-settings-unused", "")
                             .getFullPathName();
    options.doNotSave = true;
    properties.setStorageParameters (options);
    std::cerr << "ZEL Audio: the settings file " << file.getFullPathName() << " is not used (" << result.reason
              << ") and cannot be moved aside; settings start from the defaults and are not saved this time"
              << std::endl;
    return screened;
}

juce::PropertiesFile::Options makeOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "ZEL";
    options.filenameSuffix = "settings";
    options.folderName = {};
    options.osxLibrarySubFolder = "Preferences";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

void setCurrent (juce::ApplicationProperties* properties)
{
    if (properties != nullptr)
        screenFile (*properties);

    current = properties;
}

juce::PropertiesFile* userSettings()
{
    return current != nullptr ? current->getUserSettings() : nullptr;
}

void saveIfNeeded()
{
    if (auto* settings = userSettings())
        settings->saveIfNeeded();
}

void storeNumber (juce::StringRef key, int value)
{
    if (auto* settings = userSettings())
    {
        if (value == 0)
            settings->setValue (key, false);
        else
            settings->setValue (key, value);
    }
}

} // namespace SettingsStore

} // namespace zel
