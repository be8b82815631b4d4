// The settings window and the about page.
#include "Picture.h"

namespace
{
using juce::Colour;
using juce::Graphics;

// The settings window, 240 x 120: a title strip (the window writes "Setting" at (30, 5) and puts
// the gear at (5, 5)) over a softly lit body.
void drawSettingsBackground (Graphics& g)
{
    g.setGradientFill ({Palette::raised, 0.0f, 30.0f, Palette::background, 0.0f, 120.0f, false});
    g.fillAll();

    g.setColour (Palette::deep);
    g.fillRect (0, 0, 240, 30);
    g.setColour (Palette::dim);
    g.fillRect (0, 30, 240, 1);
    g.setColour (Palette::accent);
    g.fillRect (0, 30, 60, 1);

    g.setColour (Palette::dim);
    g.drawRect (0, 0, 240, 120, 1);
}

void drawSettingsIcon (Graphics& g)
{
    g.addTransform (juce::AffineTransform::scale (20.0f / 28.0f));
    drawGear (g, Palette::accent);
}
} // namespace

void addSettingsPictures (PictureSet& set)
{
    set.files.push_back ({"imgs/set/bk.png", 240, 120, drawSettingsBackground});
    set.files.push_back ({"imgs/set/set.png", 20, 20, drawSettingsIcon});

    set.embedded.push_back ({"about_icon.png", 30, 30, [] (Graphics& g) { drawMark (g, {0.0f, 0.0f, 30.0f, 30.0f}); }});
}
