// On X11 a notification area is a client that owns the selection _NET_SYSTEM_TRAY_S<screen>.
#include "app/tray/SystemTray.h"

#include <X11/Xlib.h>
#include <string>

namespace zel
{

namespace SystemTray
{

bool isAvailable()
{
    Display* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return false;

    const auto selection = "_NET_SYSTEM_TRAY_S" + std::to_string (DefaultScreen (display));
    const Atom atom = XInternAtom (display, selection.c_str(), False);
    const bool owned = XGetSelectionOwner (display, atom) != None;
    XCloseDisplay (display);
    return owned;
}

} // namespace SystemTray

} // namespace zel
