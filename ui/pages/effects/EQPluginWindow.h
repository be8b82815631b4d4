// The window with the equaliser plug-in's own editor, opened from the effects page.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zel
{

/** Shows the editor of the equaliser slot's plug-in. Its state is kept under "eq state": read
    back into the plug-in when the window is made, written (and the settings saved) when the
    window is closed and when it is destroyed. */
class EQPluginWindow : public juce::DocumentWindow
{
public:
    EQPluginWindow();
    ~EQPluginWindow() override;

    void closeButtonPressed() override;

private:
    void storeState();

    JUCE_DECLARE_NON_COPYABLE (EQPluginWindow)
};

} // namespace zel
