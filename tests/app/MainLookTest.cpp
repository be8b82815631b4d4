// The main window's look: the framework's dark scheme on the program's background colour.
#include "app/window/MainLook.h"
#include <gtest/gtest.h>

using namespace zel;

// Covers two independent parts of MainLook: the colours after applyStartupColours, and the
// typeface used for default text. The colours are read back both from the scheme and through
// component colour IDs. The typeface part uses only static functions: it waits for the background
// load, then installs the result on a plain LookAndFeel_V4.
TEST (MainLook, TheStartupColoursPutTheProgramBackgroundUnderTheDarkScheme)
{
    MainLook look;
    look.applyStartupColours();

    const juce::Colour background (0xff26282b);
    using Scheme = juce::LookAndFeel_V4::ColourScheme;
    const auto scheme = look.getCurrentColourScheme();

    for (auto id : {Scheme::windowBackground, Scheme::widgetBackground, Scheme::menuBackground})
        EXPECT_EQ (scheme.getUIColour (id), background) << (int)id;

    // LookAndFeel_V4 derives these IDs from the widget and menu backgrounds, so they show whether
    // the scheme reached the colours that components look up.
    const int ids[]{juce::ComboBox::backgroundColourId, juce::PopupMenu::backgroundColourId,
                    juce::TextButton::buttonColourId};
    for (int id : ids)
        EXPECT_EQ (look.findColour (id), background) << std::hex << id;

    // Everything else is the dark scheme's: light text on the dark background.
    const auto dark = juce::LookAndFeel_V4::getDarkColourScheme();
    for (auto id : {Scheme::outline, Scheme::defaultText, Scheme::highlightedFill, Scheme::defaultFill})
        EXPECT_EQ (scheme.getUIColour (id), dark.getUIColour (id)) << (int)id;
    EXPECT_EQ (look.findColour (juce::Label::textColourId), dark.getUIColour (Scheme::defaultText));
    EXPECT_EQ (look.findColour (juce::ResizableWindow::backgroundColourId), background);
}

TEST (MainLook, TheTypefaceReadInTheBackgroundServesEveryDefaultText)
{
    auto loading = MainLook::loadChineseCapableTypefaceInBackground();
    const auto loaded = loading.get();
    // Stops here on a null face, because the install below would just return false, as in the last
    // case, and hide that a font is missing.
    ASSERT_NE (loaded, nullptr) << "scripts/setup.sh installs fonts-wqy-microhei";

    juce::LookAndFeel_V4 defaultLook;
    EXPECT_TRUE (MainLook::useChineseCapableTypeface (defaultLook, loaded));
    // Compares pointers: size 15 plain and size 22 bold must both get the very face that was
    // loaded.
    for (const auto& font : {juce::Font (15.0f), juce::Font (22.0f, juce::Font::bold)})
        EXPECT_EQ (defaultLook.getTypefaceForFont (font).get(), loaded.get()) << font.getHeight();

    // Nothing found: the look keeps working and says so.
    juce::LookAndFeel_V4 withoutFont;
    EXPECT_FALSE (MainLook::useChineseCapableTypeface (withoutFont, nullptr));
    EXPECT_NE (withoutFont.getTypefaceForFont (juce::Font (15.0f)), nullptr);
}
