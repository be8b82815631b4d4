#include "MainLook.h"

MainLook::MainLook()
{
    useChineseCapableTypeface (*this);
}

void MainLook::applyStartupColours()
{
    const juce::Colour background (backgroundColour);

    auto scheme = getDarkColourScheme();
    scheme.setUIColour (ColourScheme::windowBackground, background);
    scheme.setUIColour (ColourScheme::widgetBackground, background);
    scheme.setUIColour (ColourScheme::menuBackground, background);
    setColourScheme (scheme);

    setColour (juce::ComboBox::backgroundColourId, background);
    setColour (juce::PopupMenu::backgroundColourId, background);
    setColour (juce::TextButton::buttonColourId, background);
}

juce::String MainLook::findChineseCapableTypeface()
{
    // The framework draws a text with one face (no per-glyph fallback), so the face must carry
    // both the Chinese and the Latin glyphs. Droid Sans Fallback lacks the digits and Latin
    // letters, hence last.
    static const juce::StringArray candidates{"WenQuanYi Micro Hei", "Noto Sans CJK SC", "WenQuanYi Zen Hei",
                                              "Droid Sans Fallback"};
    const auto installed = juce::Font::findAllTypefaceNames();

    for (const auto& name : candidates)
        if (installed.contains (name))
            return name;

    return {};
}

void MainLook::useChineseCapableTypeface (juce::LookAndFeel& look)
{
    static const juce::String name = findChineseCapableTypeface();

    if (name.isNotEmpty())
        look.setDefaultSansSerifTypefaceName (name);
}
