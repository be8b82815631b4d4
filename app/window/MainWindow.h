// The borderless, fixed-size main window.
#pragma once

#include "device/MyDevice.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

namespace zel
{

/** Titled with language text 52; its content's top panel acts as the title bar. Closing only hides
    the window: the program lives on in the notification area. */
class MainWindow : public juce::DocumentWindow
{
public:
    /** Creates the content around the program's device object, centres the window and shows it. */
    explicit MainWindow (std::unique_ptr<MyDevice> device);

    void closeButtonPressed() override;

    /** None: the window is exactly its 1000 x 700 content. */
    juce::BorderSize<int> getBorderThickness() override;

    /** 1001 minimises, 1002 hides, 8001 is passed on to the content. */
    void handleCommandMessage (int commandId) override;
};

} // namespace zel
