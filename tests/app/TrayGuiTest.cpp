// The real program's tray icon on an X server of the test's own: docked in trayer, also in one
// that starts or restarts later, and as a StatusNotifierItem on a session bus of the test's own;
// each menu's "Exit" ends the program through its normal shutdown, also while the settings or the
// about window is open. Without a notification area there is no window of the icon's own, "hide"
// shows the window, and closing it ends the program.
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/PrivateXServer.h"
#include "tests/support/QuietXErrors.h"
#include "tests/support/WaitUntil.h"

// GoogleTest before Xlib: Xlib's macros would break its templates.
#include <gtest/gtest.h>

#include "tests/support/ProcessWindows.h"

#include <X11/Xlib.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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
using zeltest::waitUntil;
using zeltest::windowsOf;
using zeltest::XWindow;

class TrayGuiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (xServer.display().empty())
            GTEST_SKIP() << "no Xvfb to run an X server of the test's own";

        char pattern[] = "/tmp/zel-tray-XXXXXX";
        ASSERT_NE (::mkdtemp (pattern), nullptr);
        root = pattern;
        fs::create_directories (home() / ".ZEL");
        fs::create_directories (runtime());
        fs::permissions (runtime(), fs::perms::owner_all, fs::perm_options::replace);

        display = xServer.connect();
        ASSERT_NE (display, nullptr) << "the test's own X server " << xServer.display() << " does not answer";
    }

    void TearDown() override
    {
        if (pid > 0 && !exitCode)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
        if (display != nullptr)
            XCloseDisplay (display);
        if (!root.empty())
            fs::remove_all (root);
    }

    fs::path home() const { return root / "home"; }
    fs::path runtime() const { return root / "run"; }
    fs::path settingsFile() const { return home() / ".ZEL" / "ZEL.settings"; }
    fs::path logFile() const { return root / "output.txt"; }

    // `sessionBus` is the program's D-Bus session bus; by default one that does not exist, so
    // that a session bus of the machine's cannot show the icon.
    void start (const std::vector<std::string>& arguments = {}, const std::string& sessionBus = {})
    {
        std::vector<std::string> command{ZEL_PROGRAM};
        command.insert (command.end(), arguments.begin(), arguments.end());
        pid = zeltest::startChild (command, logFile(),
                                   {xServer.environmentEntry(), "HOME=" + home().string(),
                                    "XDG_RUNTIME_DIR=" + runtime().string(),
                                    "XDG_CONFIG_HOME=" + (home() / ".config").string(),
                                    "DBUS_SESSION_BUS_ADDRESS=" +
                                        (sessionBus.empty() ? "unix:path=" + (root / "no-bus").string() : sessionBus)});
        ASSERT_GT (pid, 0);
        startedAt = std::chrono::steady_clock::now();

        // The program listens for a second start only once its start-up is complete.
        ASSERT_TRUE (waitUntil ([&] { return hasEnded() || fs::exists (runtime() / "zel" / "instance.sock"); }, 60));
        ASSERT_FALSE (hasEnded()) << "ended with " << *exitCode << "; output:\n" << output();
    }

    bool hasEnded()
    {
        int status = 0;
        if (!exitCode && pid > 0 && ::waitpid (pid, &status, WNOHANG) == pid)
            exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
        return exitCode.has_value();
    }

    std::string output() const
    {
        std::ifstream in (logFile());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    void xdotool (const std::string& arguments) const
    {
        const auto command = "DISPLAY=" + xServer.display() + " xdotool " + arguments + " >/dev/null 2>&1";
        EXPECT_EQ (std::system (command.c_str()), 0) << command;
    }

    std::vector<XWindow> viewableTopLevelWindows()
    {
        std::vector<XWindow> result;
        for (const auto& w : windowsOf (display, pid))
            if (w.viewable && w.parent == DefaultRootWindow (display))
                result.push_back (w);
        return result;
    }

    std::optional<XWindow> mainWindow()
    {
        for (const auto& w : viewableTopLevelWindows())
            if (w.width == 1000 && w.height == 700)
                return w;
        return std::nullopt;
    }

    bool logSays (const std::string& text) const { return output().find (text) != std::string::npos; }

    std::optional<XWindow> findIcon()
    {
        std::optional<XWindow> icon;
        for (const auto& w : windowsOf (display, pid))
            if (w.viewable && w.parent != DefaultRootWindow (display) && w.width < 100)
                icon = w;
        return icon;
    }

    // Opens the icon's menu and chooses "Exit".
    void chooseExitFromTheTrayMenu()
    {
        ASSERT_TRUE (waitUntil ([&] { return findIcon().has_value(); }))
            << "no window of the program's was reparented into the notification area";

        // The tray host may still move the icon just after docking it, and a click that comes
        // before the icon takes input is lost: each try clicks where the icon is now.
        const auto before = viewableTopLevelWindows();
        std::optional<XWindow> menu;
        const auto menuIsOpen = [&]
        {
            const auto now = viewableTopLevelWindows();
            for (const auto& w : now)
                if (w.height > 10 &&
                    std::none_of (before.begin(), before.end(), [&] (const XWindow& b) { return b.id == w.id; }))
                    menu = w;
            return menu.has_value() && now.size() > before.size();
        };
        for (int attempt = 0; attempt < 4 && !menuIsOpen(); ++attempt)
        {
            const auto icon = findIcon();
            ASSERT_TRUE (icon.has_value()) << "the icon left the notification area";
            xdotool ("mousemove " + std::to_string (icon->x + icon->width / 2) + " " +
                     std::to_string (icon->y + icon->height / 2) + " click 3");
            waitUntil (menuIsOpen, 5);
        }
        ASSERT_TRUE (menuIsOpen()) << "the menu did not open";

        // Two items of equal height: "Show Main Window", then "Exit". The menu ignores a click in
        // the moment it opens, as a release of the opening click would otherwise choose an item;
        // on a loaded machine that moment can outlast the wait, so a click the menu ignored (it
        // is still open and the program still runs) is made again.
        const auto menuStillOpen = [&]
        {
            const auto now = viewableTopLevelWindows();
            return std::any_of (now.begin(), now.end(), [&] (const XWindow& w) { return w.id == menu->id; });
        };
        std::this_thread::sleep_for (400ms);
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            xdotool ("mousemove " + std::to_string (menu->x + menu->width / 2) + " " +
                     std::to_string (menu->y + menu->height * 3 / 4));
            std::this_thread::sleep_for (200ms);
            xdotool ("click 1");
            if (waitUntil ([&] { return hasEnded() || !menuStillOpen(); }, 5))
                return;
        }
    }

    // A value in the store that the shutdown must not lose.
    void putAValueInTheSettings() const
    {
        std::ofstream (settingsFile()) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                          "<PROPERTIES>\n  <VALUE name=\"enc val\" val=\"7\"/>\n</PROPERTIES>\n";
    }

    // The program ended through its normal shutdown.
    void expectTheNormalShutdown()
    {
        ASSERT_TRUE (waitUntil ([&] { return hasEnded(); }, 30)) << "Exit did not end the program; output:\n"
                                                                 << output();
        EXPECT_EQ (exitCode, 0) << output();
        EXPECT_FALSE (fs::exists (runtime() / "zel" / "instance.sock")) << "removed by the normal shutdown";

        std::ifstream in (settingsFile());
        std::stringstream settings;
        settings << in.rdbuf();
        EXPECT_NE (settings.str().find ("name=\"enc val\" val=\"7\""), std::string::npos) << settings.str();
    }

    // One server for the test process, started on first use (not when the tests are listed).
    static zeltest::PrivateXServer& server()
    {
        static zeltest::PrivateXServer s;
        return s;
    }

    zeltest::PrivateXServer& xServer = server();
    // The program's windows come and go while the tree is read.
    QuietXErrors quietX;
    Display* display = nullptr;
    fs::path root;
    pid_t pid = -1;
    std::optional<int> exitCode;
    std::chrono::steady_clock::time_point startedAt;
};
} // namespace

