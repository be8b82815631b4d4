// Debian's CJK fonts come as font collections (.ttc), which the framework's font-folder scan
// skips; they are loaded from their files instead (the first face of a collection).
#include "app/window/SystemFonts.h"

namespace zel
{

namespace SystemFonts
{

juce::Typeface::Ptr loadChineseCapableTypeface()
{
    // Each carries Latin and CJK glyphs. (Droid Sans Fallback has no Latin letters or digits.)
    static const char* const candidates[]{"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
                                          "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
                                          "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc"};

    for (const auto* path : candidates)
    {
        juce::MemoryBlock data;

        if (juce::File (path).loadFileAsData (data) && data.getSize() > 0)
            if (auto typeface = juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize()))
                return typeface;
    }

    return {};
}

} // namespace SystemFonts

} // namespace zel
