// What every page of the right panel starts with: its title, from the language table.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zel
{

/** Draws the page's title (white, 30 px, at 30, 20) with an accent bar below it. A page that
    can lie on top of another (the settings, effects and about pages over the four pages of the
    left panel) fills the background first, so that only one page shows. */
class TitledPage : public juce::Component
{
public:
    enum class Background
    {
        seeThrough,
        filled
    };

    /** `titleText` is the language text number of the title. */
    explicit TitledPage (int titleText, Background background = Background::seeThrough);

    /** A title that is not in the language tables. */
    explicit TitledPage (const juce::String& fixedTitle, Background background = Background::seeThrough);

    void paint (juce::Graphics& g) override;

    /** Takes the title from the active language table again (command 8001). */
    virtual void reloadTexts();

    const juce::String& getTitle() const noexcept { return title; }

    static constexpr juce::uint32 backgroundColour = 0xff26282b;

private:
    int titleTextNumber = -1;
    juce::String title;
    Background background;
};

} // namespace zel
