// The virtual 7.1 page: the speaker field around the listener, the three room sizes, and the
// faint polar grid behind the page.
#include "Picture.h"

namespace
{
using juce::Colour;
using juce::Graphics;
using juce::Path;
using juce::Point;

constexpr float pi = juce::MathConstants<float>::pi;

// 440 x 330: seven speakers on an ellipse around the listener, the low-frequency cabinet behind.
void drawSpeakerField (Graphics& g, bool on)
{
    const Point<float> centre (220.0f, 165.0f);
    // Half axes of the speaker orbit. The speaker centres run from x 50 to 390, with the front one
    // at y 43.
    const float rx = 170.0f, ry = 122.0f;
    const Colour ink = on ? Palette::accent : Palette::grey;

    if (on)
    {
        // The gradient reaches zero alpha at 150, exactly the radius of the circle filled with it,
        // so the glow shows no edge.
        g.setGradientFill ({Palette::accent.withAlpha (0.16f), centre.x, centre.y, Palette::accent.withAlpha (0.0f),
                            centre.x + 150.0f, centre.y, true});
        g.fillEllipse (juce::Rectangle<float> (300.0f, 300.0f).withCentre (centre));

        for (int ring = 1; ring <= 3; ++ring)
        {
            // Gives 62, 94 and 126, with alphas 0.40, 0.25 and 0.10; a fourth ring would need a
            // negative alpha. The factor rx / ry gives the rings the orbit's proportions, and 0.8
            // keeps them inside it: the largest is about 281 x 202 against 340 x 244.
            const float r = 30.0f + 32.0f * (float)ring;
            g.setColour (Palette::accent.withAlpha (0.55f - 0.15f * (float)ring));
            g.drawEllipse (juce::Rectangle<float> (r * 2.0f * rx / ry * 0.8f, r * 2.0f * 0.8f).withCentre (centre),
                           Stroke::regular);
        }
    }
    else
    {
        Path orbit;
        orbit.addEllipse (juce::Rectangle<float> (rx * 2.0f, ry * 2.0f).withCentre (centre));
        Path dashed;
        const float dashes[]{6.0f, 6.0f};
        // Yields the outline of the dashes as a path, which is why it is filled below and not
        // stroked. The last argument is the number of entries in dashes and must follow the array.
        juce::PathStrokeType (Stroke::thin).createDashedStroke (dashed, orbit, dashes, 2);
        g.setColour (Palette::dim);
        g.fillPath (dashed);
    }

    // front centre, front left/right, sides, backs
    for (float degrees : {0.0f, -30.0f, 30.0f, -90.0f, 90.0f, -145.0f, 145.0f})
    {
        // Zero degrees is straight ahead, the top of the picture, and positive angles go to the
        // right. So 0 lands at (220, 43), 90 at (390, 165) and -30 at about (135, 59).
        const float a = degrees * pi / 180.0f;
        drawSpeaker (g, {centre.x + rx * std::sin (a), centre.y - ry * std::cos (a)}, 32.0f, ink);
    }

    // the low-frequency cabinet: square, one large cone
    const auto sub = juce::Rectangle<float> (34.0f, 30.0f).withCentre ({centre.x, centre.y + ry + 4.0f});
    // The cabinet's centre is at y 165 + 122 + 4 = 291, between the two back speakers and just off
    // the orbit.
    g.setColour (ink.withMultipliedAlpha (0.16f));
    g.fillRoundedRectangle (sub, 4.0f);
    g.setColour (ink);
    g.drawRoundedRectangle (sub.reduced (1.0f), 4.0f, Stroke::regular);
    g.drawEllipse (juce::Rectangle<float> (18.0f, 18.0f).withCentre (sub.getCentre()), Stroke::regular);

    drawListener (g, centre, 24.0f, on ? Palette::light : Palette::grey);
}

// 150 x 150: a room drawn to its size, the listener in it, as many sound rings as the size.
void drawRoom (Graphics& g, int size, bool on)
{
    const Point<float> centre (75.0f, 75.0f);
    // Sides of 56, 88 and 120 for sizes 1 to 3. A size of 4 would give 152 and no longer fit the
    // picture.
    const float side = 56.0f + 32.0f * (float)(size - 1);
    const auto room = juce::Rectangle<float> (side, side).withCentre (centre);
    const Colour ink = on ? Palette::accent : Palette::grey;

    g.setColour (on ? Palette::accent.withAlpha (0.10f) : Palette::raised.withAlpha (0.6f));
    g.fillRoundedRectangle (room, 10.0f);
    g.setColour (ink);
    g.drawRoundedRectangle (room.reduced (1.0f), 10.0f, Stroke::regular);

    for (int ring = 1; ring <= size; ++ring)
    {
        // Radii of 20, 30 and 40. The outermost ring stays inside its room: 20 of 28, 30 of 44 and
        // 40 of 60 for half the side.
        const float r = 10.0f + 10.0f * (float)ring;
        g.setColour (ink.withAlpha (on ? 0.9f - 0.2f * (float)ring : 0.7f - 0.15f * (float)ring));

        // The facing is passed as the arc's rotation, so each quarter arc spans 45 degrees to
        // either side of straight up or straight down.
        for (float facing : {0.0f, pi})
        {
            Path arc;
            arc.addCentredArc (centre.x, centre.y, r, r, facing, -pi * 0.25f, pi * 0.25f, true);
            strokeRound (g, arc, Stroke::regular);
        }
    }

    g.setColour (ink);
    g.fillEllipse (juce::Rectangle<float> (12.0f, 12.0f).withCentre (centre));
}

// 850 x 620, behind the page's controls: a faint polar grid around the page's centre.
void drawPolarGrid (Graphics& g)
{
    const Point<float> centre (425.0f, 310.0f);

    g.setGradientFill ({Palette::accent.withAlpha (0.05f), centre.x, centre.y, Palette::accent.withAlpha (0.0f),
                        centre.x + 300.0f, centre.y, true});
    g.fillEllipse (juce::Rectangle<float> (600.0f, 600.0f).withCentre (centre));

    for (int ring = 1; ring <= 7; ++ring)
    {
        // Radii from 60 to 420. The last two exceed half the height, 310, and are cut off at the
        // top and bottom, while 420 still fits half the width of 425.
        const float r = 60.0f * (float)ring;
        // Fades outwards from 0.09 to 0.03; with ten rings the last would vanish.
        g.setColour (Palette::grey.withAlpha (0.10f - 0.01f * (float)ring));
        g.drawEllipse (juce::Rectangle<float> (r * 2.0f, r * 2.0f).withCentre (centre), Stroke::thin);
    }

    g.setColour (Palette::grey.withAlpha (0.05f));

    for (int spoke = 0; spoke < 8; ++spoke)
    {
        const float a = (float)spoke * pi / 4.0f;
        // Spokes run from the first ring to the last, 45 degrees apart, which leaves the middle
        // free of crossing lines. The two radii belong to the ring loop above.
        g.drawLine ({centre.getPointOnCircumference (60.0f, a), centre.getPointOnCircumference (420.0f, a)},
                    Stroke::thin);
    }
}
} // namespace

void addSurroundPictures (PictureSet& set)
{
    auto& files = set.files;
    files.push_back ({"imgs/v71/71-center.png", 440, 330, [] (Graphics& g) { drawSpeakerField (g, false); }});
    files.push_back ({"imgs/v71/71-center-enable.png", 440, 330, [] (Graphics& g) { drawSpeakerField (g, true); }});

    // In order of size, since the loop takes names[size - 1]: size 2 gives 71-medium.png and
    // 71-medium-enable.png. The same number sets the room's side and its count of rings.
    const char* names[]{"small", "medium", "big"};

    for (int size = 1; size <= 3; ++size)
    {
        const juce::String base = juce::String ("imgs/v71/71-") + names[size - 1];
        // Captured by value, because the loop variable has moved on by the time the picture is
        // drawn.
        files.push_back ({base + ".png", 150, 150, [size] (Graphics& g) { drawRoom (g, size, false); }});
        files.push_back ({base + "-enable.png", 150, 150, [size] (Graphics& g) { drawRoom (g, size, true); }});
    }

    files.push_back ({"imgs/v71/vq.png", 850, 620, drawPolarGrid});
}
