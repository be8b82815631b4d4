// The program installed as a desktop application: `cmake --install` of this build tree into a
// prefix of the test's own, made read-only as a system-wide installation is. The installed host
// and the installed program (through its launcher) run on an X server of the test's own with a
// private home; the program must show its window, keep what it writes in the user's data folder,
// leave the prefix untouched, end cleanly on SIGTERM and show a newer installation's texts at its
// next start. The desktop entry and the user unit must pass their validators, with the prefix's
// path quoted as each format wants it.
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateXServer.h"
#include "tests/support/QuietXErrors.h"
#include "tests/support/WaitUntil.h"

// GoogleTest before Xlib: Xlib's macros would break its templates.
#include <gtest/gtest.h>

#include "tests/support/ProcessWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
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
