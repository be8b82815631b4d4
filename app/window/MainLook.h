// The main window's look.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <future>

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

    /** Starts reading that typeface from its font file on a thread of its own: the file is large
        and the framework reads the list of installed fonts along with it, which would otherwise
        hold up the start. Until the result is taken nothing else may use fonts (the framework's
        font list serves one thread at a time); it must be handed to the overload below before
        the first text is measured or drawn. */
    static std::future<juce::Typeface::Ptr> loadChineseCapableTypefaceInBackground();

    /** As above, with the typeface loaded in the background (nullptr when none was found). */
    static bool useChineseCapableTypeface (juce::LookAndFeel& defaultLook, juce::Typeface::Ptr loaded);

    static constexpr juce::uint32 backgroundColour = 0xff26282b;
};

} // namespace zel
