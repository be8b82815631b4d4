#include "LanguageTables.h"

#include "base/AtomicFile.h"
#include "base/SafeXmlReader.h"

#include <iostream>

namespace zel
{

namespace
{
// Language files are small; anything near this is not one.
SafeXmlReader::Limits languageFileLimits()
{
    SafeXmlReader::Limits limits;
    limits.maxBytes = 1024 * 1024;
    return limits;
}

/** Reads one of the two files; a refusal reads as a missing file and is said once, since
    without the texts the window shows nothing but blanks. */
std::unique_ptr<juce::XmlElement> readLanguageFile (const juce::File& file, bool reportMissing)
{
    auto result = SafeXmlReader::readFile (file, languageFileLimits());

    if (result.outcome == SafeXmlReader::Outcome::refused)
        std::cerr << "ZEL Audio: " << file.getFullPathName() << " is not used: " << result.reason << std::endl;
    else if (result.outcome == SafeXmlReader::Outcome::missing && reportMissing)
        std::cerr << "ZEL Audio: " << file.getFullPathName() << " is missing: the program's texts are empty"
                  << std::endl;

    return std::move (result.root);
}

void appendTexts (const juce::XmlElement* language, juce::StringArray& table)
{
    if (language == nullptr)
        return;

    for (auto* entry : language->getChildIterator())
        if (!entry->isTextElement())
            table.add (entry->getAllSubText());
}
} // namespace

void LanguageTables::load (const juce::File& langFile, const juce::File& langSetFile)
{
    chineseTexts.clear();
    englishTexts.clear();
    languageSetFile = langSetFile;

    if (auto root = readLanguageFile (langFile, true))
    {
        appendTexts (root->getChildByName ("chinese"), chineseTexts);
        appendTexts (root->getChildByName ("english"), englishTexts);
    }

    activeLanguage = chinese;

    if (auto root = readLanguageFile (langSetFile, false))
        if (auto* value = root->getChildByName ("default"))
            if (const auto number = value->getAllSubText(); number.trim().isNotEmpty())
                activeLanguage = number.getIntValue();
}

juce::String LanguageTables::text (int n) const
{
    const auto& table = activeLanguage == english ? englishTexts : chineseTexts;
    return juce::isPositiveAndBelow (n, table.size()) ? table[n] : juce::String();
}

int LanguageTables::getNumTexts (int language) const
{
    return language == english ? englishTexts.size() : chineseTexts.size();
}

bool LanguageTables::setActiveLanguage (int language)
{
    activeLanguage = language;
    return writeLanguage (languageSetFile, language);
}

bool LanguageTables::writeLanguage (const juce::File& file, int language)
{
    if (file == juce::File())
        return false;

    // Keep everything else in the file. A missing or unreadable file, a missing "default"
    // element or one without text gets what it lacks instead of losing the choice.
    auto root = SafeXmlReader::readFile (file, languageFileLimits()).root;

    if (root == nullptr)
        root = std::make_unique<juce::XmlElement> ("lang");

    auto* value = root->getChildByName ("default");

    if (value == nullptr)
        value = root->createNewChildElement ("default");

    const auto number = juce::String (language);

    if (auto* first = value->getFirstChildElement(); first != nullptr && first->isTextElement())
        first->setText (number);

    // Whatever else the element holds is read together with the number ("1<b>3</b>" reads 13),
    // so the number stands alone unless the element already reads as it.
    if (value->getAllSubText().trim() != number)
    {
        value->deleteAllChildElements();
        value->addTextElement (number);
    }

    if (!file.getParentDirectory().createDirectory())
        return false;

    juce::XmlElement::TextFormat format;
    format.lineWrapLength = 60;
    format.newLineChars = "\r\n";
    return replaceFileAtomically (file, *root, format).wasOk();
}

LanguageTables& languageTables()
{
    static LanguageTables tables;
    return tables;
}

juce::String langText (int n)
{
    return languageTables().text (n);
}

} // namespace zel
