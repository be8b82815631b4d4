// The splash window's content: the start-up picture.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zel
{

class FlashContent : public juce::Component
{
public:
    FlashContent();
    void resized() override;

private:
    juce::ImageComponent picture;
};

} // namespace zel
