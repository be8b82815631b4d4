// The volume page: the product picture shown for the headset model that has one.
#include "Picture.h"

namespace
{
using juce::Colour;
using juce::Graphics;
using juce::Path;

// A headset seen from the front: band, two cups, the microphone boom on the left, the lettering
// below. 320 x 400, drawn unscaled in the lower right of the page.
void drawHeadset (Graphics& g)
{
    const float cx = 160.0f;

    g.setGradientFill (
        {Palette::accent.withAlpha (0.10f), cx, 170.0f, Palette::accent.withAlpha (0.0f), cx, 20.0f, true});
    g.fillEllipse (10.0f, 20.0f, 300.0f, 300.0f);

    // band: a thick arc with a lighter inner edge
    Path band;
    band.addCentredArc (cx, 170.0f, 110.0f, 120.0f, 0.0f, -juce::MathConstants<float>::pi * 0.5f,
                        juce::MathConstants<float>::pi * 0.5f, true);
    g.setColour (Colour (0xff3a3d42));
    strokeRound (g, band, 16.0f);
    g.setColour (Palette::grey);
    strokeRound (g, band, Stroke::regular);

    // cups
    for (float side : {-1.0f, 1.0f})
    {
        const auto cup = juce::Rectangle<float> (62.0f, 104.0f).withCentre ({cx + side * 112.0f, 196.0f});
        g.setGradientFill (
            {Colour (0xff3a3d42), cup.getX(), cup.getY(), Palette::deep, cup.getRight(), cup.getBottom(), false});
        g.fillRoundedRectangle (cup, 26.0f);
        g.setColour (Palette::grey);
        g.drawRoundedRectangle (cup.reduced (1.0f), 26.0f, Stroke::regular);
        g.setColour (Palette::accent);
        g.drawRoundedRectangle (cup.reduced (11.0f), 18.0f, Stroke::bold);
        g.fillEllipse (juce::Rectangle<float> (8.0f, 8.0f).withCentre (cup.getCentre()));
    }

    // microphone boom from the left cup
    Path boom;
    boom.startNewSubPath (cx - 112.0f, 236.0f);
    boom.cubicTo (cx - 112.0f, 290.0f, cx - 80.0f, 300.0f, cx - 36.0f, 296.0f);
    g.setColour (Palette::grey);
    strokeRound (g, boom, 5.0f);
    g.setColour (Palette::accent);
    g.fillRoundedRectangle (cx - 44.0f, 288.0f, 22.0f, 16.0f, 7.0f);

    drawLettering (g, {92, 328, 200, 48}, Palette::accent, Palette::light, 34.0f);
}
} // namespace

void addVolumePictures (PictureSet& set)
{
    set.files.push_back ({"imgs/vols/tamblor.png", 320, 400, drawHeadset});
}
