// One picture the generator draws, and the helpers its drawings share.
#pragma once

#include <functional>
#include <juce_graphics/juce_graphics.h>
#include <vector>

struct Picture
{
    juce::String path; // below the output folder, for example "imgs/left/vol-normal.png"
    int width = 0, height = 0;
    std::function<void (juce::Graphics&)> draw;
};

using PictureList = std::vector<Picture>;

/** What the generator draws: the files placed beside the program, the pictures compiled into
    it (written flat into a folder of their own for the build to embed), and the program's icon
    for the desktop (an icon theme's folders, "hicolor/<n>x<n>/apps/<name>.png"). */
struct PictureSet
{
    PictureList files, embedded, icons;
};

namespace Palette
{
const juce::Colour background (0xff26282b);
const juce::Colour accent (0xffcbfa03);
const juce::Colour grey (0xff808080);
const juce::Colour dim (0xff44474c);
const juce::Colour muted (0xff6a6e74);
const juce::Colour light (0xffe8e8e8);
const juce::Colour deep (0xff1d1f22);   // wells and insets, darker than the background
const juce::Colour raised (0xff303337); // cards and buttons, lighter than the background
const juce::Colour blue (0xff4caee5);   // the effects page's knob colour
} // namespace Palette

/** Outline widths: symbols drawn 1:1 use these so every page looks drawn by the same pen. */
namespace Stroke
{
constexpr float thin = 1.0f, regular = 2.0f, bold = 2.5f;
}

/** A font for the pictures' lettering; bold or plain. */
juce::Font pictureFont (float height, bool bold);

/** A round-capped stroke of the path. */
void strokeRound (juce::Graphics& g, const juce::Path& path, float width);

/** "ZEL" in the mark's colour followed by "A U D I O" in the word's colour. */
void drawLettering (juce::Graphics& g, juce::Rectangle<int> area, juce::Colour mark, juce::Colour word,
                    float markHeight);

/** The square program mark (tray, about page): a "Z" cut out of an accent tile. */
void drawMark (juce::Graphics& g, juce::Rectangle<float> area);

/** A gear in a 28 x 28 box. */
void drawGear (juce::Graphics& g, juce::Colour colour);

/** A loudspeaker seen from the front, centred on `centre`, `size` wide. */
void drawSpeaker (juce::Graphics& g, juce::Point<float> centre, float size, juce::Colour colour);

/** A listener seen from above (head and shoulders, nose pointing up), centred on the head. */
void drawListener (juce::Graphics& g, juce::Point<float> centre, float radius, juce::Colour colour);

/** Draws the picture into an image of its size (transparent unless it fills itself). */
juce::Image renderImage (const Picture& picture);

/** Renders the picture and writes it below `folder` as PNG or, for ".jpg", JPEG. */
bool renderPicture (const Picture& picture, const juce::File& folder);

// Each group of pictures adds itself here.
void addShellPictures (PictureSet& pictures);
void addVolumePictures (PictureSet& pictures);
void addSurroundPictures (PictureSet& pictures);
void addEqualiserPictures (PictureSet& pictures);
void addOnlineEqPictures (PictureSet& pictures);
void addSettingsPictures (PictureSet& pictures);
void addEffectsPictures (PictureSet& pictures);
void addAppIconPictures (PictureSet& pictures, const juce::String& iconName);
