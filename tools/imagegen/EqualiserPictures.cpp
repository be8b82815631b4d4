// The equaliser page: its on/off button.
#include "Picture.h"

namespace
{
using juce::Colour;
using juce::Graphics;
using juce::Path;

// 76 x 36, the button writes its text centred over it in white.
void drawEqButton (Graphics& g, bool on)
{
    // The one-pixel margin on the 76 x 36 canvas leaves room for the two-pixel "on" outline:
    // centred 1.5 from the edge, it covers 0.5 to 2.5 and is not clipped.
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
        // Insetting by half a pixel puts the line's centre at 1.5, so a width of 1 fills exactly
        // the pixels from 1 to 2 and stays sharp.
        g.drawRoundedRectangle (body.reduced (0.5f), 8.0f, Stroke::thin);
    }
}
} // namespace

void addEqualiserPictures (PictureSet& set)
{
    auto& files = set.files;
    // Picture::draw receives only the Graphics, so each lambda fixes the state its file shows.
    files.push_back ({"imgs/eq/eq-btn-on.png", 76, 36, [] (Graphics& g) { drawEqButton (g, true); }});
    files.push_back ({"imgs/eq/eq-btn-off.png", 76, 36, [] (Graphics& g) { drawEqButton (g, false); }});
}
