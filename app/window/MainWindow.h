// The borderless, fixed-size main window.
#pragma once

#include "device/MyDevice.h"
#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

namespace zel
{

/** Titled with language text 52; its content's top panel acts as the title bar. What closing
    does is the application's choice (onClose): hiding the window while a tray icon shows, quitting
    otherwise. */
class MainWindow : public juce::DocumentWindow
{
public:
    /** Creates the content around the program's device object, centres the window and shows it. */
    explicit MainWindow (std::unique_ptr<MyDevice> device);

    void closeButtonPressed() override;

    /** None: the window is exactly its 1000 x 700 content. */
    juce::BorderSize<int> getBorderThickness() override;

    /** 1001 minimises, 1002 closes as the close button does, 8001 is passed on to the content
        and to onTextsChanged. */
    void handleCommandMessage (int commandId) override;

    /** What the close button and the top panel's close do; without it they hide the window. */
    std::function<void()> onClose;

    /** Called when the texts were switched to another language. */
    std::function<void()> onTextsChanged;
};

} // namespace zel
