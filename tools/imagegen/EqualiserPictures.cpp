// The equaliser page: its on/off button and the catalogue's cards and shipped thumbnails.
#include "Picture.h"

namespace
{
using juce::Colour;
using juce::Graphics;
using juce::Path;

// 76 x 36, the button writes its text centred over it in white.
void drawEqButton (Graphics& g, bool on)
{
    const juce::Rectangle<float> body (1.0f, 1.0f, 74.0f, 34.0f);

    if (on)
    {
        g.setGradientFill (
            {Palette::accent.withAlpha (0.38f), 0.0f, 0.0f, Palette::accent.withAlpha (0.16f), 0.0f, 36.0f, false});
        g.fillRoundedRectangle (body, 8.0f);
        g.setColour (Palette::accent);
        g.drawRoundedRectangle (body.reduced (0.5f), 8.0f, Stroke::regular);
    }
    else
    {
        g.setGradientFill ({Colour (0xff3a3d42), 0.0f, 0.0f, Palette::raised, 0.0f, 36.0f, false});
        g.fillRoundedRectangle (body, 8.0f);
        g.setColour (Palette::grey);
        g.drawRoundedRectangle (body.reduced (0.5f), 8.0f, Stroke::thin);
    }
}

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

// 50 x 50 thumbnails of the shipped presets: a small response plot, gain over frequency.
void drawCurveThumbnail (Graphics& g, float (*gainAt) (float))
{
    g.fillAll (Palette::deep);

    g.setColour (Palette::dim);

    for (int line = 10; line < 50; line += 10)
    {
        g.fillRect (line, 0, 1, 50);
        g.fillRect (0, line, 50, 1);
    }

    Path curve, area;
    curve.startNewSubPath (0.0f, 25.0f - gainAt (0.0f));

    for (int x = 1; x <= 50; ++x)
        curve.lineTo ((float)x, 25.0f - gainAt ((float)x / 50.0f));

    area = curve;
    area.lineTo (50.0f, 50.0f);
    area.lineTo (0.0f, 50.0f);
    area.closeSubPath();

    g.setGradientFill (
        {Palette::accent.withAlpha (0.30f), 0.0f, 10.0f, Palette::accent.withAlpha (0.0f), 0.0f, 50.0f, false});
    g.fillPath (area);
    g.setColour (Palette::accent);
    strokeRound (g, curve, Stroke::regular);
}

float flatGain (float)
{
    return 0.0f;
}
float bassGain (float f)
{
    return 14.0f / (1.0f + std::exp ((f - 0.3f) * 14.0f)) - 2.0f;
}
float vocalGain (float f)
{
    return 12.0f * std::exp (-std::pow ((f - 0.55f) / 0.16f, 2.0f)) - 4.0f;
}
} // namespace

void addEqualiserPictures (PictureSet& set)
{
    auto& files = set.files;
    files.push_back ({"imgs/eq/eq-btn-on.png", 76, 36, [] (Graphics& g) { drawEqButton (g, true); }});
    files.push_back ({"imgs/eq/eq-btn-off.png", 76, 36, [] (Graphics& g) { drawEqButton (g, false); }});
    files.push_back ({"imgs/eq/online-eq-imgs/cell-bk.png", 390, 100, drawCellBackground});
    files.push_back (
        {"imgs/eq/online-eq-imgs/flat.png", 50, 50, [] (Graphics& g) { drawCurveThumbnail (g, flatGain); }});
    files.push_back (
        {"imgs/eq/online-eq-imgs/bass.png", 50, 50, [] (Graphics& g) { drawCurveThumbnail (g, bassGain); }});
    files.push_back (
        {"imgs/eq/online-eq-imgs/vocal.png", 50, 50, [] (Graphics& g) { drawCurveThumbnail (g, vocalGain); }});
}
