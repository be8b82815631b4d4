#include "OnlineCatalogue.h"

#include "base/Pictures.h"
#include "base/ProgramFolder.h"
#include "base/RegularFile.h"
#include "base/SafeNames.h"

#include <cmath>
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

// The framework's JSON reader recurses once per level: a document of nothing but brackets would
// exhaust the stack of the thread reading it. A catalogue needs three levels.
constexpr int maxNesting = 32;

bool nestsTooDeep (const char* text, size_t numBytes)
{
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < numBytes; ++i)
    {
        const char c = text[i];
        if (inString)
        {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxNesting)
                return true;
        }
        else if (c == ']' || c == '}')
            --depth;
    }
    return false;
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
    if (nestsTooDeep (text, numBytes))
        return refuse (whyNot, "nested too deeply");

    juce::var document;
    if (juce::JSON::parse (juce::String::fromUTF8 (text, (int)numBytes), document).failed())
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
