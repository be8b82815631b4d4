/*
 * Draws a title above an empty frame; the title is looked up in reloadTexts() and kept, so a
 * language change shows once that runs again.
 */
#include "PlaceholderPage.h"
#include "base/LanguageTables.h"

namespace zel
{

PlaceholderPage::PlaceholderPage (int titleText) : titleTextNumber (titleText)
{
    reloadTexts();
}

void PlaceholderPage::reloadTexts()
{
    title = langText (titleTextNumber);
    repaint();
}

void PlaceholderPage::paint (juce::Graphics& g)
{
    g.setColour (juce::Colours::white);
    g.setFont (30.0f);
    g.drawText (title, 30, 20, 400, 30, juce::Justification::centredLeft, true);

    g.setColour (juce::Colour (0xffcbfa03));
    g.fillRect (30, 58, 40, 2);

    g.setColour (juce::Colour (0x14ffffff));
    // The frame starts at y 80, below the title (20 to 50) and the line (58 to 60).
    g.drawRoundedRectangle (
        getLocalBounds().toFloat().withTrimmedLeft (30).withTrimmedTop (80).withTrimmedRight (30).withTrimmedBottom (
            30),
        8.0f, 1.0f);
}

} // namespace zel
