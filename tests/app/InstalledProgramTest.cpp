// The program installed as a desktop application: `cmake --install` of this build tree into a
// prefix of the test's own, made read-only as a system-wide installation is. The installed host
// and the installed program (through its launcher) run on an X server of the test's own with a
// private home; the program must show its window, keep what it writes in the user's data folder,
// leave the prefix untouched, end cleanly on SIGTERM and show a newer installation's texts at its
// next start. Below, one installation is started every way a user starts it. The desktop entry and the user unit must
// pass their validators, with the prefix's path quoted as each format wants it.
#include "tests/support/ChildProcess.h"
#include "tests/support/DesktopEntry.h"
#include "tests/support/PrivateXServer.h"
#include "tests/support/QuietXErrors.h"
#include "tests/support/TestWav.h"
#include "tests/support/TolvarHost.h"
#include "tests/support/WaitUntil.h"

// GoogleTest before Xlib: Xlib's macros would break its templates.
#include <gtest/gtest.h>

#include "tests/support/ProcessWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using zeltest::waitUntil;

constexpr auto allWrite = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;

std::string readText (const fs::path& file)
{
    std::ifstream in (file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/** Every path below `root` (links not followed) with its kind, size and modification time. */
std::map<std::string, std::string> snapshot (const fs::path& root)
{
    std::map<std::string, std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator (root))
    {
        struct stat info
        {
        };
        ::lstat (e.path().c_str(), &info);
        entries[e.path().lexically_relative (root).string()] =
            std::to_string (info.st_mode) + " " + std::to_string (info.st_size) + " " +
            std::to_string (info.st_mtim.tv_sec) + "." + std::to_string (info.st_mtim.tv_nsec);
    }
    return entries;
}

/** A program on the PATH, by its full path (the name itself when it is not there). */
std::string onPath (const std::string& name)
{
    std::stringstream folders (std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "/usr/bin:/bin");
    for (std::string folder; std::getline (folders, folder, ':');)
        if (!folder.empty() && ::access ((fs::path (folder) / name).c_str(), X_OK) == 0)
            return (fs::path (folder) / name).string();
    return name;
}

/** Width and height from a PNG file's header; nothing when it is not a PNG. */
std::optional<std::pair<int, int>> pngSize (const fs::path& file)
{
    const auto bytes = readText (file);
    if (bytes.size() < 24 || bytes.compare (0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare (12, 4, "IHDR") != 0)
        return std::nullopt;
    const auto at = [&] (size_t i) { return int ((unsigned char)bytes[i]); };
    return std::pair{(at (16) << 24) | (at (17) << 16) | (at (18) << 8) | at (19),
                     (at (20) << 24) | (at (21) << 16) | (at (22) << 8) | at (23)};
}

class InstalledProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (xServer.display().empty())
            GTEST_SKIP() << "no Xvfb to run an X server of the test's own";

        char pattern[] = "/tmp/zel-install-XXXXXX";
        ASSERT_NE (::mkdtemp (pattern), nullptr);
        root = pattern;
        for (const auto& folder : {home(), runtime(), root / "data", root / "config", root / "state"})
            fs::create_directories (folder);
        fs::permissions (runtime(), fs::perms::owner_all, fs::perm_options::replace);

        display = xServer.connect();
        ASSERT_NE (display, nullptr) << "the test's own X server " << xServer.display() << " does not answer";
    }

    void TearDown() override
    {
        zeltest::stopChild (programPid);
        zeltest::stopChild (hostPid);
        if (display != nullptr)
            XCloseDisplay (display);
        if (!root.empty())
        {
            if (fs::exists (prefix()))
            {
                fs::permissions (prefix(), fs::perms::owner_write, fs::perm_options::add);
                for (const auto& e : fs::recursive_directory_iterator (prefix()))
                    if (!e.is_symlink())
                        fs::permissions (e.path(), fs::perms::owner_write, fs::perm_options::add);
            }
            fs::remove_all (root);
        }
    }

    // A space and a field-code look-alike: the desktop entry and the unit must quote and escape.
    fs::path prefix() const { return root / "prefix with space %u"; }
    fs::path home() const { return root / "home"; }
    fs::path runtime() const { return root / "run"; }
    fs::path userData() const { return root / "data" / "zel-audio"; }

    /** Runs a program to its end; its exit code, and its output in `output`. */
    int run (const std::vector<std::string>& arguments, std::string& output)
    {
        const auto log = root / "run.txt";
        output.clear();
        auto pid = zeltest::startChild (arguments, log);
        int status = 0;
        if (pid <= 0 || ::waitpid (pid, &status, 0) != pid)
            return -1;
        output = readText (log);
        return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }

    std::vector<std::string> environment() const
    {
        return {xServer.environmentEntry(),
                "HOME=" + home().string(),
                "XDG_DATA_HOME=" + (root / "data").string(),
                "XDG_CONFIG_HOME=" + (root / "config").string(),
                "XDG_STATE_HOME=" + (root / "state").string(),
                "XDG_RUNTIME_DIR=" + runtime().string(),
                "TOLVAR_ZEL_RUN_DIR="}; // empty: both find the default run folder
    }

    /** Waits for a child to end by itself; its exit code, or nothing when it did not. */
    static std::optional<int> waitForEnd (pid_t& pid, int seconds)
    {
        int status = 0;
        const auto ended = [&] { return ::waitpid (pid, &status, WNOHANG) == pid; };
        if (pid <= 0 || !waitUntil (ended, seconds))
            return std::nullopt;
        pid = -1;
        return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }

    bool mapsItsWindow() { return !mainWindowTitle().empty(); }

    /** The title of the program's main window once it is shown; empty before. */
    std::string mainWindowTitle()
    {
        for (const auto& w : zeltest::windowsOf (display, programPid))
            if (w.viewable && w.parent == DefaultRootWindow (display) && w.width == 1000 && w.height == 700)
            {
                Atom type = 0;
                int format = 0;
                unsigned long count = 0, remaining = 0;
                unsigned char* data = nullptr;
                std::string title = "(untitled)";
                if (XGetWindowProperty (display, w.id, XA_WM_NAME, 0, 256, False, AnyPropertyType, &type, &format,
                                        &count, &remaining, &data) == Success &&
                    data != nullptr && format == 8 && count > 0)
                    title.assign (reinterpret_cast<const char*> (data), count);
                if (data != nullptr)
                    XFree (data);
                return title;
            }
        return {};
    }

    static zeltest::PrivateXServer& server()
    {
        static zeltest::PrivateXServer s;
        return s;
    }

    zeltest::PrivateXServer& xServer = server();
    QuietXErrors quietX;
    Display* display = nullptr;
    fs::path root;
    pid_t programPid = -1, hostPid = -1;
};
} // namespace

