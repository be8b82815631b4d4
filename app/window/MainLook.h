// The main window's look.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zel
{

/** The framework's dark scheme on the program's background colour. */
class MainLook : public juce::LookAndFeel_V4
{
public:
    /** The colours set at start-up. */
    void applyStartupColours();

    /** Gives the framework's default look (through which every text finds its typeface) a
        default typeface that renders the Chinese texts. False when no such font is installed. */
    static bool useChineseCapableTypeface (juce::LookAndFeel& defaultLook);

    static constexpr juce::uint32 backgroundColour = 0xff26282b;
};

} // namespace zel
