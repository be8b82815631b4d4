// The effects page: the pictures beside its listening modes, and the pictures compiled into the
// program (engine switch, knob face, preset browser rows).
#include "Picture.h"

namespace
{
using juce::Colour;
using juce::Graphics;
using juce::Path;

constexpr float pi = juce::MathConstants<float>::pi;

// 120 x 60: the plain sound, three calm waves in the page's blue.
void drawWave (Graphics& g)
{
    for (int layer = 2; layer >= 0; --layer)
    {
        Path wave;
        const float amplitude = 18.0f - 5.0f * (float)layer, phase = 0.6f * (float)layer;
        wave.startNewSubPath (4.0f, 30.0f + amplitude * std::sin (phase));

        for (float x = 5.0f; x <= 116.0f; x += 1.0f)
            wave.lineTo (x, 30.0f + amplitude * std::sin ((x - 4.0f) / 112.0f * 4.0f * pi + phase) *
                                        std::sin ((x - 4.0f) / 112.0f * pi));

        g.setColour (Palette::blue.withAlpha (layer == 0 ? 1.0f : 0.45f - 0.15f * (float)layer));
        strokeRound (g, wave, layer == 0 ? Stroke::bold : Stroke::regular);
    }
}

// 104 x 116: the listener ringed by seven speakers, "7.1" under them.
void drawSurroundBadge (Graphics& g)
{
    const juce::Point<float> centre (52.0f, 46.0f);

    g.setColour (Palette::blue.withAlpha (0.35f));
    g.drawEllipse (juce::Rectangle<float> (56.0f, 56.0f).withCentre (centre), Stroke::thin);

    for (float degrees : {0.0f, -40.0f, 40.0f, -90.0f, 90.0f, -140.0f, 140.0f})
    {
        const float a = degrees * pi / 180.0f;
        g.setColour (Palette::grey);
        g.fillRoundedRectangle (juce::Rectangle<float> (10.0f, 12.0f)
                                    .withCentre ({centre.x + 40.0f * std::sin (a), centre.y - 38.0f * std::cos (a)}),
                                2.5f);
    }

    drawListener (g, centre, 12.0f, Palette::blue);

    g.setColour (Palette::light);
    g.setFont (pictureFont (22.0f, true));
    g.drawText ("7.1", juce::Rectangle<float> (0.0f, 90.0f, 104.0f, 26.0f), juce::Justification::centred, false);
}

// 100 x 40, the engine switch (its caption is written to the right of it): a track with the
// knob at the end of the state, a power sign on the knob.
void drawEngineSwitch (Graphics& g, bool on)
{
    const juce::Rectangle<float> track (2.0f, 4.0f, 96.0f, 32.0f);
    g.setColour (on ? Palette::accent : Palette::dim);
    g.fillRoundedRectangle (track, 16.0f);
    g.setColour (on ? Palette::accent.darker (0.3f) : Palette::grey);
    g.drawRoundedRectangle (track.reduced (0.5f), 16.0f, Stroke::thin);

    g.setColour (on ? Palette::background : Colour (0xffb0b3b8));
    g.setFont (pictureFont (13.0f, true));
    g.drawText (on ? "ON" : "OFF",
                on ? juce::Rectangle<float> (12.0f, 4.0f, 50.0f, 32.0f)
                   : juce::Rectangle<float> (40.0f, 4.0f, 50.0f, 32.0f),
                juce::Justification::centred, false);

    const auto knob = juce::Rectangle<float> (26.0f, 26.0f).withCentre ({on ? 82.0f : 19.0f, 20.0f});
    g.setColour (on ? Palette::background : Colour (0xffb0b3b8));
    g.fillEllipse (knob);

    Path power;
    power.addCentredArc (knob.getCentreX(), knob.getCentreY(), 6.5f, 6.5f, 0.0f, pi * 0.2f, pi * 1.8f, true);
    power.startNewSubPath (knob.getCentreX(), knob.getCentreY() - 9.0f);
    power.lineTo (knob.getCentreX(), knob.getCentreY() - 2.0f);
    g.setColour (on ? Palette::accent : Palette::dim);
    strokeRound (g, power, Stroke::regular);
}

// 50 x 50 knob face; the look draws the value arc over the outer ring (from 70% of the radius
// out) and the pointer, so the face keeps to the middle and leaves the ring a dark track.
void drawKnob (Graphics& g)
{
    const juce::Point<float> centre (25.0f, 25.0f);
    g.setColour (Palette::deep);
    g.fillEllipse (juce::Rectangle<float> (46.0f, 46.0f).withCentre (centre));

    const auto face = juce::Rectangle<float> (30.0f, 30.0f).withCentre (centre);
    g.setGradientFill (
        {Colour (0xff4a4e54), face.getX(), face.getY(), Colour (0xff2a2d31), face.getRight(), face.getBottom(), false});
    g.fillEllipse (face);
    g.setColour (Palette::grey);
    g.drawEllipse (face.reduced (0.5f), Stroke::thin);
    g.setColour (Colour (0x22ffffff));
    g.drawEllipse (face.reduced (3.0f), Stroke::thin);
}

// 100 x 30 rows of the preset browser, stretched over a row. Selected rows carry white names,
// the others black ones on the lists' light backgrounds.
void drawRow (Graphics& g, bool selected, Colour plain)
{
    if (selected)
    {
        g.setGradientFill ({Colour (0xff33363a), 0.0f, 0.0f, Palette::background, 0.0f, 30.0f, false});
        g.fillAll();
        g.setColour (Palette::accent);
        g.fillRect (0, 0, 3, 30);
        g.setColour (Palette::accent.withAlpha (0.5f));
        g.fillRect (0, 29, 100, 1);
    }
    else
    {
        g.fillAll (plain);
        g.setColour (plain.darker (0.12f));
        g.fillRect (0, 29, 100, 1);
        g.setColour (juce::Colours::white.withAlpha (0.6f));
        g.fillRect (0, 0, 100, 1);
    }
}
} // namespace

void addEffectsPictures (PictureSet& set)
{
    set.files.push_back ({"img2/blue-wave-30x60.png", 120, 60, drawWave});
    set.files.push_back ({"img2/v71.png", 104, 116, drawSurroundBadge});

    auto& embedded = set.embedded;
    embedded.push_back ({"engine_on.png", 100, 40, [] (Graphics& g) { drawEngineSwitch (g, true); }});
    embedded.push_back ({"engine_off.png", 100, 40, [] (Graphics& g) { drawEngineSwitch (g, false); }});
    embedded.push_back ({"knob.png", 50, 50, drawKnob});
    embedded.push_back ({"category_row.png", 100, 30, [] (Graphics& g) { drawRow (g, false, Colour (0xffdddddd)); }});
    embedded.push_back (
        {"category_row_selected.png", 100, 30, [] (Graphics& g) { drawRow (g, true, Colour (0xffdddddd)); }});
    embedded.push_back ({"effect_row.png", 100, 30, [] (Graphics& g) { drawRow (g, false, Colour (0xffeeeeee)); }});
    embedded.push_back (
        {"effect_row_selected.png", 100, 30, [] (Graphics& g) { drawRow (g, true, Colour (0xffeeeeee)); }});
}
