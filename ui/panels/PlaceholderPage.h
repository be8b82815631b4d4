// A page of the right panel whose controls are not built yet: it shows the page's title.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zel
{

class PlaceholderPage : public juce::Component
{
public:
    /** `titleText` is the language text number of the page's title. */
    explicit PlaceholderPage (int titleText);

    void paint (juce::Graphics& g) override;

    /** Takes the title from the active language table again (command 8001). */
    void reloadTexts();

private:
    int titleTextNumber;
    juce::String title;
};

} // namespace zel
