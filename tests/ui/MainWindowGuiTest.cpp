// The real program on an X display (the test run provides a virtual one): its main window, a
// hidden start, a second start, and Ctrl-C while the driver host answers nothing. Each test gives
// the program its own home and runtime folders.
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/TolvarHost.h"
#include "tests/support/WaitUntil.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>


namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string run (const std::string& command)
{
    std::string output;

    if (FILE* pipe = ::popen (command.c_str(), "r"))
    {
        std::array<char, 256> buffer{};

        while (std::fgets (buffer.data(), (int)buffer.size(), pipe) != nullptr)
            output += buffer.data();

        ::pclose (pipe);
    }

    return output;
}

using zeltest::waitUntil;

struct WindowInfo
{
    std::string id;
    int width = 0, height = 0;
    bool viewable = false;
};

// The program's top-level windows of the given size (the framework also makes small helper
// windows of its own).
std::vector<WindowInfo> windowsOf (pid_t pid, int width, int height)
{
    std::vector<WindowInfo> found;
    const auto ids = run ("xdotool search --pid " + std::to_string (pid) + " 2>/dev/null");
    std::istringstream lines (ids);

    for (std::string id; std::getline (lines, id);)
    {
        const auto info = run ("xwininfo -id " + id + " 2>/dev/null");
        WindowInfo w{id};
        std::sscanf (info.c_str() + std::min (info.find ("Width:"), info.size()), "Width: %d", &w.width);
        std::sscanf (info.c_str() + std::min (info.find ("Height:"), info.size()), "Height: %d", &w.height);
        w.viewable = info.find ("IsViewable") != std::string::npos;

        if (w.width == width && w.height == height)
            found.push_back (w);
    }

    return found;
}

class Program
{
public:
    Program (const fs::path& home, const fs::path& runtime, const std::vector<std::string>& args,
             const std::vector<std::string>& environment = {})
    {
        std::vector<std::string> argv{ZEL_PROGRAM};
        argv.insert (argv.end(), args.begin(), args.end());
        std::vector<std::string> env{"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + runtime.string(),
                                     "XDG_CONFIG_HOME=" + (home / ".config").string()};
        env.insert (env.end(), environment.begin(), environment.end());
        pid = zeltest::startChild (argv, {}, env);
    }

    ~Program()
    {
        if (pid > 0 && !exitCode)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }

    pid_t getPid() const { return pid; }

    bool hasEnded()
    {
        int status = 0;

        if (!exitCode && pid > 0 && ::waitpid (pid, &status, WNOHANG) == pid)
            exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);

        return exitCode.has_value();
    }

    // Ctrl-C: the program quits through its normal shutdown.
    std::optional<int> interruptAndWait()
    {
        if (!hasEnded())
            ::kill (pid, SIGINT);

        waitUntil ([this] { return hasEnded(); });
        return exitCode;
    }

    std::optional<int> exitCode;

private:
    pid_t pid = -1;
};

class MainWindowGuiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "no X display";

        char pattern[] = "/tmp/zel-gui-XXXXXX";
        ASSERT_NE (::mkdtemp (pattern), nullptr);
        root = pattern;
        fs::create_directories (home());
        fs::create_directories (runtime());
        fs::permissions (runtime(), fs::perms::owner_all, fs::perm_options::replace);
    }

    void TearDown() override
    {
        if (!root.empty())
            fs::remove_all (root);
    }

    fs::path home() const { return root / "home"; }
    fs::path runtime() const { return root / "run"; }

    // The program listens for a second start only once its start-up is complete.
    bool startUpComplete (Program& program)
    {
        return waitUntil ([&] { return program.hasEnded() || fs::exists (runtime() / "zel" / "instance.sock"); }) &&
               !program.hasEnded();
    }

    fs::path root;
};
} // namespace

