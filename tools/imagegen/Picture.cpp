#include "Picture.h"

juce::Font pictureFont (float height, bool bold)
{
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

bool renderPicture (const Picture& picture, const juce::File& programFolder)
{
    const bool isJpeg = picture.path.endsWithIgnoreCase (".jpg");
    juce::Image image (isJpeg ? juce::Image::RGB : juce::Image::ARGB, picture.width, picture.height, true);

    {
        juce::Graphics g (image);
        picture.draw (g);
    }

    const auto file = programFolder.getChildFile (picture.path);

    if (!file.getParentDirectory().createDirectory())
        return false;

    juce::MemoryOutputStream encoded;

    if (isJpeg)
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

    return file.replaceWithData (encoded.getData(), encoded.getDataSize());
}
