// Fuzz target of "setting/eq.xml": any bytes as the equaliser preset file, read as the equaliser
// page reads it (EqualiserModel::readPresetFile).
//
// What must hold for every file:
// - six presets of 15 gains come back, each a whole number of dB within the reader's
//   saturation (-1e9..1e9) whose plug-in value is a finite number within 0..1;
// - a file the XML reader refuses (or a missing one) gives flat presets;
// - where the file has a preset's element and its i-th child element, band i's gain is that
//   element's text read as a decimal integer (leading white space, a sign, digits, saturated),
//   and every band past the last element is 0 dB;
// - reading the same bytes again gives the same presets.
#include "FuzzSupport.h"

#include "base/SafeXmlReader.h"
#include "ui/pages/eq/EqualiserModel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
using namespace zel;
using zelfuzz::check;
namespace Eq = EqualiserModel;

constexpr long long saturation = 1000000000;

/** The text as the C library reads a decimal integer, saturated. */
long long plainInteger (const juce::String& text)
{
    return std::clamp (std::strtoll (text.toRawUTF8(), nullptr, 10), -saturation, saturation);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    zelfuzz::clearScratchFolder();
    const auto path = zelfuzz::scratchFolder() / "eq.xml";
    zelfuzz::writeBytes (path, {data, size});
    const juce::File file (path.string());

    const auto presets = Eq::readPresetFile (file);
    for (const auto& preset : presets)
        for (const auto gain : preset)
        {
            check (gain >= -saturation && gain <= saturation);
            const auto value = Eq::gainToValue (gain);
            check (std::isfinite (value) && value >= 0.0f && value <= 1.0f);
        }

    const auto read = SafeXmlReader::readFile (file);
    for (size_t p = 0; p < presets.size(); ++p)
    {
        const auto* element = read.root != nullptr ? read.root->getChildByName (Eq::presetNames[p]) : nullptr;
        const int present = element != nullptr ? std::min (element->getNumChildElements(), Eq::numBands) : 0;
        for (int band = 0; band < Eq::numBands; ++band)
        {
            const auto gain = presets[p][(size_t)band];
            if (band < present)
                check (gain == plainInteger (element->getChildElement (band)->getAllSubText()));
            else
                check (gain == 0);
        }
    }

    check (Eq::readPresetFile (file) == presets);
    return 0;
}
