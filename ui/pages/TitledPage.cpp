#include "TitledPage.h"
#include "base/LanguageTables.h"

namespace zel
{

TitledPage::TitledPage (int titleText) : titleTextNumber (titleText)
{
    title = langText (titleTextNumber);
}

TitledPage::TitledPage (const juce::String& fixedTitle) : title (fixedTitle) {}

void TitledPage::reloadTexts()
{
    if (titleTextNumber >= 0)
        title = langText (titleTextNumber);

    repaint();
}

void TitledPage::paint (juce::Graphics& g)
{
    g.setColour (juce::Colours::white);
    g.setFont (30.0f);
    g.drawText (title, 30, 20, 400, 30, juce::Justification::centredLeft, true);

    g.setColour (juce::Colour (0xffcbfa03));
    g.fillRect (30, 58, 40, 2);
}

} // namespace zel
