// An X server of a test's own (Xvfb on a free display number) and a notification area on it
// (trayer). A test that starts a tray host must not do so on the display other tests share: every
// program there would dock its icon in it.
#pragma once

// Xlib's own name for a connection, without Xlib's macros in every test that includes this.
struct _XDisplay;
typedef struct _XDisplay Display;

#include <string>
#include <sys/types.h>

namespace zeltest
{

class PrivateXServer
{
public:
    /** Starts Xvfb on the first free display number from 120 and waits until it answers. */
    PrivateXServer();

    /** Stops the tray host, if any, and the server. */
    ~PrivateXServer();

    PrivateXServer (const PrivateXServer&) = delete;
    PrivateXServer& operator= (const PrivateXServer&) = delete;

    /** ":<n>", or empty when no server could be started (Xvfb missing). */
    const std::string& display() const { return name; }

    /** A connection to the server (XCloseDisplay it), tried again for a few seconds: a loaded
        machine can refuse one for a moment. Null when the server does not answer. */
    Display* connect() const;

    /** "DISPLAY=:<n>" for a child's environment. */
    std::string environmentEntry() const { return "DISPLAY=" + name; }

    /** Starts trayer as the notification area and waits until it owns _NET_SYSTEM_TRAY_S0;
        false when trayer is missing or did not come up. */
    bool startTrayHost();
    void stopTrayHost();

    /** Whether some client owns the notification-area selection of screen 0. */
    bool hasTrayHost() const;

    /** Runs xdotool on this server with `commands` (for example "mousemove 10 20 click 1"), as
        a user's mouse would; false when it failed or xdotool is missing. */
    bool xdotool (const std::string& commands) const;

private:
    std::string name;
    pid_t serverPid = -1, trayPid = -1;
};

/** Stops a child with SIGTERM (SIGKILL after a while) and reaps it. */
void stopChild (pid_t& pid);

} // namespace zeltest
