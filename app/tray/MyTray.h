// The notification-area icon.
#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

namespace zel
{

/** A left click brings the main window back; a right click opens a menu with "Show Main Window"
    and "Exit". */
class MyTray : public juce::SystemTrayIconComponent, private juce::Timer
{
public:
    /** `mainWindow` is borrowed; the tray is deleted before it. */
    explicit MyTray (juce::DocumentWindow* mainWindow);

    void mouseDown (const juce::MouseEvent& e) override;

    /** Menu item ids. */
    static constexpr int exitItem = 2;
    static constexpr int showItem = 3;

    /** What a menu choice does: 2 quits, 3 shows the main window, anything else nothing. */
    void menuItemChosen (int itemId);

    /** Un-minimises the window if it is minimised and makes it visible if it is not. */
    static void bringBack (juce::DocumentWindow& window);

private:
    juce::DocumentWindow* mainWindow;
    juce::Image icon;

    void timerCallback() override;
};

} // namespace zel
