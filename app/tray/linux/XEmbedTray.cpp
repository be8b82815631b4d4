// The framework's X11 declarations, for its own connection: the icon's window is made there, and
// must reach the server before this side's connection names it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "XEmbedTray.h"
#include "base/LanguageTables.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <string>

namespace zel
{

namespace
{
// The system tray protocol's request to dock a window.
constexpr long requestDock = 0;

// The size the icon asks for; notification areas commonly give 16 to 32 pixels, and it is drawn
// to fit what it gets.
constexpr int requestedSize = 22;

// How long a notification area that has just taken the icon in may take to settle, and how often
// an icon it left out of sight docks again.
constexpr int settleMs = 500;
constexpr int maxPlaceTries = 3;

// X errors on this side's connection are expected while a notification area goes away (its
// window may be gone by the time it is named): they are ignored instead of ending the program.
class ErrorTrap
{
public:
    explicit ErrorTrap (Display* d) : display (d), previous (XSetErrorHandler (ignore)) {}
    ~ErrorTrap()
    {
        XSync (display, False);
        XSetErrorHandler (previous);
    }

private:
    static int ignore (Display*, XErrorEvent*) { return 0; }
    Display* display;
    XErrorHandler previous;
};
} // namespace

XEmbedTray::XEmbedTray (const juce::Image& picture, const Actions& a) : icon (picture), actions (a)
{
    juce::Desktop::getInstance().addGlobalMouseListener (&blockedClicks);

    if (icon.isValid())
        display = XOpenDisplay (nullptr);

    if (display == nullptr)
    {
        answered = true;
        return;
    }

    const int screen = DefaultScreen (display);
    managerSelection = XInternAtom (display, ("_NET_SYSTEM_TRAY_S" + std::to_string (screen)).c_str(), False);
    managerAtom = XInternAtom (display, "MANAGER", False);
    opcodeAtom = XInternAtom (display, "_NET_SYSTEM_TRAY_OPCODE", False);

    // A notification area that starts later announces itself to the root window.
    XSelectInput (display, RootWindow (display, screen), StructureNotifyMask);
    juce::LinuxEventLoop::registerFdCallback (ConnectionNumber (display), [this] (int) { readEvents(); });
    lookForManager();
}

XEmbedTray::~XEmbedTray()
{
    juce::Desktop::getInstance().removeGlobalMouseListener (&blockedClicks);
    removeFromDesktop();

    if (display != nullptr)
    {
        juce::LinuxEventLoop::unregisterFdCallback (ConnectionNumber (display));
        XCloseDisplay (display);
    }
}

void XEmbedTray::setAllowed (bool nowAllowed)
{
    if (nowAllowed == allowed)
        return;

    allowed = nowAllowed;
    if (allowed)
        lookForManager();
    else
        undock();
}

void XEmbedTray::readEvents()
{
    // Xlib may already hold events it read while answering a request: those are taken too.
    while (display != nullptr && XPending (display) > 0)
    {
        XEvent event;
        XNextEvent (display, &event);

        if (event.type == ClientMessage && event.xclient.message_type == managerAtom &&
            (Atom)event.xclient.data.l[1] == managerSelection)
        {
            lookForManager();
        }
        else if (event.type == DestroyNotify && manager != None && event.xdestroywindow.window == manager)
        {
            manager = None;
            undock();
        }
        else if (event.type == PropertyNotify && event.xproperty.atom == XA_WM_NORMAL_HINTS && isOnDesktop() &&
                 event.xproperty.window == (Window)getWindowHandle())
        {
            keepSizeHints();
        }
        else if (event.type == ReparentNotify && isOnDesktop() && event.xreparent.window == (Window)getWindowHandle())
        {
            if (event.xreparent.parent != RootWindow (display, DefaultScreen (display)))
            {
                // Taken in: only now may the window be mapped.
                setVisible (true);
                setState (true, true);

                // A notification area that has only just started may still be laying itself out
                // and leave the icon outside its panel (trayer does): its place is checked once it
                // has settled.
                juce::Timer::callAfterDelay (settleMs,
                                             [safeThis = juce::Component::SafePointer<XEmbedTray> (this)]
                                             {
                                                 if (safeThis != nullptr && safeThis->docked)
                                                     safeThis->checkPlace();
                                             });
            }
            else
            {
                // A notification area that ends hands its icons back to the root window, mapped:
                // the window goes before it shows there as a stray one.
                undock();
            }
        }
    }
}

void XEmbedTray::lookForManager()
{
    Window owner = None;
    {
        const ErrorTrap trap (display);
        owner = XGetSelectionOwner (display, managerSelection);

        // To hear when it goes.
        if (owner != None && owner != manager)
            XSelectInput (display, owner, StructureNotifyMask);
    }

    const bool newManager = owner != manager;
    manager = owner;
    if (newManager)
        placeTries = 0;

    if (manager == None || !allowed)
        undock();
    else if (newManager || !isOnDesktop())
        dock();

    readEvents();
}

void XEmbedTray::dock()
{
    // A fresh window for every notification area: one that an earlier area took may be in any state.
    removeFromDesktop();
    setVisible (false);
    setSize (requestedSize, requestedSize);
    addToDesktop (0);

    const auto window = (Window)getWindowHandle();
    if (auto* juceDisplay = juce::XWindowSystem::getInstance()->getDisplay())
        XSync (juceDisplay, False);

    keepSizeHints();
    {
        const ErrorTrap trap (display);
        XSelectInput (display, window, StructureNotifyMask | PropertyChangeMask);

        XEvent request{};
        request.xclient.type = ClientMessage;
        request.xclient.window = manager;
        request.xclient.message_type = opcodeAtom;
        request.xclient.format = 32;
        request.xclient.data.l[0] = CurrentTime;
        request.xclient.data.l[1] = requestDock;
        request.xclient.data.l[2] = (long)window;
        XSendEvent (display, manager, False, NoEventMask, &request);
    }

    setState (false, answered);
}

void XEmbedTray::keepSizeHints()
{
    // A notification area sizes the icon by the minimum size in WM_NORMAL_HINTS (without one, 1
    // pixel wide), and reads it again whenever the property changes. The framework rewrites the
    // property without a minimum size each time it moves or sizes the window, the first time
    // when the icon is taken in: the minimum size is put back after each such change.
    const auto window = (Window)getWindowHandle();
    const ErrorTrap trap (display);
    XSizeHints* hints = XAllocSizeHints();
    if (hints == nullptr)
        return;

    long supplied = 0;
    const bool kept = XGetWMNormalHints (display, window, hints, &supplied) != 0 && (hints->flags & PMinSize) != 0 &&
                      hints->min_width == requestedSize && hints->min_height == requestedSize;
    if (!kept)
    {
        hints->flags = PMinSize | PBaseSize;
        hints->min_width = hints->base_width = requestedSize;
        hints->min_height = hints->base_height = requestedSize;
        XSetWMNormalHints (display, window, hints);
    }
    XFree (hints);
}

void XEmbedTray::checkPlace()
{
    // The notification area's own top-level window, and where the icon sits in it.
    const auto window = (Window)getWindowHandle();
    const ErrorTrap trap (display);
    Window top = window, root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    while (XQueryTree (display, top, &root, &parent, &children, &count) != 0)
    {
        if (children != nullptr)
            XFree (children);
        if (parent == root || parent == None)
            break;
        top = parent;
    }

    XWindowAttributes area{};
    int x = 0, y = 0;
    Window child = None;
    const bool inside = top != window && XGetWindowAttributes (display, top, &area) != 0 &&
                        XTranslateCoordinates (display, window, top, 0, 0, &x, &y, &child) != 0 && x >= 0 && y >= 0 &&
                        x + getWidth() <= area.width && y + getHeight() <= area.height;

    if (inside)
        placeTries = 0;
    else if (++placeTries <= maxPlaceTries)
    {
        // Left outside the visible part of the notification area (trayer, when it has only just
        // started, can do so): a fresh window docks again.
        dock();
    }
}

void XEmbedTray::undock()
{
    removeFromDesktop();
    setVisible (false);
    setState (false, true);
}

void XEmbedTray::setState (bool nowDocked, bool nowAnswered)
{
    if (nowDocked == docked && nowAnswered == answered)
        return;

    docked = nowDocked;
    answered = nowAnswered;
    if (actions.presenceChanged)
        actions.presenceChanged();
}

void XEmbedTray::paint (juce::Graphics& g)
{
    g.drawImage (icon, getLocalBounds().toFloat(),
                 juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
}

void XEmbedTray::BlockedClicks::mouseDown (const juce::MouseEvent& e)
{
    // Clicks the icon was given itself come here as well; only the blocked ones are taken. Their
    // release never reaches the icon: the menu opens a moment after the press instead.
    if (e.eventComponent != &tray || !tray.isCurrentlyBlockedByAnotherModalComponent())
        return;

    if (e.mods.isPopupMenu())
        juce::Timer::callAfterDelay (50,
                                     [safeTray = juce::Component::SafePointer<XEmbedTray> (&tray)]
                                     {
                                         if (safeTray != nullptr)
                                             safeTray->showMenu();
                                     });
    else
        tray.mouseDown (e);
}

void XEmbedTray::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isLeftButtonDown() && actions.showWindow)
        actions.showWindow();
}

void XEmbedTray::mouseUp (const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
        showMenu();
}

void XEmbedTray::showMenu()
{
    juce::PopupMenu menu;
    menu.addItem (showItem, langText (showWindowText));
    menu.addItem (exitItem, langText (exitText));

    // The menu outlives this call; the icon may be gone when it closes.
    menu.showMenuAsync (juce::PopupMenu::Options().withMousePosition(),
                        [safeThis = juce::Component::SafePointer<XEmbedTray> (this)] (int itemId)
                        {
                            if (safeThis != nullptr)
                                SystemTray::choose (itemId, safeThis->actions);
                        });
}

} // namespace zel
