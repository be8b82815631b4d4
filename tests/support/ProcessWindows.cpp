/*
 * Walks the window tree depth first from the root window and collects the windows whose
 * _NET_WM_PID equals the given pid. A window that vanishes during the walk makes its query fail
 * and is passed over.
 */
#include "ProcessWindows.h"

#include <X11/Xatom.h>
#include <functional>

namespace zeltest
{

std::vector<XWindow> windowsOf (Display* display, pid_t pid)
{
    std::vector<XWindow> found;
    const Atom pidAtom = XInternAtom (display, "_NET_WM_PID", False);

    std::function<void (Window)> visit = [&] (Window window)
    {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
            return;

        for (unsigned int i = 0; i < count; ++i)
        {
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            long owner = 0;
            if (XGetWindowProperty (display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                    &after, &data) == Success &&
                data != nullptr)
            {
                // Xlib hands 32-bit property items over as an array of long, even where long has
                // 64 bits.
                if (format == 32 && items == 1)
                    owner = *reinterpret_cast<long*> (data);
                XFree (data);
            }

            XWindowAttributes attributes{};
            if (owner == pid && XGetWindowAttributes (display, children[i], &attributes) != 0)
            {
                Window child = 0;
                int x = 0, y = 0;
                // The attributes give a position relative to the parent, so the window's origin is
                // translated to root coordinates.
                XTranslateCoordinates (display, children[i], root, 0, 0, &x, &y, &child);
                found.push_back ({children[i], window, x, y, attributes.width, attributes.height,
                                  attributes.map_state == IsViewable});
            }
            // Descends whoever owns the window, because a window manager's frame can hold the
            // program's window.
            visit (children[i]);
        }
        if (children != nullptr)
            XFree (children);
    };

    visit (DefaultRootWindow (display));
    return found;
}

} // namespace zeltest
