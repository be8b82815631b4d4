// The online equaliser catalogue "setting/online-eq.json" and its pictures in
// "imgs/eq/online-eq-imgs":
//
//   {"name": text, "ver": integer,
//    "eqs": [{"name": text, "img": picture address,
//             "v40", "v64", "v100", "v160", "v250", "v400", "v630", "v1k", "v1k6", "v2k5", "v4k",
//             "v6k3", "v10k", "v14k", "v16k": gains in dB of the 15 bands, integers}, ...]}
//
// The file holds the fetched text byte for byte followed by one zero byte; either form reads.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <optional>
#include <vector>

namespace zel
{
namespace OnlineCatalogue
{
constexpr int numBands = 15;
constexpr int minGain = -24, maxGain = 24;

/** The gain keys of bands 0..14 ("v64" is the 63 Hz band). */
extern const std::array<const char*, numBands> gainKeys;

/** Limits on what the network may send; a larger document or picture is refused whole. */
constexpr size_t maxDocumentBytes = 256 * 1024;
constexpr size_t maxEntries = 200;
constexpr size_t maxPictureBytes = 512 * 1024;
constexpr int maxPictureSide = 512;

/** Below the folder that holds what the program writes. */
constexpr const char* documentPath = "setting/online-eq.json";
constexpr const char* pictureFolderPath = "imgs/eq/online-eq-imgs";
} // namespace OnlineCatalogue

struct CatalogueRecord
{
    juce::String name;
    /** The local file name of the entry's picture: empty when the address's last segment is not
        an acceptable picture name (isSafePictureName), and the cell then draws without one. */
    juce::String pictureName;
    juce::String pictureAddress;
    std::array<int, OnlineCatalogue::numBands> gains{}; // dB, within minGain..maxGain
};

struct Catalogue
{
    int version = 0;
    std::vector<CatalogueRecord> records;
};

/** Reads a catalogue document. It must be at most maxDocumentBytes (a trailing zero byte aside),
    a JSON object with an integer "ver" and an "eqs" array of at most maxEntries objects, nested
    no deeper than a catalogue needs; otherwise nothing, with the reason. Within an entry a
    missing or mistyped field reads as empty text or 0, and gains are clamped to -24..24. */
std::optional<Catalogue> parseCatalogue (const void* data, size_t numBytes, juce::String* whyNot = nullptr);

/** folder/setting/online-eq.json, or the program folder's own when the folder has none; an
    empty catalogue (version 0) when it is not a regular file, is too large or does not parse. */
Catalogue readCatalogueFile (const juce::File& folder);

/** The picture of a record, from folder/imgs/eq/online-eq-imgs, else from the same place in the
    program's own folder (the shipped pictures); null when neither holds an acceptable one. */
juce::Image loadCataloguePicture (const juce::File& folder, const juce::String& pictureName);

/** The cell background "cell-bk.png", looked for the same way. */
juce::Image loadCellBackground (const juce::File& folder);

/** True for PNG or JPEG bytes whose header declares at most maxPictureSide on each side and
    that then decode; the header is read first so a small file declaring a huge picture never
    reaches the decoder. */
bool isAcceptablePicture (const void* data, size_t numBytes);
} // namespace zel
