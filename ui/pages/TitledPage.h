// What every page of the right panel starts with: its title, from the language table.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zel
{

/** Draws the page's title (white, 30 px, at 30, 20) with an accent bar below it. */
class TitledPage : public juce::Component
{
public:
    /** `titleText` is the language text number of the title. */
    explicit TitledPage (int titleText);

    /** A title that is not in the language tables. */
    explicit TitledPage (const juce::String& fixedTitle);

    void paint (juce::Graphics& g) override;

    /** Takes the title from the active language table again (command 8001). */
    virtual void reloadTexts();

    const juce::String& getTitle() const noexcept { return title; }

private:
    int titleTextNumber = -1;
    juce::String title;
};

} // namespace zel
