// The program's icon for the desktop (menus, launchers, task switchers) in the hicolor sizes: a
// dark tile with the accent "Z" between the ear cups of a headset, drawn anew at each size so
// that the small ones stay sharp rather than being scaled down.
#include "Picture.h"

namespace
{
using juce::Graphics;
using juce::Path;
using juce::PathStrokeType;
using juce::Rectangle;

void drawAppIcon (Graphics& g, float size)
{
    const auto unit = size / 64.0f; // the drawing is laid out on a 64 x 64 grid
    const auto tile = Rectangle<float> (size, size).reduced (unit * 2.0f);

    g.setColour (Palette::background);
    g.fillRoundedRectangle (tile, unit * 12.0f);
    g.setColour (Palette::dim);
    g.drawRoundedRectangle (tile.reduced (0.5f), unit * 12.0f, juce::jmax (1.0f, unit));

    // Below 32 pixels the headset would only blur the letter: the letter alone, larger.
    const bool withHeadset = size >= 32.0f;
    const auto letterBox = Rectangle<float> (unit * (withHeadset ? 18.0f : 30.0f), unit * (withHeadset ? 18.0f : 30.0f))
                               .withCentre ({size * 0.5f, withHeadset ? unit * 39.0f : size * 0.5f});

    if (withHeadset)
    {
        Path band;
        band.addCentredArc (size * 0.5f, unit * 36.0f, unit * 20.0f, unit * 20.0f, 0.0f,
                            -juce::MathConstants<float>::pi * 0.5f, juce::MathConstants<float>::pi * 0.5f, true);
        g.setColour (Palette::grey);
        strokeRound (g, band, unit * 3.5f);

        g.setColour (Palette::accent);
        for (const float x : {unit * 8.5f, unit * 48.5f})
            g.fillRoundedRectangle ({x, unit * 31.0f, unit * 7.0f, unit * 17.0f}, unit * 3.0f);
    }

    Path letter;
    letter.startNewSubPath (letterBox.getTopLeft());
    letter.lineTo (letterBox.getTopRight());
    letter.lineTo (letterBox.getBottomLeft());
    letter.lineTo (letterBox.getBottomRight());
    g.setColour (Palette::accent);
    g.strokePath (letter,
                  PathStrokeType (unit * (withHeadset ? 5.0f : 7.0f), PathStrokeType::beveled, PathStrokeType::square));
}
} // namespace

void addAppIconPictures (PictureSet& set, const juce::String& iconName)
{
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        set.icons.push_back (
            {"hicolor/" + juce::String (size) + "x" + juce::String (size) + "/apps/" + iconName + ".png", size, size,
             [size] (Graphics& g) { drawAppIcon (g, (float)size); }});
}
