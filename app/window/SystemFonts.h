// Fonts the program needs from the system.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace zel
{

namespace SystemFonts
{
/** A typeface with both the Chinese and the Latin glyphs the texts use, loaded from the
    system's font files; nullptr when none is installed. The framework draws a text with one
    face (there is no per-glyph fallback), so one face must carry both. */
juce::Typeface::Ptr loadChineseCapableTypeface();
} // namespace SystemFonts

} // namespace zel