TEST_F (MainWindowGuiTest, ShowsTheBorderless1000x700MainWindow)
{
    Program program (home(), runtime(), {});
    ASSERT_GT (program.getPid(), 0);
    ASSERT_TRUE (startUpComplete (program));

    std::vector<WindowInfo> windows;
    ASSERT_TRUE (waitUntil (
        [&]
        {
            windows = windowsOf (program.getPid(), 1000, 700);
            return windows.size() == 1 && windows[0].viewable;
        }))
        << "one visible 1000 x 700 window";

    fs::create_directories (ZEL_SCREENSHOT_DIR);
    const auto shot = fs::path (ZEL_SCREENSHOT_DIR) / "main-window.png";
    fs::remove (shot);

    // The window is drawn once the message loop runs: wait for more than a plain fill.
    int colours = 0;
    EXPECT_TRUE (waitUntil (
        [&]
        {
            run ("import -window " + windows[0].id + " '" + shot.string() + "' 2>/dev/null");
            colours = std::atoi (run ("identify -format %k '" + shot.string() + "' 2>/dev/null").c_str());
            return colours > 200;
        }))
        << "distinct colours in the screenshot: " << colours;

    EXPECT_EQ (run ("identify -format %wx%h '" + shot.string() + "' 2>/dev/null"), "1000x700");
    EXPECT_EQ (program.interruptAndWait(), 0);
    EXPECT_FALSE (fs::exists (runtime() / "zel" / "instance.sock")) << "removed at shutdown";
}

TEST_F (MainWindowGuiTest, AHiddenStartIsBroughtBackByASecondStart)
{
    // A start stays hidden only while a tray icon shows: a notification area of the test's own.
    zeltest::PrivateSessionBus bus;
    if (bus.address().empty())
        GTEST_SKIP() << "no dbus-daemon (scripts/packages.txt)";
    zeltest::StatusNotifierWatcher watcher (bus.address());
    ASSERT_TRUE (watcher.isServing());

    Program program (home(), runtime(), {"--from-autostart", "hide"}, {bus.environmentEntry()});
    ASSERT_GT (program.getPid(), 0);
    ASSERT_TRUE (startUpComplete (program));

    // The instance socket can come before the window on a loaded machine: wait for the window.
    std::vector<WindowInfo> windows;
    ASSERT_TRUE (waitUntil (
        [&]
        {
            windows = windowsOf (program.getPid(), 1000, 700);
            return windows.size() == 1;
        }))
        << "one 1000 x 700 window, made but not shown";
    // Made shown and hidden again in one moment: the X server may hear of the second part later.
    EXPECT_TRUE (waitUntil (
        [&]
        {
            windows = windowsOf (program.getPid(), 1000, 700);
            return windows.size() == 1 && !windows[0].viewable;
        },
        10))
        << "started hidden";

    Program second (home(), runtime(), {});
    ASSERT_TRUE (waitUntil ([&] { return second.hasEnded(); }));
    EXPECT_EQ (second.exitCode, 0);

    EXPECT_TRUE (waitUntil (
        [&]
        {
            windows = windowsOf (program.getPid(), 1000, 700);
            return windows.size() == 1 && windows[0].viewable;
        }))
        << "the running window is visible again";

    EXPECT_FALSE (program.hasEnded());
    EXPECT_EQ (program.interruptAndWait(), 0);
}

TEST_F (MainWindowGuiTest, CtrlCEndsTheProgramWhileTheDriverHostAnswersNothing)
{
    zeltest::TolvarHost host;
    ASSERT_TRUE (host.start()) << host.output();
    ASSERT_TRUE (host.freeze());

    ::setenv ("TOLVAR_ZEL_RUN_DIR", host.runFolder().c_str(), 1);
    Program program (home(), runtime(), {});
    ::unsetenv ("TOLVAR_ZEL_RUN_DIR");
    ASSERT_TRUE (startUpComplete (program));

    // The arrival timer's first tick (500 ms after start) is now waiting on the stopped host.
    std::this_thread::sleep_for (700ms);
    ASSERT_FALSE (program.hasEnded());

    const auto interrupted = std::chrono::steady_clock::now();
    ASSERT_TRUE (program.interruptAndWait().has_value()) << "Ctrl-C was ignored";
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - interrupted);
    std::printf ("the program ended %lld ms after Ctrl-C (exit %d)\n", (long long)took.count(), *program.exitCode);
    std::fflush (stdout);
    EXPECT_LT (took, 6s) << "the request time limit and the shutdown grace bound this";

    host.thaw();
}