TEST_F (TrayGuiTest, TheIconDocksAndItsMenuExitsThroughTheNormalShutdown)
{
    ASSERT_TRUE (xServer.startTrayHost()) << "trayer is needed (scripts/packages.txt)";
    putAValueInTheSettings();
    start();

    chooseExitFromTheTrayMenu();
    expectTheNormalShutdown();
}

TEST_F (TrayGuiTest, ExitWorksWhileTheSettingsOrTheAboutWindowIsOpen)
{
    ASSERT_TRUE (xServer.startTrayHost()) << "trayer is needed (scripts/packages.txt)";

    // The top panel's settings and help buttons (window coordinates) open the two windows, each
    // modal without blocking the message thread.
    const struct
    {
        const char* window;
        int buttonX, buttonY;
    } cases[]{{"settings", 199, 39}, {"about", 247, 39}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.window);
        putAValueInTheSettings();
        exitCode.reset();
        start();

        std::optional<XWindow> main;
        ASSERT_TRUE (waitUntil (
            [&]
            {
                for (const auto& w : viewableTopLevelWindows())
                    if (w.width == 1000 && w.height == 700)
                        main = w;
                return main.has_value();
            }));

        const auto dialogIsOpen = [&]
        {
            for (const auto& w : viewableTopLevelWindows())
                if (w.id != main->id && w.width > 100 && w.height > 100)
                    return true;
            return false;
        };
        for (int attempt = 0; attempt < 4 && !dialogIsOpen(); ++attempt)
        {
            xdotool ("mousemove " + std::to_string (main->x + c.buttonX) + " " + std::to_string (main->y + c.buttonY) +
                     " click 1");
            waitUntil (dialogIsOpen, 5);
        }
        ASSERT_TRUE (dialogIsOpen()) << "the " << c.window << " window did not open";

        chooseExitFromTheTrayMenu();
        expectTheNormalShutdown();

        if (HasFailure())
            return;
    }
}

