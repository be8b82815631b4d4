// The online equaliser catalogue as shipped: the cell background and one thumbnail per entry of
// resources/setting/online-eq.json (a response plot of the entry's 15 gains; keep the two in step).
#include "Picture.h"

#include <array>

namespace
{
using juce::Colour;
using juce::Graphics;
using juce::Path;

// 390 x 100, the card of one catalogue entry: the thumbnail sits at (20, 25), the name from
// x 80, the switch at (320, 40); a faint curve runs behind the name.
void drawCellBackground (Graphics& g)
{
    g.setGradientFill ({Palette::raised, 0.0f, 0.0f, Palette::background, 390.0f, 100.0f, false});
    g.fillAll();

    Path curve;
    curve.startNewSubPath (70.0f, 78.0f);

    for (float x = 70.0f; x <= 390.0f; x += 4.0f)
        curve.lineTo (x, 72.0f - 10.0f * std::sin ((x - 70.0f) / 50.0f) * std::exp (-(x - 70.0f) / 260.0f));

    g.setColour (Palette::accent.withAlpha (0.10f));
    strokeRound (g, curve, Stroke::regular);

    // the thumbnail's well
    g.setColour (Palette::deep);
    g.fillRoundedRectangle (19.0f, 24.0f, 52.0f, 52.0f, 9.0f);

    g.setColour (Colour (0x0effffff));
    g.fillRect (0, 0, 390, 1);
}

using Gains = std::array<int, 15>;

// 50 x 50: gain over the 15 bands (40 Hz at the left, 16 kHz at the right), +-12 dB full height.
void drawResponseThumbnail (Graphics& g, const Gains& gains)
{
    g.fillAll (Palette::deep);

    g.setColour (Palette::dim);
    for (int line = 10; line < 50; line += 10)
    {
        g.fillRect (line, 0, 1, 50);
        g.fillRect (0, line, 50, 1);
    }
    g.setColour (Palette::muted);
    g.fillRect (0, 25, 50, 1); // 0 dB

    const auto at = [&gains] (size_t band)
    { return juce::Point<float> (3.0f + 44.0f * (float)band / 14.0f, 25.0f - 1.7f * (float)gains[band]); };

    Path line;
    line.startNewSubPath (0.0f, at (0).y);
    for (size_t band = 0; band < gains.size(); ++band)
        line.lineTo (at (band));
    line.lineTo (50.0f, at (gains.size() - 1).y);
    const auto curve = line.createPathWithRoundedCorners (6.0f);

    auto area = curve;
    area.lineTo (50.0f, 50.0f);
    area.lineTo (0.0f, 50.0f);
    area.closeSubPath();

    g.setGradientFill (
        {Palette::accent.withAlpha (0.34f), 0.0f, 8.0f, Palette::accent.withAlpha (0.0f), 0.0f, 50.0f, false});
    g.fillPath (area);
    g.setColour (Palette::accent);
    strokeRound (g, curve, Stroke::regular);
}

struct ShippedEntry
{
    const char* file;
    Gains gains;
};

// The same gains as the shipped catalogue's entries.
const ShippedEntry shippedEntries[]{
    {"flat.png", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"bass.png", {8, 7, 6, 4, 2, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0}},
    {"vocal.png", {-3, -3, -2, -1, 0, 2, 4, 5, 5, 4, 2, 0, -1, -2, -2}},
    {"air.png", {0, 0, 0, -1, -1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 5}},
    {"warm.png", {4, 4, 3, 3, 2, 1, 0, -1, -2, -2, -3, -3, -4, -4, -5}},
    {"vshape.png", {6, 5, 4, 2, 0, -2, -3, -3, -2, 0, 2, 4, 5, 5, 4}},
};
} // namespace

void addOnlineEqPictures (PictureSet& set)
{
    const juce::String folder = "imgs/eq/online-eq-imgs/";
    set.files.push_back ({folder + "cell-bk.png", 390, 100, drawCellBackground});
    for (const auto& entry : shippedEntries)
        set.files.push_back (
            {folder + entry.file, 50, 50, [gains = entry.gains] (Graphics& g) { drawResponseThumbnail (g, gains); }});
}
