// The X windows of a process (by _NET_WM_PID), for tests that start the real program on an X
// server. Include after GoogleTest: Xlib's macros would break its templates.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>
#include <vector>

namespace zeltest
{

struct XWindow
{
    Window id = 0;
    Window parent = 0;
    int x = 0, y = 0, width = 0, height = 0;
    bool viewable = false;
};

/** Every window of the process, at any depth of the tree, with its parent and place on screen.
    Windows come and go while the tree is read: use with QuietXErrors. */
std::vector<XWindow> windowsOf (Display* display, pid_t pid);

} // namespace zeltest
