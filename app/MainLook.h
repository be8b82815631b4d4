// The main window's look.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The framework's dark scheme on the program's background colour, with a default typeface that
    renders the Chinese texts. */
class MainLook : public juce::LookAndFeel_V4
{
public:
    MainLook();

    /** The colours set at start-up. */
    void applyStartupColours();

    /** Makes a look's default sans-serif typeface one with Chinese glyphs, when one is installed. */
    static void useChineseCapableTypeface (juce::LookAndFeel& look);

    /** The first installed typeface that covers Chinese; empty when none is. */
    static juce::String findChineseCapableTypeface();

    static constexpr juce::uint32 backgroundColour = 0xff26282b;
};
