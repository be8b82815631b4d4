// The notification-area icon.
#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>

namespace zel
{

/** A left click brings the main window back; a right click opens a menu with "Show Main Window"
    and "Exit". */
class MyTray : public juce::SystemTrayIconComponent, private juce::Timer
{
public:
    /** The icon's picture below the program's folder. */
    static constexpr const char* iconPath = "imgs/icon/logo30x30.png";

    /** `mainWindow` is borrowed; the tray is normally deleted before it. `quitAction` is what
        "Exit" does (by default the application's systemRequestedQuit()). The icon is read from
        `programFolder` (by default the executable's). */
    explicit MyTray (juce::DocumentWindow* mainWindow, std::function<void()> quitAction = {},
                     const juce::File& programFolder = {});
    ~MyTray() override;

    void mouseDown (const juce::MouseEvent& e) override;

    /** Menu item ids. */
    static constexpr int exitItem = 2;
    static constexpr int showItem = 3;

    /** What a menu choice does: 2 quits, 3 shows the main window, anything else nothing. */
    void menuItemChosen (int itemId);

    /** True when an icon is in a notification area: it needs both its picture and a tray host. */
    bool isShowingIcon() const { return isOnDesktop() && isVisible(); }

    /** Un-minimises the window if it is minimised and makes it visible if it is not. */
    static void bringBack (juce::DocumentWindow& window);

private:
    // The window may go first when the program quits from another path while the menu is open.
    juce::Component::SafePointer<juce::DocumentWindow> mainWindow;
    std::function<void()> quitAction;

    /** While a modal window is open (settings, about, a message box) the framework keeps clicks
        from the icon and tells only the desktop's global mouse listeners: this one hands them to
        the icon, so that its menu and "Exit" stay within reach. */
    struct BlockedClicks final : public juce::MouseListener
    {
        explicit BlockedClicks (MyTray& t) : tray (t) {}
        void mouseDown (const juce::MouseEvent& e) override;
        MyTray& tray;
    };
    BlockedClicks blockedClicks{*this};

    void timerCallback() override;
};

} // namespace zel
