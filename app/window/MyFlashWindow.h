// The splash window shown while the program starts.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zel
{

/** Borderless, black, 300 x 100, centred; visible from construction. */
class MyFlashWindow : public juce::DocumentWindow
{
public:
    MyFlashWindow();
};

} // namespace zel
