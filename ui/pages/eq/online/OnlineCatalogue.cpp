#include "OnlineCatalogue.h"

#include "base/Pictures.h"
#include "base/ProgramFolder.h"
#include "base/RegularFile.h"
#include "base/SafeNames.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace zel
{
namespace OnlineCatalogue
{
const std::array<const char*, numBands> gainKeys{"v40",  "v64",  "v100", "v160", "v250", "v400", "v630", "v1k",
                                                 "v1k6", "v2k5", "v4k",  "v6k3", "v10k", "v14k", "v16k"};
}

namespace
{
using namespace OnlineCatalogue;

// What the framework's JSON reader cannot be handed. It recurses once per level, so a document of
// nothing but brackets would exhaust the stack of the thread reading it (a catalogue needs three
// levels). It reads a number's digits into a 64-bit integer, and an exponent's into an int, with
// no bound, so a long run of digits overflows; a catalogue's numbers are short. After a '-' it
// takes whatever follows as the first digit, even the end of the text, so a digit must follow.
// Strings are followed as the reader follows them: in double or single quotes, a backslash
// taking the next character.
constexpr int maxNesting = 32;
constexpr int maxIntegerDigits = 12;
constexpr int maxExponentDigits = 9;

juce::String screen (const juce::String& text)
{
    int depth = 0;
    juce::juce_wchar quote = 0;
    juce::juce_wchar previous = 0, beforePrevious = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (quote != 0)
        {
            if (c == '\\')
            {
                if (p.isEmpty())
                    break;
                p.getAndAdvance();
            }
            else if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxNesting)
                return "nested too deeply";
        }
        else if (c == ']' || c == '}')
            --depth;
        else if (c == '-' && !juce::CharacterFunctions::isDigit (*p.findEndOfWhitespace()) && previous != 'e' &&
                 previous != 'E')
            return "a malformed number";
        else if (c >= '0' && c <= '9')
        {
            int digits = 1;
            while (*p >= '0' && *p <= '9')
            {
                p.getAndAdvance();
                ++digits;
            }
            // Digits after a decimal point go to the double reader, which bounds them.
            const auto isE = [] (juce::juce_wchar x) { return x == 'e' || x == 'E'; };
            const bool exponent = isE (previous) || ((previous == '+' || previous == '-') && isE (beforePrevious));
            if (previous != '.' && digits > (exponent ? maxExponentDigits : maxIntegerDigits))
                return "a number too long to read";
            beforePrevious = previous;
            previous = '0';
            continue;
        }
        beforePrevious = previous;
        previous = c;
    }
    return {};
}

std::optional<Catalogue> refuse (juce::String* whyNot, const juce::String& reason)
{
    if (whyNot != nullptr)
        *whyNot = reason;
    return std::nullopt;
}

int clampedGain (const juce::var& value)
{
    if (value.isInt() || value.isInt64())
        return (int)juce::jlimit<juce::int64> (minGain, maxGain, (juce::int64)value);
    if (value.isDouble())
    {
        const auto d = (double)value;
        return std::isfinite (d) ? (int)std::lround (juce::jlimit<double> (minGain, maxGain, d)) : 0;
    }
    return 0;
}

juce::String textOf (const juce::var& value)
{
    return value.isString() ? value.toString() : juce::String();
}

CatalogueRecord recordOf (const juce::DynamicObject& entry)
{
    CatalogueRecord record;
    record.name = textOf (entry.getProperty ("name"));
    record.pictureAddress = textOf (entry.getProperty ("img"));
    // The address's last path segment; the rule keeps it one plain file name in the folder.
    const auto fileName = juce::URL (record.pictureAddress).getFileName();
    if (isSafePictureName (fileName))
        record.pictureName = fileName;
    for (int band = 0; band < numBands; ++band)
        record.gains[(size_t)band] = clampedGain (entry.getProperty (gainKeys[(size_t)band]));
    return record;
}

