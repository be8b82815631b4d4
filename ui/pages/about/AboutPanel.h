// The about page of the right panel: the product line and the maker's names.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zel
{

/** Fixed texts, not language texts; no control of the main window shows this page (code 65). */
class AboutPanel : public juce::Component
{
public:
    AboutPanel();

    /** Fills the background: the page lies on top of another. */
    void paint (juce::Graphics& g) override;

    static const char* productLine();
    static const char* makerChinese();
    static const char* makerEnglish();

private:
    juce::ImageComponent logo;
    juce::Label product, makerInChinese, makerInEnglish;
};

} // namespace zel
