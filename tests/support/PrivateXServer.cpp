/*
 * Runs Xvfb and, on request, trayer as child processes, and finds out by polling when each is
 * ready. The constructor sets the display name and server pid only once a server of its own
 * answers, so an empty name makes connect(), startTrayHost() and xdotool() fail without trying.
 * Teardown stops the tray host before the server it draws on.
 */
#include "PrivateXServer.h"
#include "ChildProcess.h"
#include "WaitUntil.h"

#include <X11/Xlib.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

namespace zeltest
{

namespace
{
bool answers (const std::string& display)
{
    if (Display* d = XOpenDisplay (display.c_str()))
    {
        XCloseDisplay (d);
        return true;
    }
    return false;
}

// The server that holds a display number writes its pid into the number's lock file; another
// test's server may answer on a number this one lost.
bool holdsDisplay (pid_t pid, int number)
{
    std::ifstream lock ("/tmp/.X" + std::to_string (number) + "-lock");
    long holder = 0;
    // A missing or empty lock file fails the read and counts as not held, so polling simply goes
    // on.
    return (lock >> holder) && holder == pid;
}

// True only once per child: waitpid gives 0 while it runs, its pid when it is reaped here, and an
// error after that.
bool hasEnded (pid_t pid)
{
    return ::waitpid (pid, nullptr, WNOHANG) == pid;
}

std::string find (const char* program)
{
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
        if (std::filesystem::exists (std::string (dir) + program))
            return std::string (dir) + program;
    return {};
}
} // namespace

void stopChild (pid_t& pid)
{
    // kill() with 0 or -1 would signal a whole process group or every process the user may signal.
    if (pid <= 0)
        return;

    ::kill (pid, SIGTERM);

    if (!waitUntil ([&] { return hasEnded (pid); }, 5))
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
    }
    pid = -1;
}

PrivateXServer::PrivateXServer()
{
    const auto xvfb = find ("Xvfb");
    if (xvfb.empty())
        return;

    // Xvfb refuses a number another server holds (its lock file); the next one is tried.
    for (int number = 120; number < 220; ++number)
    {
        if (std::filesystem::exists ("/tmp/.X" + std::to_string (number) + "-lock"))
            continue;

        const auto display = ":" + std::to_string (number);
        pid_t pid = startChild ({xvfb, display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, "/dev/null");
        if (pid <= 0)
            return;

        bool ended = false;
        const bool up = waitUntil (
            [&]
            {
                // The flag keeps the one true answer of hasEnded(), since asking again about a
                // reaped child gives false.
                ended = ended || hasEnded (pid);
                return ended || (holdsDisplay (pid, number) && answers (display));
            },
            20);

        if (up && !ended)
        {
            name = display;
            serverPid = pid;
            return;
        }
        // A child that ended is already reaped, so its pid may belong to another process and must
        // not be signalled.
        if (!ended)
            stopChild (pid);
    }
}

PrivateXServer::~PrivateXServer()
{
    stopTrayHost();
    stopChild (serverPid);
}

bool PrivateXServer::startTrayHost()
{
    const auto trayer = find ("trayer");
    if (name.empty() || trayer.empty())
        return false;

    stopTrayHost();
    trayPid = startChild ({trayer, "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32"},
                          "/dev/null", {environmentEntry()});
    // The wait also ends when trayer exits early, so the last check tells a tray host that came up
    // from one that died.
    return trayPid > 0 && waitUntil ([this] { return hasTrayHost() || hasEnded (trayPid); }, 20) && hasTrayHost();
}

void PrivateXServer::stopTrayHost()
{
    stopChild (trayPid);
}

bool PrivateXServer::xdotool (const std::string& commands) const
{
    const auto program = find ("xdotool");
    if (name.empty() || program.empty())
        return false;
    const auto command = "DISPLAY=" + name + " " + program + " " + commands + " >/dev/null 2>&1";
    return std::system (command.c_str()) == 0;
}

Display* PrivateXServer::connect() const
{
    Display* d = nullptr;
    if (!name.empty())
        waitUntil ([&] { return (d = XOpenDisplay (name.c_str())) != nullptr; }, 10);
    return d;
}

bool PrivateXServer::hasTrayHost() const
{
    Display* d = XOpenDisplay (name.c_str());
    if (d == nullptr)
        return false;

    const bool owned = XGetSelectionOwner (d, XInternAtom (d, "_NET_SYSTEM_TRAY_S0", False)) != None;
    XCloseDisplay (d);
    return owned;
}

} // namespace zeltest
