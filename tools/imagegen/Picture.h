// One picture the generator draws, and the helpers its drawings share.
#pragma once

#include <functional>
#include <juce_graphics/juce_graphics.h>
#include <vector>

struct Picture
{
    juce::String path; // below the program's folder, for example "imgs/left/vol-normal.png"
    int width = 0, height = 0;
    std::function<void (juce::Graphics&)> draw;
};

using PictureList = std::vector<Picture>;

namespace Palette
{
const juce::Colour background (0xff26282b);
const juce::Colour accent (0xffcbfa03);
const juce::Colour grey (0xff808080);
const juce::Colour dim (0xff44474c);
const juce::Colour muted (0xff6a6e74);
const juce::Colour light (0xffe8e8e8);
} // namespace Palette

/** A font for the pictures' lettering; bold or plain. */
juce::Font pictureFont (float height, bool bold);

/** Draws the picture into an image of its size (transparent unless it fills itself) and writes
    it as PNG or, for ".jpg", JPEG. */
bool renderPicture (const Picture& picture, const juce::File& programFolder);

// Each group of pictures adds itself here.
void addShellPictures (PictureList& pictures);
