// How long the program takes from its start to its main window on screen, against a bare JUCE
// program that only shows a window of the same size. Both start the same way: a fresh home and
// runtime folder each, the real host running with its simulated device. Runs are interleaved so
// that a drifting machine load weighs on both alike. Needs an X display (run it under xvfb-run).
#include "tests/support/ChildProcess.h"
#include "tests/support/TolvarHost.h"
#include "tests/support/WaitUntil.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int runsEach = 7;
constexpr int windowWidth = 1000, windowHeight = 700;

std::optional<long> pidOf (Display* display, Window window)
{
    const Atom property = XInternAtom (display, "_NET_WM_PID", True);
    if (property == None)
        return {};

    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<long> pid;

    if (XGetWindowProperty (display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                            &data) == Success &&
        data != nullptr)
    {
        if (format == 32 && count == 1)
            pid = *reinterpret_cast<long*> (data);
        XFree (data);
    }
    return pid;
}

// Whether the process has a mapped top-level window of the main window's size.
bool hasMappedWindow (Display* display, pid_t pid)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;

    if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) == 0)
        return false;

    bool found = false;
    for (unsigned int i = 0; i < count && !found; ++i)
    {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes (display, children[i], &attributes) != 0 && attributes.map_state == IsViewable &&
            attributes.width == windowWidth && attributes.height == windowHeight)
            found = pidOf (display, children[i]) == pid;
    }
    if (children != nullptr)
        XFree (children);
    return found;
}

// One start: milliseconds until the window is mapped, or nothing when it never was.
std::optional<double> timeOneStart (Display* display, const std::string& program, const zeltest::TolvarHost& host)
{
    char pattern[] = "/tmp/zel-startup-XXXXXX";
    if (::mkdtemp (pattern) == nullptr)
        return {};
    const fs::path root = pattern;
    fs::create_directories (root / "home");
    fs::create_directories (root / "run");
    fs::permissions (root / "run", fs::perms::owner_all, fs::perm_options::replace);

    const auto started = Clock::now();
    pid_t pid = zeltest::startChild ({program}, root / "output.txt",
                                     {"HOME=" + (root / "home").string(), "XDG_RUNTIME_DIR=" + (root / "run").string(),
                                      "XDG_CONFIG_HOME=" + (root / "home" / ".config").string(),
                                      "TOLVAR_ZEL_RUN_DIR=" + host.runFolder().string()});
    std::optional<double> took;

    if (pid > 0)
    {
        bool ended = false;
        const bool mapped = zeltest::waitUntil (
            [&]
            {
                ended = ended || ::waitpid (pid, nullptr, WNOHANG) == pid;
                return ended || hasMappedWindow (display, pid);
            },
            60);
        if (mapped && !ended)
            took = std::chrono::duration<double, std::milli> (Clock::now() - started).count();

        if (!ended)
        {
            ::kill (pid, SIGINT);
            if (!zeltest::waitUntil ([&] { return ::waitpid (pid, nullptr, WNOHANG) == pid; }, 10))
            {
                ::kill (pid, SIGKILL);
                ::waitpid (pid, nullptr, 0);
            }
        }
    }

    std::error_code ignored;
    fs::remove_all (root, ignored);
    return took;
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}
} // namespace

int main()
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::fprintf (stderr, "startup_bench needs an X display (run it under xvfb-run)\n");
        return 1;
    }

    // Windows of the programs come and go while the tree is read: such errors are expected.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

    zeltest::TolvarHost host;
    if (!host.start())
    {
        std::fprintf (stderr, "the host did not start:\n%s\n", host.output().c_str());
        return 1;
    }

    // One start of each first, untimed: the files come into the page cache.
    timeOneStart (display, ZEL_PROGRAM, host);
    timeOneStart (display, ZEL_BARE_WINDOW_PROGRAM, host);

    std::vector<double> program, bare;
    for (int run = 1; run <= runsEach; ++run)
    {
        const auto a = timeOneStart (display, ZEL_PROGRAM, host);
        const auto b = timeOneStart (display, ZEL_BARE_WINDOW_PROGRAM, host);
        if (!a || !b)
        {
            std::fprintf (stderr, "run %d: %s showed no 1000 x 700 window\n", run,
                          !a ? "the program" : "the bare window");
            return 1;
        }
        program.push_back (*a);
        bare.push_back (*b);
        std::printf ("run %d: program %.1f ms, bare JUCE window %.1f ms\n", run, *a, *b);
        std::fflush (stdout);
    }

    const double programMedian = median (program), bareMedian = median (bare);
    std::printf ("median: program %.1f ms, bare JUCE window %.1f ms\n", programMedian, bareMedian);
    std::printf ("startup vs bare JUCE window: %.2f\n", programMedian / bareMedian);
    XCloseDisplay (display);
    return 0;
}
