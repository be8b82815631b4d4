// The two language tables (1 Chinese, 2 English) of "setting/lang.xml" and the active language
// kept in "setting/lang-set.xml".
#pragma once

#include <juce_core/juce_core.h>

namespace zel
{

/** Texts are numbered by their position in the file's language element (the n-th child element,
    counting from 0, is text n). The tables are filled once; a language change switches between
    them and shows in each text when it is next read. */
class LanguageTables
{
public:
    static constexpr int chinese = 1;
    static constexpr int english = 2;

    /** Reads both files through SafeXmlReader. A missing, refused or malformed file, a missing
        element or an empty "default" leaves the table(s) empty and the active language at 1; a
        refused file, or a missing language file, is reported once on the standard error stream. */
    void load (const juce::File& langFile, const juce::File& langSetFile);

    /** Text n of the active table; empty when n is not below the table's size. */
    juce::String text (int n) const;

    /** 2 selects English; every other value selects Chinese. */
    int getActiveLanguage() const noexcept { return activeLanguage; }

    /** The language-set file given to load(). */
    const juce::File& getLanguageSetFile() const noexcept { return languageSetFile; }

    /** Makes `language` active and writes it into the language-set file given to load(), keeping
        the rest of that file; a missing file, "default" element or number is added. The file is
        replaced atomically: false when it could not be written, and the old file is then intact. */
    bool setActiveLanguage (int language);

    int getNumTexts (int language) const;

private:
    juce::StringArray chineseTexts, englishTexts;
    int activeLanguage = chinese;
    juce::File languageSetFile;

    static bool writeLanguage (const juce::File& file, int language);
};

/** The program's tables, filled at start-up by the application object. */
LanguageTables& languageTables();

/** Text n of the active language table. */
juce::String langText (int n);

} // namespace zel
