// Fuzz target of "setting/online-eq.json": any bytes as the online equaliser catalogue, read
// both as the network hands it to the updater (parseCatalogue on the fetched bytes) and as the
// equaliser page reads the file (readCatalogueFile).
//
// What must hold for every document:
// - an accepted one has at most maxEntries records, every gain within -24..24, and a picture
//   name that is empty or passes isSafePictureName, is the last segment of the record's
//   address, and names a file directly inside the picture folder;
// - the file and the fetched bytes read alike, and so does a text with or without the zero
//   byte the program writes after it; a refused document reads from the file as an empty
//   catalogue.
#include "FuzzSupport.h"

#include "base/SafeNames.h"
#include "ui/pages/eq/online/OnlineCatalogue.h"

#include <cstring>
#include <vector>

namespace
{
using namespace zel;
using zelfuzz::check;

bool sameRecords (const Catalogue& a, const Catalogue& b)
{
    if (a.version != b.version || a.records.size() != b.records.size())
        return false;
    for (size_t i = 0; i < a.records.size(); ++i)
    {
        const auto& x = a.records[i];
        const auto& y = b.records[i];
        if (x.name != y.name || x.pictureName != y.pictureName || x.pictureAddress != y.pictureAddress ||
            x.gains != y.gains)
            return false;
    }
    return true;
}

void checkAccepted (const Catalogue& catalogue, const juce::File& pictureFolder)
{
    check (catalogue.records.size() <= OnlineCatalogue::maxEntries);
    for (const auto& record : catalogue.records)
    {
        for (const auto gain : record.gains)
            check (gain >= OnlineCatalogue::minGain && gain <= OnlineCatalogue::maxGain);
        if (record.pictureName.isEmpty())
            continue;
        check (isSafePictureName (record.pictureName));
        check (record.pictureName == juce::URL (record.pictureAddress).getFileName());
        check (pictureFolder.getChildFile (record.pictureName).getParentDirectory() == pictureFolder);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    zelfuzz::clearScratchFolder();
    const juce::File folder (zelfuzz::scratchFolder().string());
    const auto file = folder.getChildFile (OnlineCatalogue::documentPath);
    check (file.getParentDirectory().createDirectory());
    zelfuzz::writeBytes (file.getFullPathName().toStdString(), {data, size});

    const auto fetched = parseCatalogue (data, size);
    if (fetched)
        checkAccepted (*fetched, folder.getChildFile (OnlineCatalogue::pictureFolderPath));

    // A text without zero bytes, as fetched and as the program writes it.
    if (size == 0 || std::memchr (data, 0, size) == nullptr)
    {
        std::vector<uint8_t> written (data, data + size);
        written.push_back (0);
        const auto withZero = parseCatalogue (written.data(), written.size());
        check (fetched.has_value() == withZero.has_value());
        if (fetched)
            check (sameRecords (*fetched, *withZero));
    }

    check (sameRecords (readCatalogueFile (folder), fetched.value_or (Catalogue{})));
    return 0;
}