TEST_F (InstalledProgramTest, RunsFromAReadOnlyPrefixAndWritesOnlyInTheUsersDataFolder)
{
    std::string output;
    ASSERT_EQ (run ({ZEL_CMAKE, "--install", ZEL_BUILD_DIR, "--prefix", prefix().string()}, output), 0) << output;

    // The layout.
    const auto program = prefix() / "lib" / "zel-audio" / "ZEL Audio";
    for (const auto& path : {program, prefix() / "lib/zel-audio/setting/lang.xml", prefix() / "lib/zel-audio/imgs",
                             prefix() / "lib/zel-audio/comps", prefix() / "lib/zel-audio/zel-plugin-scan",
                             prefix() / "bin/tolvar-zel", prefix() / "lib/udev/rules.d/70-tolvar-zel.rules"})
        EXPECT_TRUE (fs::exists (path)) << path;
    EXPECT_EQ (fs::canonical (prefix() / "bin/zel-audio"), fs::canonical (program)) << "the launcher runs the program";
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
    {
        const auto icon = prefix() / "share/icons/hicolor" / (std::to_string (size) + "x" + std::to_string (size)) /
                          "apps/zel-audio.png";
        EXPECT_EQ (pngSize (icon), (std::pair{size, size})) << icon;
    }

    // The desktop entry and the unit start what was installed, whatever the prefix's path holds.
    const auto entry = prefix() / "share/applications/zel-audio.desktop";
    EXPECT_EQ (run ({onPath ("desktop-file-validate"), entry.string()}, output), 0) << output;
    EXPECT_EQ (output, "") << "no warnings or hints either";
    const auto entryText = readText (entry);
    EXPECT_NE (entryText.find ("\nName=ZEL Audio\n"), std::string::npos) << entryText;
    EXPECT_NE (entryText.find ("\nExec=\"" + root.string() + "/prefix with space %%u/bin/zel-audio\"\n"),
               std::string::npos)
        << entryText;
    EXPECT_NE (entryText.find ("\nIcon=zel-audio\n"), std::string::npos) << entryText;
    EXPECT_NE (entryText.find ("\nCategories=AudioVideo;Audio;\n"), std::string::npos) << entryText;

    const auto unit = prefix() / "lib/systemd/user/tolvar-zel.service";
    const auto unitText = readText (unit);
    EXPECT_NE (unitText.find ("\nExecStart=\"" + root.string() + "/prefix with space %%u/bin/tolvar-zel\"\n"),
               std::string::npos)
        << unitText;
    EXPECT_EQ (run ({onPath ("systemd-analyze"), "verify", unit.string()}, output), 0) << output;

    // Installed system-wide: nobody writes there.
    for (const auto& e : fs::recursive_directory_iterator (prefix()))
        if (!e.is_symlink())
            fs::permissions (e.path(), allWrite, fs::perm_options::remove);
    fs::permissions (prefix(), allWrite, fs::perm_options::remove);
    const auto before = snapshot (prefix());

    // The installed host as its unit starts it (no arguments), then the program as the menu does.
    hostPid = zeltest::startChild ({(prefix() / "bin/tolvar-zel").string(), "--usb", "sim"}, root / "host.txt",
                                   environment());
    ASSERT_TRUE (
        waitUntil ([&] { return readText (root / "host.txt").find ("tolvar-zel: device ") != std::string::npos; }))
        << readText (root / "host.txt");

    programPid = zeltest::startChild ({(prefix() / "bin/zel-audio").string()}, root / "program.txt", environment());
    ASSERT_GT (programPid, 0);
    ASSERT_TRUE (waitUntil ([&] { return mapsItsWindow(); }, 60)) << readText (root / "program.txt");

    // The product's plug-ins came from the installed folder, not from beside the launcher.
    const auto maps = readText ("/proc/" + std::to_string (programPid) + "/maps");
    const auto comps = (prefix() / "lib/zel-audio/comps").string();
    for (const std::string plugin : {"/ZEL EQ15.so\n", "/ZEL Voice Denoise.so\n"})
    {
        const auto at = maps.find (plugin);
        EXPECT_TRUE (at != std::string::npos && maps.rfind (comps, at) > maps.rfind ('\n', at)) << plugin << maps;
    }

    // The user's data folder holds the shipped settings the program writes, and the program works
    // from there; what it only reads stays in the installation.
    const auto choice = readText (userData() / "setting/lang-set.xml");
    EXPECT_TRUE (!choice.empty() && choice == readText (prefix() / "lib/zel-audio/setting/lang-set.xml"));
    for (const auto* name : {"lang.xml", "eq.xml", "online-eq.json"})
        EXPECT_FALSE (fs::exists (userData() / "setting" / name)) << name;
    for (const auto* folder : {"effect", "vst", "imgs/eq/online-eq-imgs"})
        EXPECT_TRUE (fs::is_directory (userData() / folder)) << folder;

    ::kill (programPid, SIGTERM);
    EXPECT_EQ (waitForEnd (programPid, 30), 0) << readText (root / "program.txt");
    ::kill (hostPid, SIGTERM);
    EXPECT_EQ (waitForEnd (hostPid, 30), 0) << readText (root / "host.txt");

    EXPECT_EQ (snapshot (prefix()), before) << "something was written under the prefix";
    EXPECT_EQ (readText (root / "program.txt").find ("cannot be "), std::string::npos)
        << readText (root / "program.txt");

    // A newer installation with other texts: the next start shows them, even beside a copy of
    // the older texts in the user's data folder (as an earlier version left there).
    const auto shippedTexts = prefix() / "lib/zel-audio/setting/lang.xml";
    std::ofstream (userData() / "setting/lang.xml", std::ios::binary) << readText (shippedTexts);
    const auto newerTexts =
        std::regex_replace (readText (shippedTexts), std::regex ("<t n=\"52\">[^<]*</t>"), "<t n=\"52\">Newer ZEL</t>");
    ASSERT_NE (newerTexts, readText (shippedTexts));
    fs::permissions (shippedTexts, fs::perms::owner_write, fs::perm_options::add);
    std::ofstream (shippedTexts, std::ios::binary | std::ios::trunc) << newerTexts;
    fs::permissions (shippedTexts, allWrite, fs::perm_options::remove);

    programPid = zeltest::startChild ({(prefix() / "bin/zel-audio").string()}, root / "program.txt", environment());
    ASSERT_GT (programPid, 0);
    std::string title;
    EXPECT_TRUE (waitUntil ([&] { return (title = mainWindowTitle()) == "Newer ZEL"; }, 60))
        << "the window's title is \"" << title << "\"\n"
        << readText (root / "program.txt");
    ::kill (programPid, SIGTERM);
    EXPECT_EQ (waitForEnd (programPid, 30), 0) << readText (root / "program.txt");
}

