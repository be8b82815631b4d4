// The real program with hostile files in place of the ones it reads at start-up: a FIFO and a
// 30000-deep nesting as its language files and a FIFO as its settings file. It must start, say
// once per file why it did not use it, and keep the settings file aside.
#include "tests/support/ChildProcess.h"
#include "tests/support/WaitUntil.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>


namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using zeltest::waitUntil;

std::string deepNesting (int depth)
{
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += "<a>";
    for (int i = 0; i < depth; ++i)
        s += "</a>";
    return s;
}

int countOf (const std::string& text, const std::string& part)
{
    int n = 0;
    for (auto at = text.find (part); at != std::string::npos; at = text.find (part, at + 1))
        ++n;
    return n;
}

class HostileFilesProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "no X display";

        // The program finds its "setting" folder beside its own file: it runs as a link to the
        // built program from a folder of the test's (in the build tree, so a hard link works).
        fs::create_directories (ZEL_TEST_SCRATCH);
        auto pattern = (fs::path (ZEL_TEST_SCRATCH) / "hostile-XXXXXX").string();
        ASSERT_NE (::mkdtemp (pattern.data()), nullptr);
        root = pattern;
        fs::create_directories (root / "program" / "setting");
        fs::create_directories (root / "home" / ".ZEL");
        fs::create_directories (root / "run");
        fs::permissions (root / "run", fs::perms::owner_all, fs::perm_options::replace);

        std::error_code error;
        fs::create_hard_link (ZEL_PROGRAM, program(), error);
        if (error)
            fs::copy_file (ZEL_PROGRAM, program());
    }

    void TearDown() override
    {
        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
        if (!root.empty())
            fs::remove_all (root);
    }

    fs::path program() const { return root / "program" / "ZEL Audio"; }
    fs::path settingsFile() const { return root / "home" / ".ZEL" / "ZEL.settings"; }
    fs::path logFile() const { return root / "stderr.txt"; }

    void start()
    {
        pid = zeltest::startChild ({program().string()}, logFile(),
                                   {"HOME=" + (root / "home").string(), "XDG_RUNTIME_DIR=" + (root / "run").string(),
                                    "XDG_CONFIG_HOME=" + (root / "home" / ".config").string()});
    }

    bool hasEnded()
    {
        int status = 0;
        if (!exitCode && pid > 0 && ::waitpid (pid, &status, WNOHANG) == pid)
        {
            exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            pid = -1;
        }
        return exitCode.has_value();
    }

    std::string log() const
    {
        std::ifstream in (logFile());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path root;
    pid_t pid = -1;
    std::optional<int> exitCode;
};
} // namespace

TEST_F (HostileFilesProgramTest, StartsWithFifosAndDeepNestingInPlaceOfItsFiles)
{
    const auto langFile = root / "program" / "setting" / "lang.xml";
    const auto langSetFile = root / "program" / "setting" / "lang-set.xml";
    ASSERT_EQ (::mkfifo (langFile.c_str(), 0600), 0);
    std::ofstream (langSetFile) << deepNesting (30000);
    ASSERT_EQ (::mkfifo (settingsFile().c_str(), 0600), 0);

    start();
    ASSERT_GT (pid, 0);

    // The program listens for a second start only once its start-up is complete. The limit is
    // generous: it only tells a slow start from one that never ends.
    const auto started =
        waitUntil ([&] { return hasEnded() || fs::exists (root / "run" / "zel" / "instance.sock"); }, 60);
    ASSERT_TRUE (started) << "start-up did not finish; log:\n" << log();
    ASSERT_FALSE (hasEnded()) << "the program ended with " << *exitCode << "; log:\n" << log();

    const auto text = log();
    EXPECT_EQ (countOf (text, langFile.string()), 1) << text;
    EXPECT_EQ (countOf (text, langSetFile.string()), 1) << text;
    EXPECT_EQ (countOf (text, settingsFile().string() + " is not used"), 1) << text;
    EXPECT_TRUE (fs::is_fifo (fs::symlink_status (settingsFile().string() + ".unreadable"))) << "kept aside";

    ::kill (pid, SIGINT);
    EXPECT_TRUE (waitUntil ([&] { return hasEnded(); }, 30));
    EXPECT_EQ (exitCode, 0);
}
