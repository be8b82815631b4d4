/*
 * Draws a page's title and accent bar, over a solid fill or over whatever lies behind.
 */
#include "TitledPage.h"
#include "base/LanguageTables.h"

namespace zel
{

TitledPage::TitledPage (int titleText, Background fill) : titleTextNumber (titleText), background (fill)
{
    title = langText (titleTextNumber);
    // Opaque promises that paint covers every pixel, which holds just for a filled page.
    setOpaque (background == Background::filled);
}

TitledPage::TitledPage (const juce::String& fixedTitle, Background fill) : title (fixedTitle), background (fill)
{
    setOpaque (background == Background::filled);
}

void TitledPage::reloadTexts()
{
    // A fixed title leaves the number at -1 and so survives a language change.
    if (titleTextNumber >= 0)
        title = langText (titleTextNumber);

    repaint();
}

void TitledPage::paint (juce::Graphics& g)
{
    if (background == Background::filled)
        g.fillAll (juce::Colour (backgroundColour));

    g.setColour (juce::Colours::white);
    g.setFont (30.0f);
    g.drawText (title, 30, 20, 400, 30, juce::Justification::centredLeft, true);

    g.setColour (juce::Colour (0xffcbfa03));
    g.fillRect (30, 58, 40, 2);
}

} // namespace zel
