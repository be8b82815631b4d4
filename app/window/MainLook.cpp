/*
 * Sets the program's dark colours and gives the framework's default look a typeface for Chinese
 * texts. The typeface is read either on the spot or on another thread; both ways end in the
 * overload that takes the loaded face, which falls back to a font name when the face is null.
 */
#include "MainLook.h"
#include "SystemFonts.h"

namespace zel
{

void MainLook::applyStartupColours()
{
    const juce::Colour background (backgroundColour);

    auto scheme = getDarkColourScheme();
    scheme.setUIColour (ColourScheme::windowBackground, background);
    scheme.setUIColour (ColourScheme::widgetBackground, background);
    scheme.setUIColour (ColourScheme::menuBackground, background);
    setColourScheme (scheme);

    // setColourScheme() sets the individual colours anew, so these must follow it.
    setColour (juce::ComboBox::backgroundColourId, background);
    setColour (juce::PopupMenu::backgroundColourId, background);
    setColour (juce::TextButton::buttonColourId, background);
}

bool MainLook::useChineseCapableTypeface (juce::LookAndFeel& defaultLook)
{
    return useChineseCapableTypeface (defaultLook, SystemFonts::loadChineseCapableTypeface());
}

std::future<juce::Typeface::Ptr> MainLook::loadChineseCapableTypefaceInBackground()
{
    // A future from std::async waits in its destructor, so dropping the result would block until
    // the load is done.
    return std::async (std::launch::async, [] { return SystemFonts::loadChineseCapableTypeface(); });
}

bool MainLook::useChineseCapableTypeface (juce::LookAndFeel& defaultLook, juce::Typeface::Ptr loaded)
{
    if (loaded != nullptr)
    {
        defaultLook.setDefaultSansSerifTypeface (loaded);
        return true;
    }

    // Chinese glyphs at least, where nothing better is installed.
    if (juce::Font::findAllTypefaceNames().contains ("Droid Sans Fallback"))
        defaultLook.setDefaultSansSerifTypefaceName ("Droid Sans Fallback");

    return false;
}

} // namespace zel
