// The pictures of the main window's frame: background, splash, tray icon, left and top panels,
// and the switch of the pages.
#include "Picture.h"

namespace
{
using juce::Colour;
using juce::Graphics;
using juce::Path;

//==============================================================================
void drawBackground (Graphics& g)
{
    // This base shows through only in the right-hand area, where the glow below is mostly
    // transparent. The strips and lines that follow are opaque or lie on opaque ones.
    g.fillAll (Palette::background);

    g.setGradientFill ({Colour (0xff1d1f22), 0.0f, 0.0f, Colour (0xff222427), 0.0f, 80.0f, false});
    g.fillRect (0, 0, 1000, 80);

    g.setColour (Colour (0xff212326));
    // The panels and the lines share out the picture without overlap: rows 0 to 79 are the top
    // strip, row 80 the line, and 81 + 619 = 700. Across, column 150 is the line and 151 + 849 =
    // 1000.
    g.fillRect (0, 81, 150, 619);

    // A radial gradient: the second point only sets the radius, here 1000 - 500 = 500. Both stops
    // are the accent colour and differ only in alpha, so the glow fades out without a shift in
    // hue, and past the radius it leaves the base as it is.
    g.setGradientFill (
        {Palette::accent.withAlpha (0.07f), 1000.0f, 80.0f, Palette::accent.withAlpha (0.0f), 500.0f, 80.0f, true});
    g.fillRect (151, 81, 849, 619);

    g.setColour (Colour (0xff33363a));
    g.fillRect (0, 80, 1000, 1);
    g.fillRect (150, 81, 1, 619);

    // Translucent, so it blends with the grey line drawn just before and has to come after it.
    g.setColour (Palette::accent.withAlpha (0.6f));
    g.fillRect (0, 80, 150, 1);
}

// Saved under a .jpg name, a format without transparency, so the opaque gradient covers the whole
// 300 x 100 before anything else is drawn.
void drawSplash (Graphics& g)
{
    g.setGradientFill ({Colour (0xff1d1f22), 0.0f, 0.0f, Colour (0xff2c2f33), 300.0f, 100.0f, false});
    g.fillAll();
    drawLettering (g, {24, 14, 260, 56}, Palette::accent, Palette::light, 40.0f);

    g.setColour (Palette::dim);
    g.fillRect (24, 78, 252, 2);
    g.setColour (Palette::accent);
    // The first third of the rule, 84 of 252, painted over the dim one.
    g.fillRect (24, 78, 84, 2);
}

// Makes the same drawMark call as about_icon.png in the settings pictures, so a change to one
// alone makes the two icons differ.
void drawTrayIcon (Graphics& g)
{
    drawMark (g, {0.0f, 0.0f, 30.0f, 30.0f});
}

//==============================================================================
// Left panel buttons: 120 x 150, the symbol in a ring in the upper part; the panel writes the
// label below it.
enum class ButtonState
{
    normal,
    over,
    down
};

// Centre of the ring and origin of the four symbols. With the ring's radius of 40 it spans y 18 to
// 98, which leaves 98 to 150 for the label.
constexpr float symbolX = 60.0f, symbolY = 58.0f;

// Like the other three symbol functions it sets no colour: it draws in whatever colour
// drawLeftButton chose just before the call.
void drawVolumeSymbol (Graphics& g)
{
    Path speaker;
    speaker.startNewSubPath (symbolX - 16, symbolY - 6);
    speaker.lineTo (symbolX - 8, symbolY - 6);
    speaker.lineTo (symbolX + 2, symbolY - 14);
    speaker.lineTo (symbolX + 2, symbolY + 14);
    speaker.lineTo (symbolX - 8, symbolY + 6);
    speaker.lineTo (symbolX - 16, symbolY + 6);
    speaker.closeSubPath();
    g.fillPath (speaker);

    for (auto radius : {8.0f, 14.0f})
    {
        Path wave;
        // JUCE measures arc angles clockwise from the top, so 0.2 pi to 0.8 pi is 36 to 144
        // degrees. That is centred on 90 degrees, and the waves open to the right, away from the
        // cone.
        wave.addCentredArc (symbolX + 4, symbolY, radius, radius, 0.0f, juce::MathConstants<float>::pi * 0.2f,
                            juce::MathConstants<float>::pi * 0.8f, true);
        strokeRound (g, wave, Stroke::bold);
    }
}

void drawEqualiserSymbol (Graphics& g)
{
    // Offsets from the middle of each rail, positive meaning lower. A rail reaches 15 either way
    // and a knob has a radius of 4.5, so values beyond 10.5 would push a knob past the rail's end.
    const float knobs[]{6.0f, -8.0f, 2.0f};

    for (int i = 0; i < 3; ++i)
    {
        // The rails stand at x 48, 60 and 72, evenly about the ring's centre.
        const float x = symbolX - 12.0f + 12.0f * (float)i;
        g.fillRoundedRectangle (x - 1.25f, symbolY - 15.0f, 2.5f, 30.0f, 1.25f);
        g.fillEllipse (x - 4.5f, symbolY + knobs[i] - 4.5f, 9.0f, 9.0f);
    }
}

void drawSurroundSymbol (Graphics& g)
{
    g.setFont (pictureFont (26.0f, true));
    g.drawText ("7.1", juce::Rectangle<float> (symbolX - 30, symbolY - 16, 60, 32), juce::Justification::centred,
                false);
}

void drawMicrophoneSymbol (Graphics& g)
{
    // The corner radius is half the width, which makes both ends of the capsule full half circles.
    g.fillRoundedRectangle (symbolX - 6.5f, symbolY - 19.0f, 13.0f, 24.0f, 6.5f);

    Path cradle;
    // From 90 to 270 degrees clockwise runs through the bottom, giving a U under the capsule. Its
    // lowest point is symbolY - 2 + 11 = symbolY + 9, where the stem begins; moving one means
    // moving the other.
    cradle.addCentredArc (symbolX, symbolY - 2.0f, 11.0f, 11.0f, 0.0f, juce::MathConstants<float>::pi * 0.5f,
                          juce::MathConstants<float>::pi * 1.5f, true);
    // Stem and foot are sub-paths of their own, so a single stroke draws all three parts without
    // lines joining them.
    cradle.startNewSubPath (symbolX, symbolY + 9.0f);
    cradle.lineTo (symbolX, symbolY + 16.0f);
    cradle.startNewSubPath (symbolX - 8.0f, symbolY + 16.0f);
    cradle.lineTo (symbolX + 8.0f, symbolY + 16.0f);
    strokeRound (g, cradle, Stroke::bold);
}

// Paints from back to front: wash, ring, symbol. The symbol pointer is called without a check, so
// it must not be null.
void drawLeftButton (Graphics& g, ButtonState state, void (*symbol) (Graphics&))
{
    const juce::Rectangle<float> ring (symbolX - 40.0f, symbolY - 40.0f, 80.0f, 80.0f);

    // The normal state falls through both branches and gets no wash inside its ring.
    if (state == ButtonState::over)
    {
        g.setColour (Colour (0x10ffffff));
        g.fillEllipse (ring);
    }
    else if (state == ButtonState::down)
    {
        g.setColour (Palette::accent.withAlpha (0.12f));
        g.fillEllipse (ring);
    }

    const Colour ringColour = state == ButtonState::down   ? Palette::accent
                              : state == ButtonState::over ? Colour (0xff8a8e94)
                                                           : Palette::dim;
    const Colour symbolColour = state == ButtonState::down   ? Palette::accent
                                : state == ButtonState::over ? Palette::light
                                                             : Colour (0xff9a9da2);
    g.setColour (ringColour);
    g.drawEllipse (ring.reduced (1.0f), Stroke::regular);

    // Has to stay directly before the call, or the symbol would come out in the ring's colour.
    g.setColour (symbolColour);
    symbol (g);
}

//==============================================================================
// Top panel.
void drawLogo (Graphics& g, bool connected)
{
    // Both states use the same area and letter height, so swapping the pictures changes colours
    // only.
    drawLettering (g, {0, 0, 150, 50}, connected ? Palette::accent : Palette::muted,
                   connected ? Palette::light : Colour (0xff8a8d92), 36.0f);
}

// The mask lies behind the settings button: a ring around it and a status light to its left.
void drawMask (Graphics& g, bool connected)
{
    const Colour colour = connected ? Palette::accent : Palette::dim;

    // The halo goes under the dot and shares its centre: 1 + 7 = 4 + 4 = 8 across and 23 + 7 = 26
    // + 4 = 30 down.
    if (connected)
    {
        g.setColour (colour.withAlpha (0.18f));
        g.fillEllipse (1.0f, 23.0f, 14.0f, 14.0f);
    }

    g.setColour (colour);
    g.fillEllipse (4.0f, 26.0f, 8.0f, 8.0f);
    g.drawEllipse (18.0f, 9.0f, 42.0f, 42.0f, Stroke::regular);
}

void drawHelp (Graphics& g, Colour colour)
{
    g.setColour (colour);
    g.drawEllipse (3.0f, 3.0f, 22.0f, 22.0f, Stroke::regular);
    g.setFont (pictureFont (16.0f, true));
    g.drawText ("?", 0, 0, 28, 28, juce::Justification::centred, false);
}

//==============================================================================
void drawSwitch (Graphics& g, bool on)
{
    g.setColour (on ? Palette::accent : Palette::dim);
    g.fillRoundedRectangle (1.0f, 1.0f, 58.0f, 24.0f, 12.0f);
    g.setColour (on ? Palette::background : Colour (0xffb0b3b8));
    // The knob keeps 4 pixels to the end of the track in both positions: 5 - 1 when off, 59 - 55
    // when on. Swapping the pictures moves it by 32.
    g.fillEllipse (on ? 37.0f : 5.0f, 4.0f, 18.0f, 18.0f);
}
} // namespace