juce::Image loadFromEither (const juce::File& folder, const juce::String& name)
{
    const PictureLimits limits{(int64_t)maxPictureBytes, maxPictureSide, maxPictureSide};
    const auto relative = juce::String (pictureFolderPath) + "/" + name;
    auto image = loadPicture (folder, relative, limits);
    if (image.isNull() && folder != ProgramFolder::get())
        image = loadPicture (ProgramFolder::get(), relative, limits);
    return image;
}
} // namespace

std::optional<Catalogue> parseCatalogue (const void* data, size_t numBytes, juce::String* whyNot)
{
    const auto* text = static_cast<const char*> (data);
    if (numBytes > 0 && text[numBytes - 1] == 0)
        --numBytes;
    if (numBytes > maxDocumentBytes)
        return refuse (whyNot, "larger than " + juce::String ((int)maxDocumentBytes) + " bytes");
    // The framework keeps the bytes after a zero byte in the text, where the JSON reader goes on
    // reading while every check here stops.
    if (numBytes > 0 && std::memchr (text, 0, numBytes) != nullptr)
        return refuse (whyNot, "a zero byte inside the text");
    // The framework's decoder steps over a character's continuation bytes by its lead byte, past
    // the end of the bytes when the text is not UTF-8.
    if (!juce::CharPointer_UTF8::isValidString (text, (int)numBytes))
        return refuse (whyNot, "not UTF-8 text");
    const auto json = juce::String::fromUTF8 (text, (int)numBytes);
    if (auto problem = screen (json); problem.isNotEmpty())
        return refuse (whyNot, problem);

    juce::var document;
    if (juce::JSON::parse (json, document).failed())
        return refuse (whyNot, "not JSON");

    const auto* root = document.getDynamicObject();
    if (root == nullptr)
        return refuse (whyNot, "not a JSON object");

    const auto& version = root->getProperty ("ver");
    if (!(version.isInt() || version.isInt64()) || (juce::int64)version < std::numeric_limits<int>::min() ||
        (juce::int64)version > std::numeric_limits<int>::max())
        return refuse (whyNot, "no integer \"ver\"");

    const auto* entries = root->getProperty ("eqs").getArray();
    if (entries == nullptr)
        return refuse (whyNot, "no \"eqs\" array");
    if ((size_t)entries->size() > maxEntries)
        return refuse (whyNot, "more than " + juce::String ((int)maxEntries) + " entries");

    Catalogue catalogue;
    catalogue.version = (int)(juce::int64)version;
    for (const auto& entry : *entries)
    {
        const auto* object = entry.getDynamicObject();
        if (object == nullptr)
            return refuse (whyNot, "an entry that is not an object");
        catalogue.records.push_back (recordOf (*object));
    }
    return catalogue;
}

Catalogue readCatalogueFile (const juce::File& folder)
{
    // One byte over the limit is the trailing zero the program writes.
    const auto contents = RegularFile::read (folder.getChildFile (documentPath), (int64_t)maxDocumentBytes + 1);
    // Until a first update writes one there, the folder written into may hold none: the shipped
    // catalogue beside the program stands in.
    if (contents.status == RegularFile::Status::missing && folder != ProgramFolder::get())
        return readCatalogueFile (ProgramFolder::get());
    if (contents.status != RegularFile::Status::read)
        return {};
    return parseCatalogue (contents.bytes.getData(), contents.bytes.getSize()).value_or (Catalogue{});
}

juce::Image loadCataloguePicture (const juce::File& folder, const juce::String& pictureName)
{
    if (!isSafePictureName (pictureName))
        return {};
    return loadFromEither (folder, pictureName);
}

juce::Image loadCellBackground (const juce::File& folder)
{
    return loadFromEither (folder, catalogueCellBackground);
}

bool isAcceptablePicture (const void* data, size_t numBytes)
{
    const auto size = pictureDimensions (data, numBytes);
    if (!size || size->x <= 0 || size->y <= 0 || size->x > maxPictureSide || size->y > maxPictureSide)
        return false;
    return juce::ImageFileFormat::loadFrom (data, numBytes).isValid();
}
} // namespace zel
