// The program's texts mix Chinese, Latin letters and digits ("虚拟7.1"), and the framework draws
// each text with one face: that face must have an outline for every character.
#include "app/window/SystemFonts.h"
#include <gtest/gtest.h>

using namespace zel;

namespace
{
juce::StringArray charactersWithoutOutline (juce::Typeface& typeface, const juce::String& text)
{
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    typeface.getGlyphPositions (text, glyphs, offsets);

    // A character the face lacks is drawn with the face's "missing" glyph, usually a box.
    juce::Array<int> noGlyph;
    typeface.getGlyphPositions (juce::String::charToString ((juce::juce_wchar)0xe000), noGlyph, offsets);
    juce::Path missingOutline;
    typeface.getOutlineForGlyph (noGlyph.getFirst(), missingOutline);

    juce::StringArray missing;

    for (int i = 0; i < text.length(); ++i)
    {
        juce::Path outline;

        if (text[i] != ' ' && (i >= glyphs.size() || !typeface.getOutlineForGlyph (glyphs[i], outline) ||
                               outline.isEmpty() || outline == missingOutline))
            missing.add (juce::String::charToString (text[i]));
    }

    return missing;
}
} // namespace

TEST (SystemFonts, TheDefaultTypefaceHasChineseAndLatinGlyphs)
{
    auto typeface = SystemFonts::loadChineseCapableTypeface();
    ASSERT_NE (typeface, nullptr) << "scripts/setup.sh installs fonts-wqy-microhei";

    const juce::String text (juce::CharPointer_UTF8 ("虚拟7.1 音量 均衡器 麦克风 ZEL Audio 控制中心"));
    EXPECT_EQ (charactersWithoutOutline (*typeface, text).joinIntoString (""), "");
}