// Nothing is drawn here; each entry pairs a path and a pixel size with the function that paints
// it. Those functions use absolute coordinates, so a size changed here needs the matching change
// there.
void addShellPictures (PictureSet& set)
{
    auto& pictures = set.files;
    pictures.push_back ({"imgs/bk/win-bk.png", 1000, 700, drawBackground});
    pictures.push_back ({"imgs/icon/init-dlg.jpg", 300, 100, drawSplash});
    pictures.push_back ({"imgs/icon/logo30x30.png", 30, 30, drawTrayIcon});

    struct LeftButton
    {
        const char* name;
        void (*symbol) (Graphics&);
    };

    for (const auto& b : {LeftButton{"vol", drawVolumeSymbol}, LeftButton{"eq", drawEqualiserSymbol},
                          LeftButton{"7.1", drawSurroundSymbol}, LeftButton{"mic", drawMicrophoneSymbol}})
    {
        const juce::String base = juce::String ("imgs/left/") + b.name;
        // Copied out so that the lambdas hold the pointer by value; b refers to a temporary list
        // that is gone after the loop.
        const auto symbol = b.symbol;
        pictures.push_back ({base + "-normal.png", 120, 150,
                             [symbol] (Graphics& g) { drawLeftButton (g, ButtonState::normal, symbol); }});
        pictures.push_back (
            {base + "-over.png", 120, 150, [symbol] (Graphics& g) { drawLeftButton (g, ButtonState::over, symbol); }});
        pictures.push_back (
            {base + "-down.png", 120, 150, [symbol] (Graphics& g) { drawLeftButton (g, ButtonState::down, symbol); }});
    }

    pictures.push_back ({"imgs/top/logo.png", 150, 50, [] (Graphics& g) { drawLogo (g, true); }});
    pictures.push_back ({"imgs/top/logo-dis.png", 150, 50, [] (Graphics& g) { drawLogo (g, false); }});
    pictures.push_back ({"imgs/top/mask-logo-enable.png", 60, 60, [] (Graphics& g) { drawMask (g, true); }});
    pictures.push_back ({"imgs/top/mask-logo-disable.png", 60, 60, [] (Graphics& g) { drawMask (g, false); }});
    pictures.push_back ({"imgs/top/btn-set-normal.png", 28, 28, [] (Graphics& g) { drawGear (g, Palette::light); }});
    pictures.push_back ({"imgs/top/btn-set-down.png", 28, 28, [] (Graphics& g) { drawGear (g, Palette::accent); }});
    pictures.push_back ({"imgs/top/btn-help-normal.png", 28, 28, [] (Graphics& g) { drawHelp (g, Palette::light); }});
    pictures.push_back ({"imgs/top/btn-help-down.png", 28, 28, [] (Graphics& g) { drawHelp (g, Palette::accent); }});

    pictures.push_back ({"imgs/btns/btn-on.png", 60, 26, [] (Graphics& g) { drawSwitch (g, true); }});
    pictures.push_back ({"imgs/btns/btn-off.png", 60, 26, [] (Graphics& g) { drawSwitch (g, false); }});
}
