// The icon as an XEmbed window docked into an X11 notification area (the system tray protocol):
// what trayer, stalonetray and the older panels show.
#pragma once

#include "app/tray/SystemTray.h"

// Xlib's own name for a connection, without Xlib's macros in every file that includes this.
struct _XDisplay;
typedef struct _XDisplay Display;

namespace zel
{

/** A notification area is a client that owns the selection _NET_SYSTEM_TRAY_S<screen>; one that
    takes it later says so to the root window. This icon watches both on a connection of its own
    (read from the message loop) and docks into every notification area that appears, also after
    one has gone or restarted. Its window is never mapped by the program before the notification
    area has taken it in, so that no window manager takes it for a window of its own and no stray
    window shows without a notification area.

    A left click shows the main window, a right click opens the menu when the button is let go
    (opened on the press, a release that comes late on a loaded machine would choose an item); while a modal window is
   open (settings, about, a message box) the clicks still reach the icon. */
class XEmbedTray final : public SystemTray, public juce::Component
{
public:
    XEmbedTray (const juce::Image& icon, const Actions& actions);
    ~XEmbedTray() override;

    const char* kind() const override { return "XEmbed"; }
    bool isShowing() const override { return docked; }
    bool hasAnswered() const override { return answered; }
    void setAllowed (bool allowed) override;
    void textsChanged() override {}

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

private:
    juce::Image icon;
    Actions actions;
    Display* display = nullptr;
    unsigned long managerSelection = 0, managerAtom = 0, opcodeAtom = 0;
    unsigned long manager = 0;
    bool allowed = true, docked = false, answered = false;
    int placeTries = 0;

    /** While a modal window is open the framework keeps clicks from the icon and tells only the
        desktop's global mouse listeners: this one hands them to the icon. */
    struct BlockedClicks final : public juce::MouseListener
    {
        explicit BlockedClicks (XEmbedTray& t) : tray (t) {}
        void mouseDown (const juce::MouseEvent& e) override;
        XEmbedTray& tray;
    };
    BlockedClicks blockedClicks{*this};

    void readEvents();
    void lookForManager();
    void dock();
    void keepSizeHints();
    void checkPlace();
    void undock();
    void setState (bool nowDocked, bool nowAnswered);
    void showMenu();
};

} // namespace zel
