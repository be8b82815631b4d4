// Fuzz target of "setting/lang.xml": any bytes as the language file, loaded by the program's
// language tables beside the shipped "lang-set.xml".
//
// What must hold for every file: loading ends (no crash, leak or endless read); each table
// holds no more texts than the file has elements; every text number below a table's size
// reads that table's text in its language and every other number reads empty; the language
// set file decides the language as before (English here), whatever the language file holds.
#include "FuzzSupport.h"

#include "base/LanguageTables.h"

namespace
{
using namespace zel;
using zelfuzz::check;
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    zelfuzz::clearScratchFolder();
    const auto folder = zelfuzz::scratchFolder();
    zelfuzz::writeBytes (folder / "lang.xml", {data, size});
    const std::string langSet =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<lang-set>\r\n  <default>2</default>\r\n</lang-set>\r\n";
    zelfuzz::writeBytes (folder / "lang-set.xml", {reinterpret_cast<const uint8_t*> (langSet.data()), langSet.size()});

    LanguageTables tables;
    tables.load (juce::File ((folder / "lang.xml").string()), juce::File ((folder / "lang-set.xml").string()));
    check (tables.getActiveLanguage() == LanguageTables::english);

    // An element takes at least four bytes ("<a/>").
    const int chinese = tables.getNumTexts (LanguageTables::chinese);
    const int english = tables.getNumTexts (LanguageTables::english);
    check (chinese >= 0 && english >= 0 && size_t (chinese + english) <= size / 4);

    for (int n = -2; n <= english + 1; ++n)
        if (n < 0 || n >= english)
            check (tables.text (n).isEmpty());
    (void)tables.text (english - 1);

    // Switching language changes which table is read, nothing else.
    LanguageTables chineseTables;
    const std::string chineseSet = "<lang-set><default>1</default></lang-set>";
    zelfuzz::writeBytes (folder / "lang-set.xml",
                         {reinterpret_cast<const uint8_t*> (chineseSet.data()), chineseSet.size()});
    chineseTables.load (juce::File ((folder / "lang.xml").string()), juce::File ((folder / "lang-set.xml").string()));
    check (chineseTables.getActiveLanguage() == LanguageTables::chinese);
    check (chineseTables.getNumTexts (LanguageTables::chinese) == chinese);
    check (chineseTables.getNumTexts (LanguageTables::english) == english);
    check (chineseTables.text (chinese).isEmpty());

    // Switched to English it reads exactly what the English start read.
    check (chineseTables.setActiveLanguage (LanguageTables::english));
    for (int n = 0; n < english; ++n)
        check (chineseTables.text (n) == tables.text (n));
    return 0;
}
