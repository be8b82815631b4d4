// Fuzz target of "setting/lang-set.xml": any bytes as the language set file, loaded by the
// program's language tables beside the shipped "lang.xml", then the language set as the
// settings window sets it.
//
// What must hold for every file: loading ends; the texts shown are the English table's
// exactly when the active language is 2 and the Chinese table's otherwise; setting a language
// writes a file that the next start reads back as that language, and keeps the file's other
// elements (a refused file is replaced, a missing element added).
#include "FuzzSupport.h"

#include "base/LanguageTables.h"
#include "base/SafeXmlReader.h"

#include <juce_core/juce_core.h>

namespace
{
using namespace zel;
using zelfuzz::check;

/** Only read: the language tables never write the language file. */
juce::File shippedLanguageFile()
{
    return juce::File (ZEL_SOURCE_DIR "/resources/setting/lang.xml");
}

/** The elements of a parsed file, by tag, in document order. */
juce::StringArray tagsOf (const juce::XmlElement& root)
{
    juce::StringArray tags;
    for (auto* e : root.getChildIterator())
        if (!e->isTextElement())
            tags.add (e->getTagName());
    return tags;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    zelfuzz::clearScratchFolder();
    const auto setPath = zelfuzz::scratchFolder() / "lang-set.xml";
    zelfuzz::writeBytes (setPath, {data, size});
    const juce::File setFile (setPath.string());

    LanguageTables tables;
    tables.load (shippedLanguageFile(), setFile);
    const auto active = tables.getActiveLanguage();
    const auto shown = active == LanguageTables::english ? LanguageTables::english : LanguageTables::chinese;
    check (tables.getNumTexts (shown) > 0);
    // The shipped tables as the program shows them in either language.
    LanguageTables reference;
    reference.load (shippedLanguageFile(), juce::File());
    if (shown == LanguageTables::english)
        reference.setActiveLanguage (LanguageTables::english); // not kept anywhere: no file
    for (int n = -1; n <= tables.getNumTexts (shown); ++n)
        check (tables.text (n) == reference.text (n));

    const auto before = SafeXmlReader::readFile (setFile, {});
    const auto language = (size % 2) == 0 ? LanguageTables::english : LanguageTables::chinese;
    check (tables.setActiveLanguage (language));

    LanguageTables next;
    next.load (shippedLanguageFile(), setFile);
    check (next.getActiveLanguage() == language);

    const auto after = SafeXmlReader::readFile (setFile, {});
    check (after.outcome == SafeXmlReader::Outcome::parsed);
    if (before.root != nullptr)
    {
        check (after.root->getTagName() == before.root->getTagName());
        auto tags = tagsOf (*before.root);
        // The framework finds tags ignoring case, in reading and writing alike: "defAult" is the
        // element written to, and no second one is added.
        if (!tags.contains ("default", true))
            tags.add ("default");
        check (tagsOf (*after.root) == tags);
    }
    return 0;
}
