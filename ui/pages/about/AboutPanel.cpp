/*
 * Lays out the about page at fixed positions: a logo, the product line beside it and two maker
 * lines below, over the background colour shared with the titled pages.
 */
#include "AboutPanel.h"
#include "ui/pages/TitledPage.h"

#include <ZelSkin.h>

namespace zel
{

const char* AboutPanel::productLine()
{
    return "ZEL Audio 耳机音效系统 V1.0";
}

const char* AboutPanel::makerChinese()
{
    return "马罗芬电子有限公司";
}

const char* AboutPanel::makerEnglish()
{
    return "Marrowfen Electronic Co., Ltd";
}

AboutPanel::AboutPanel()
{
    // Holds because paint fills the whole area.
    setOpaque (true);

    // Compiled in: the about page shows its logo even beside a program folder without pictures.
    logo.setImage (juce::ImageCache::getFromMemory (ZelSkin::about_icon_png, ZelSkin::about_icon_pngSize),
                   juce::RectanglePlacement::centred);
    logo.setBounds (23, 30, 30, 30);
    addAndMakeVisible (logo);

    // Each entry refers to a member label, so the loop below sets up the members themselves. The
    // product line starts at x 53, the logo's right edge (23 + 30).
    const struct
    {
        juce::Label& label;
        const char* text;
        juce::Rectangle<int> bounds;
    } lines[]{{product, productLine(), {logo.getRight(), 35, 200, 20}},
              {makerInChinese, makerChinese(), {20, 80, 500, 20}},
              {makerInEnglish, makerEnglish(), {20, 100, 500, 20}}};

    for (const auto& line : lines)
    {
        // The texts contain Chinese characters as UTF-8 bytes, which a String made from a plain
        // char pointer would not decode.
        line.label.setText (juce::String (juce::CharPointer_UTF8 (line.text)), juce::dontSendNotification);
        line.label.setBounds (line.bounds);
        addAndMakeVisible (line.label);
    }
}

void AboutPanel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (TitledPage::backgroundColour));
}

} // namespace zel