// The installed program started each way a user starts it: typed by its name in a terminal in
// another folder (found through PATH), from the menu by the desktop entry's command line, by the
// session from the autostart entry the program itself wrote, and by a relative path. Each start
// must find all of its installation: the two product plug-ins and the voice-effects plug-in
// mapped, nothing said unavailable, and the equaliser, switched on as a user does it, audible
// in what reaches the simulated headphones.
namespace
{
enum class StartWay
{
    byNameThroughPath,
    byDesktopEntry,
    byAutostartEntry,
    byRelativePath,
};

struct StartCase
{
    const char* name;
    StartWay way;
};

void PrintTo (const StartCase& c, std::ostream* out)
{
    *out << c.name;
}

/** `condition` asked at most every 100 ms: reading the recording or the screen at every poll
    would load the machine the program runs on. */
template <typename Condition> std::function<bool()> every100ms (Condition condition)
{
    return [condition]
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        return condition();
    };
}

// The host plays a steady tone as the system's playback; the "game" preset lifts its band by 5 dB.
constexpr int rate = 48000;
constexpr double toneHz = 4000.0;
constexpr double toneAmplitudeShipped = 0.25;
constexpr int frameBytes = 4; // 16-bit stereo

class InstalledProgramStarts : public InstalledProgramTest, public ::testing::WithParamInterface<StartCase>
{
protected:
    // One installation for every start, read-only as a system-wide one is.
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/zel-installed-XXXXXX";
        if (::mkdtemp (pattern) == nullptr)
            return;
        installRoot() = pattern;
        const auto log = installRoot() / "install.txt";
        auto pid = zeltest::startChild ({ZEL_CMAKE, "--install", ZEL_BUILD_DIR, "--prefix", installed().string()}, log);
        int status = 0;
        installSucceeded =
            pid > 0 && ::waitpid (pid, &status, 0) == pid && WIFEXITED (status) && WEXITSTATUS (status) == 0;
        installOutput() = readText (log);
        if (!installSucceeded)
            return;
        for (const auto& e : fs::recursive_directory_iterator (installed()))
            if (!e.is_symlink())
                fs::permissions (e.path(), allWrite, fs::perm_options::remove);
        fs::permissions (installed(), allWrite, fs::perm_options::remove);
    }

    static void TearDownTestSuite()
    {
        if (installRoot().empty())
            return;
        if (fs::exists (installed()))
        {
            fs::permissions (installed(), fs::perms::owner_write, fs::perm_options::add);
            for (const auto& e : fs::recursive_directory_iterator (installed()))
                if (!e.is_symlink())
                    fs::permissions (e.path(), fs::perms::owner_write, fs::perm_options::add);
        }
        fs::remove_all (installRoot());
        installRoot().clear();
    }

    static fs::path& installRoot()
    {
        static fs::path path;
        return path;
    }
    static std::string& installOutput()
    {
        static std::string text;
        return text;
    }
    // A space and a field-code look-alike, which every command line must carry through.
    static fs::path installed() { return installRoot() / "prefix with space %u"; }
    static fs::path programFolder() { return installed() / "lib/zel-audio"; }
    static inline bool installSucceeded = false;

    void SetUp() override
    {
        InstalledProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE (installSucceeded) << installOutput();

        host = std::make_unique<zeltest::TolvarHost> (std::vector<std::string>{"--rate", std::to_string (rate)});
        zeltest::writeWav (host->micFile(), rate, 1, [] (long) { return std::pair{0.0, 0.0}; });
        zeltest::writeWav (host->playbackFile(), rate, 2,
                           [] (long n)
                           {
                               const auto v = toneAmplitudeShipped * std::sin (2.0 * M_PI * toneHz * (double)n / rate);
                               return std::pair{v, v};
                           });
        host->useWavFiles();
        ASSERT_TRUE (host->start()) << host->output();
    }

    void TearDown() override
    {
        InstalledProgramTest::TearDown();
        host.reset();
    }

    /** A desktop session's environment: the installation's bin on PATH, the test's host. */
    std::vector<std::string> userEnvironment() const
    {
        auto entries = environment();
        const char* path = std::getenv ("PATH");
        entries.push_back ("PATH=" + (installed() / "bin").string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
        for (auto& e : entries)
            if (e.rfind ("TOLVAR_ZEL_RUN_DIR=", 0) == 0)
                e = "TOLVAR_ZEL_RUN_DIR=" + host->runFolder().string();
        return entries;
    }

    pid_t startIn (const fs::path& folder, const std::vector<std::string>& command)
    {
        return zeltest::startCommand (folder, command, root / "program.txt", userEnvironment());
    }

    /** The command of a desktop entry, as a launcher reads it. */
    static std::vector<std::string> entryCommand (const fs::path& entry)
    {
        const auto line = zeltest::desktopEntryExec (entry);
        EXPECT_EQ (line.error, "") << entry << "\n" << readText (entry);
        return line.arguments;
    }

    std::optional<zeltest::XWindow> mainWindow()
    {
        for (const auto& w : zeltest::windowsOf (display, programPid))
            if (w.viewable && w.parent == DefaultRootWindow (display) && w.width == 1000 && w.height == 700)
                return w;
        return std::nullopt;
    }

    /** The file the running program mapped whose path ends with "/<name>"; empty when none. */
    std::string mappedModule (const std::string& name) const
    {
        const auto maps = readText ("/proc/" + std::to_string (programPid) + "/maps");
        const auto end = maps.find ("/" + name + "\n");
        if (end == std::string::npos)
            return {};
        // The path is the line's last field and the only one that starts with '/'; it may hold spaces.
        const auto line = maps.rfind ('\n', end);
        const auto start = maps.find (" /", line == std::string::npos ? 0 : line);
        return maps.substr (start + 1, end + 1 + name.size() - (start + 1));
    }

    /** The user's autostart switch in the settings window, clicked as a user does; true once the
        entry is written. */
    bool switchAutostartOn()
    {
        const auto entry = root / "config/autostart/ORVELTANE.desktop";
        for (int attempt = 0; attempt < 8 && !fs::exists (entry); ++attempt)
        {
            std::optional<zeltest::XWindow> dialog;
            const auto dialogShown = [&]
            {
                for (const auto& w : zeltest::windowsOf (display, programPid))
                    if (w.viewable && w.parent == DefaultRootWindow (display) && w.width == 240 && w.height == 120)
                        dialog = w;
                return dialog.has_value();
            };
            if (!dialogShown())
                clickInMainWindow (199, 39);
            if (waitUntil (dialogShown, 5))
            {
                xServer.xdotool ("mousemove " + std::to_string (dialog->x + 150) + " " +
                                 std::to_string (dialog->y + 50) + " sleep 0.2 click 1");
                waitUntil ([&] { return fs::exists (entry); }, 5);
            }
        }
        return fs::exists (entry);
    }

    /** xdotool's commands for a click at `x`, `y` in the main window as it is placed now. */
    std::string clickAt (int x, int y)
    {
        const auto main = mainWindow();
        if (!main)
            return {};
        // The pointer arrives before the press, as a hand's does.
        return "mousemove " + std::to_string (main->x + x) + " " + std::to_string (main->y + y) + " sleep 0.2 click 1";
    }

    void clickInMainWindow (int x, int y) { xServer.xdotool (clickAt (x, y)); }

    /** A digest of what the main window shows where the pages are; 0 without a window. */
    size_t pagesPicture()
    {
        const auto main = mainWindow();
        if (!main)
            return 0;
        auto* image = XGetImage (display, main->id, 150, 80, 850, 620, AllPlanes, ZPixmap);
        if (image == nullptr)
            return 0;
        const auto digest = std::hash<std::string_view>{}(
            std::string_view (image->data, size_t (image->bytes_per_line) * image->height));
        XDestroyImage (image);
        return digest;
    }

    /** The equaliser page, then its switch, clicked as a user does: each click waits for what it
        shows before the next (a program still busy with its start may drop a click); true once
        the switch is stored as on. */
    bool switchTheEqualiserOn()
    {
        const auto settings = home() / ".ZEL/ZEL.settings";
        const auto stored = [&]
        { return readText (settings).find ("name=\"eq switch\" val=\"1\"") != std::string::npos; };
        // The left panel's equaliser button, then the switch on the page (150 + 30, 80 + 50 from
        // the window's corner).
        for (int attempt = 0; attempt < 8 && !stored(); ++attempt)
        {
            const auto before = pagesPicture();
            clickInMainWindow (75, 315);
            waitUntil (every100ms ([&] { return pagesPicture() != before; }), 5);
            clickInMainWindow (210, 153);
            waitUntil (stored, 5);
        }
        return stored();
    }

    /** The tone's level in the left headphone over the last `seconds` recorded so far; 0 before
        there are that many. The host writes the file as it goes and fills in its sizes only at
        the end, so the frames are read back from the end of the file. */
    double recentToneLevel (double seconds) const
    {
        const auto count = size_t (seconds * rate);
        std::error_code error;
        const auto size = fs::file_size (host->headphonesFile(), error);
        if (error || size < tz::wav::writerHeaderBytes + count * frameBytes)
            return 0.0;
        const auto frames = (size - tz::wav::writerHeaderBytes) / frameBytes;

        std::ifstream in (host->headphonesFile(), std::ios::binary);
        in.seekg (std::streamoff (tz::wav::writerHeaderBytes + (frames - count) * frameBytes));
        std::vector<unsigned char> bytes (count * frameBytes);
        if (!in.read (reinterpret_cast<char*> (bytes.data()), std::streamsize (bytes.size())))
            return 0.0;

        std::vector<float> left (count);
        for (size_t i = 0; i < count; ++i)
            left[i] = float (int16_t (uint16_t (bytes[i * frameBytes] | (bytes[i * frameBytes + 1] << 8)))) / 32768.0f;
        return zeltest::toneAmplitude (left.data(), (int)count, toneHz, rate);
    }

    std::unique_ptr<zeltest::TolvarHost> host;
};
} // namespace

