/*
 * Swaps Xlib's process-wide error handler for one that does nothing, then restores the previous.
 */
#include "tests/support/QuietXErrors.h"

#include <X11/Xlib.h>

QuietXErrors::QuietXErrors()
    : previous (reinterpret_cast<void*> (XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; })))
{
}

QuietXErrors::~QuietXErrors()
{
    XSetErrorHandler (reinterpret_cast<XErrorHandler> (previous));
}