TEST_F (TrayGuiTest, WithoutANotificationAreaHideShowsTheWindowAndClosingItEndsTheProgram)
{
    xServer.stopTrayHost();
    ASSERT_FALSE (xServer.hasTrayHost());
    putAValueInTheSettings();
    start ({"hide"});

    std::vector<XWindow> windows;
    ASSERT_TRUE (waitUntil (
        [&]
        {
            windows = viewableTopLevelWindows();
            return windows.size() == 1 && windows[0].width == 1000 && windows[0].height == 700;
        }))
        << "windows shown: " << windows.size() << "; output:\n"
        << output();
    EXPECT_TRUE (waitUntil ([&] { return logSays ("no notification area shows the tray icon"); }, 5)) << output();

    // An icon shown without a tray host would come with the main window, or just after it.
    std::this_thread::sleep_for (500ms);
    windows = viewableTopLevelWindows();
    ASSERT_EQ (windows.size(), 1u);

    // The top panel's close button, 15 px from the window's top right corner. A click that comes
    // before the window takes input is lost: it is made again while the program still runs.
    for (int attempt = 0; attempt < 4 && !hasEnded(); ++attempt)
    {
        xdotool ("mousemove " + std::to_string (windows[0].x + 1000 - 15) + " " + std::to_string (windows[0].y + 15) +
                 " click 1");
        waitUntil ([&] { return hasEnded(); }, 5);
    }
    expectTheNormalShutdown();
}

TEST_F (TrayGuiTest, TheIconDocksInATrayHostThatStartsLaterOrRestarts)
{
    xServer.stopTrayHost();
    putAValueInTheSettings();
    start();
    ASSERT_TRUE (waitUntil ([&] { return logSays ("no notification area shows the tray icon"); }, 10)) << output();

    // As at a login whose notification area comes up after the program.
    std::this_thread::sleep_until (startedAt + 3s);
    ASSERT_TRUE (xServer.startTrayHost()) << "trayer is needed (scripts/packages.txt)";
    ASSERT_TRUE (waitUntil ([&] { return findIcon().has_value(); }, 10)) << "not docked; output:\n" << output();
    EXPECT_GE (findIcon()->width, 16) << "an icon a user can see and click";
    EXPECT_TRUE (waitUntil ([&] { return logSays ("the tray icon shows as a XEmbed"); }, 5)) << output();

    // The notification area restarts: the icon's window goes with it, and docks into the next one.
    xServer.stopTrayHost();
    ASSERT_TRUE (waitUntil ([&] { return !findIcon().has_value(); }, 10));
    ASSERT_TRUE (xServer.startTrayHost());
    ASSERT_TRUE (waitUntil ([&] { return findIcon().has_value(); }, 10)) << "not docked again; output:\n" << output();
    EXPECT_EQ (viewableTopLevelWindows().size(), 1u) << "no stray window of the icon's";

    chooseExitFromTheTrayMenu();
    expectTheNormalShutdown();
}

TEST_F (TrayGuiTest, TheStatusNotifierItemRegistersAgainShowsTheWindowAndExits)
{
    xServer.stopTrayHost();
    zeltest::PrivateSessionBus bus;
    if (bus.address().empty())
        GTEST_SKIP() << "no dbus-daemon (scripts/packages.txt)";
    auto watcher = std::make_unique<zeltest::StatusNotifierWatcher> (bus.address());
    ASSERT_TRUE (watcher->isServing());

    putAValueInTheSettings();
    start ({"hide"}, bus.address());

    const auto service = "org.kde.StatusNotifierItem-" + std::to_string (pid) + "-1";
    const auto registered = [&] (const zeltest::StatusNotifierWatcher& w)
    {
        const auto all = w.registrations();
        return std::find (all.begin(), all.end(), service) != all.end();
    };
    ASSERT_TRUE (waitUntil ([&] { return registered (*watcher); }, 10)) << output();
    EXPECT_TRUE (waitUntil ([&] { return logSays ("the tray icon shows as a StatusNotifierItem"); }, 5)) << output();
    // The window is made shown and hidden again in the same moment; the X server may hear of the
    // second part a little later on a loaded machine.
    EXPECT_TRUE (waitUntil ([&] { return !mainWindow().has_value(); }, 10))
        << "\"hide\" with an icon keeps the window hidden; output:\n"
        << output();

    // The shipped language is Chinese.
    zeltest::StatusNotifierHost host (bus.address());
    const auto menu = host.menu (service);
    ASSERT_EQ (menu.size(), 2u);
    EXPECT_EQ (menu[0].label, "显示主窗口");
    EXPECT_EQ (menu[1].label, "退出");

    // The watcher restarts: the item registers with the new one.
    watcher.reset();
    watcher = std::make_unique<zeltest::StatusNotifierWatcher> (bus.address());
    ASSERT_TRUE (watcher->isServing());
    EXPECT_TRUE (waitUntil ([&] { return registered (*watcher); }, 10)) << output();

    ASSERT_TRUE (host.activate (service));
    EXPECT_TRUE (waitUntil ([&] { return mainWindow().has_value(); }, 10)) << "Activate shows the window";

    ASSERT_TRUE (host.click (service, menu[1].id));
    expectTheNormalShutdown();
}
