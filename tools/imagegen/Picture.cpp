/*
 * Turns a Picture into a file, and holds the drawing helpers the picture groups share.
 * renderPicture calls renderImage, which runs the picture's draw callback on a fresh image, then
 * encodes the result in memory and touches the disk only if the bytes differ. The helpers paint
 * straight into the caller's Graphics and leave their last colour or font set, so a caller sets
 * its own again afterwards.
 */
#include "Picture.h"

juce::Font pictureFont (float height, bool bold)
{
    // Looked up once and kept for the whole run. The first installed name in the list wins, so
    // text widths, and with them the encoded bytes, can differ between machines with different
    // fonts.
    static const juce::String typeface = []
    {
        const auto installed = juce::Font::findAllTypefaceNames();

        for (auto name : {"DejaVu Sans", "Droid Sans Fallback", "Noto Sans"})
            if (installed.contains (name))
                return juce::String (name);

        return juce::Font::getDefaultSansSerifFontName();
    }();

    return juce::Font (typeface, height, bold ? juce::Font::bold : juce::Font::plain);
}

void strokeRound (juce::Graphics& g, const juce::Path& path, float width)
{
    g.strokePath (path, juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void drawLettering (juce::Graphics& g, juce::Rectangle<int> area, juce::Colour mark, juce::Colour word,
                    float markHeight)
{
    g.setColour (mark);
    g.setFont (pictureFont (markHeight, true));
    // Measured while the mark's font is still set. Cutting this width plus a gap of 6 off the
    // local copy of the area makes the word start right after the mark.
    const auto markWidth = g.getCurrentFont().getStringWidth ("ZEL");
    g.drawText ("ZEL", area.removeFromLeft (markWidth + 6), juce::Justification::centredLeft, false);

    g.setColour (word);
    g.setFont (pictureFont (markHeight * 0.38f, false));
    // Trimming the top lowers the centred word: a mark height of 30 trims 8 pixels, which puts the
    // word 4 below the mark's middle.
    g.drawText ("A U D I O", area.withTrimmedTop ((int)(markHeight * 0.28f)), juce::Justification::centredLeft, false);
}

void drawMark (juce::Graphics& g, juce::Rectangle<float> area)
{
    g.setColour (Palette::accent);
    g.fillRoundedRectangle (area, area.getWidth() * 0.23f);
    g.setColour (Palette::background);
    g.setFont (pictureFont (area.getHeight() * 0.73f, true));
    g.drawText ("Z", area, juce::Justification::centred, false);
}

void drawGear (juce::Graphics& g, juce::Colour colour)
{
    const float c = 14.0f;
    juce::Path teeth;

    for (int i = 0; i < 8; ++i)
    {
        juce::Path tooth;
        // The tooth spans radius 13 down to 7, and the ring below covers 5 to 9.5 (7.25 plus or
        // minus half of 4.5), so they overlap without a gap and a hole of radius 5 stays open.
        tooth.addRoundedRectangle (c - 2.5f, c - 13.0f, 5.0f, 6.0f, 1.0f);
        tooth.applyTransform (juce::AffineTransform::rotation ((float)i * juce::MathConstants<float>::pi / 4.0f, c, c));
        teeth.addPath (tooth);
    }

    g.setColour (colour);
    g.fillPath (teeth);

    juce::Path body;
    body.addEllipse (c - 7.25f, c - 7.25f, 14.5f, 14.5f);
    g.strokePath (body, juce::PathStrokeType (4.5f));
}

void drawSpeaker (juce::Graphics& g, juce::Point<float> centre, float size, juce::Colour colour)
{
    // The size is the box's height; a size of 50 gives a box 39 wide.
    const auto box = juce::Rectangle<float> (size * 0.78f, size).withCentre (centre);
    g.setColour (colour.withMultipliedAlpha (0.16f));
    g.fillRoundedRectangle (box, size * 0.14f);
    g.setColour (colour);
    g.drawRoundedRectangle (box.reduced (Stroke::thin), size * 0.14f, Stroke::regular);

    const float cone = size * 0.44f;
    g.drawEllipse (juce::Rectangle<float> (cone, cone).withCentre (centre.translated (0.0f, size * 0.12f)),
                   Stroke::regular);
    g.fillEllipse (
        juce::Rectangle<float> (size * 0.14f, size * 0.14f).withCentre (centre.translated (0.0f, -size * 0.28f)));
}

void drawListener (juce::Graphics& g, juce::Point<float> centre, float radius, juce::Colour colour)
{
    // shoulders behind the head, then the head with a small nose pointing to the front
    const auto shoulders =
        juce::Rectangle<float> (radius * 3.0f, radius * 1.2f).withCentre (centre.translated (0.0f, radius * 0.25f));
    g.setColour (colour.withMultipliedAlpha (0.35f));
    g.fillRoundedRectangle (shoulders, radius * 0.6f);

    const auto head = juce::Rectangle<float> (radius * 2.0f, radius * 2.0f).withCentre (centre);
    // An opaque disc hides the shoulders inside the head, so it has to come after them and before
    // the ring.
    g.setColour (Palette::background);
    g.fillEllipse (head);
    g.setColour (colour);
    g.drawEllipse (head.reduced (1.0f), Stroke::bold);

    juce::Path nose;
    // The base at 0.95 of the radius lies within the ring's stroke, which joins the nose to the
    // head; the tip reaches 1.25, so callers need that much room above the centre.
    nose.addTriangle (centre.x - radius * 0.2f, centre.y - radius * 0.95f, centre.x + radius * 0.2f,
                      centre.y - radius * 0.95f, centre.x, centre.y - radius * 1.25f);
    g.fillPath (nose);
}

juce::Image renderImage (const Picture& picture)
{
    const bool isJpeg = picture.path.endsWithIgnoreCase (".jpg");
    // JPEG holds no alpha, so those pictures start out opaque black instead of transparent.
    juce::Image image (isJpeg ? juce::Image::RGB : juce::Image::ARGB, picture.width, picture.height, true);

    {
        // The inner scope ends the context, and with it any pending drawing, before the image is
        // returned.
        juce::Graphics g (image);
        picture.draw (g);
    }

    return image;
}

// An unchanged file counts as success; false means the folder or the file could not be written.
bool renderPicture (const Picture& picture, const juce::File& folder)
{
    const auto image = renderImage (picture);
    const auto file = folder.getChildFile (picture.path);

    if (!file.getParentDirectory().createDirectory())
        return false;

    juce::MemoryOutputStream encoded;

    if (picture.path.endsWithIgnoreCase (".jpg"))
    {
        juce::JPEGImageFormat jpeg;
        jpeg.setQuality (0.92f);
        jpeg.writeImageToStream (image, encoded);
    }
    else
    {
        juce::PNGImageFormat png;
        png.writeImageToStream (image, encoded);
    }

    // An unchanged picture keeps its file (and time stamp), so what embeds it is not rebuilt.
    if (file.existsAsFile())
    {
        juce::MemoryBlock old;

        if (file.loadFileAsData (old) && old == encoded.getMemoryBlock())
            return true;
    }

    return file.replaceWithData (encoded.getData(), encoded.getDataSize());
}