TEST_P (InstalledProgramStarts, FindsItsPlugInsAndTheEqualiserChangesTheHeadphones)
{
    const auto entry = installed() / "share/applications/zel-audio.desktop";

    std::vector<std::string> command;
    switch (GetParam().way)
    {
    case StartWay::byNameThroughPath:
        command = {"zel-audio"};
        programPid = startIn ("/", command);
        break;
    case StartWay::byDesktopEntry:
        command = entryCommand (entry);
        programPid = startIn (home(), command);
        break;
    case StartWay::byRelativePath:
        command = {"./zel-audio"};
        programPid = startIn (installed() / "bin", command);
        break;
    case StartWay::byAutostartEntry:
    {
        // The user switches autostart on in the program started from a terminal, and the next
        // session starts it hidden from that entry.
        programPid = startIn ("/", {"zel-audio"});
        ASSERT_TRUE (waitUntil ([&] { return mainWindow().has_value(); }, 60)) << readText (root / "program.txt");
        ASSERT_TRUE (switchAutostartOn()) << readText (root / "program.txt");
        ::kill (programPid, SIGTERM);
        ASSERT_EQ (waitForEnd (programPid, 30), 0) << readText (root / "program.txt");
        // A new session starts the driver's host anew too.
        ASSERT_TRUE (host->start()) << host->output();

        command = entryCommand (root / "config/autostart/ORVELTANE.desktop");
        ASSERT_FALSE (command.empty());
        EXPECT_EQ (command.back(), "hide");
        programPid = startIn (home(), command);
        break;
    }
    }
    ASSERT_GT (programPid, 0) << "cannot start \"" << (command.empty() ? "" : command[0]) << "\"";

    // Its plug-ins: the product's two from the installation, the voice effects from the copy of
    // its "vst" folder the program keeps in the user's data folder.
    std::map<std::string, std::string> mapped;
    const auto allMapped = [&]
    {
        for (const auto* module : {"ZEL EQ15.so", "ZEL Voice Denoise.so", "ZEL Voice Effects.so"})
            mapped[module] = mappedModule (module);
        return !mapped["ZEL EQ15.so"].empty() && !mapped["ZEL Voice Denoise.so"].empty() &&
               !mapped["ZEL Voice Effects.so"].empty();
    };
    EXPECT_TRUE (waitUntil (every100ms (allMapped), 60)) << readText (root / "program.txt");
    for (const auto* module : {"ZEL EQ15.so", "ZEL Voice Denoise.so"})
        EXPECT_EQ (mapped[module].rfind ((programFolder() / "comps").string() + "/", 0), 0u)
            << module << " mapped from \"" << mapped[module] << "\"";

    if (GetParam().way == StartWay::byAutostartEntry)
    {
        // Started hidden; the menu brings its window back through the running instance.
        auto again = startIn (home(), entryCommand (entry));
        EXPECT_EQ (waitForEnd (again, 30), 0) << "the second start should end at once";
    }

    ASSERT_TRUE (waitUntil ([&] { return mainWindow().has_value(); }, 60)) << readText (root / "program.txt");

    // The tone with the equaliser off (through the program or past it while it connects: both
    // leave it as it is), then on: the program passes it boosted once it processes the playback.
    double off = 0.0, on = 0.0;
    ASSERT_TRUE (waitUntil (every100ms ([&] { return (off = recentToneLevel (0.5)) > 0.0; }), 20)) << host->output();
    EXPECT_GT (off, 0.5 * toneAmplitudeShipped) << "the playback tone does not reach the headphones";
    // The switch, then the "game" preset on the page now showing, until it is heard; the switch
    // again should a late click have turned it off.
    const auto boosted = [&] { return (on = recentToneLevel (0.25)) > 1.4 * off; };
    bool heard = false;
    for (int attempt = 0; attempt < 6 && !heard; ++attempt)
    {
        ASSERT_TRUE (switchTheEqualiserOn()) << readText (root / "program.txt");
        clickInMainWindow (220, 194);
        heard = waitUntil (every100ms (boosted), 5);
    }
    EXPECT_TRUE (heard) << "the equaliser's +5 dB at 4 kHz is not heard: " << off << " off, " << on << " on\n"
                        << readText (root / "program.txt") << readText (home() / ".ZEL/ZEL.settings");

    ::kill (programPid, SIGTERM);
    EXPECT_EQ (waitForEnd (programPid, 30), 0);
    EXPECT_EQ (readText (root / "program.txt").find ("unavailable"), std::string::npos)
        << readText (root / "program.txt");
}

INSTANTIATE_TEST_SUITE_P (Ways, InstalledProgramStarts,
                          ::testing::Values (StartCase{"ByNameThroughPathFromAnotherFolder",
                                                       StartWay::byNameThroughPath},
                                             StartCase{"ByTheDesktopEntrysCommand", StartWay::byDesktopEntry},
                                             StartCase{"ByTheAutostartEntrysCommand", StartWay::byAutostartEntry},
                                             StartCase{"ByARelativePath", StartWay::byRelativePath}),
                          [] (const auto& info) { return std::string (info.param.name); });
