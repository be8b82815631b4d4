// The asioloop tool against the real tolvar-zel host: what it says when it cannot have the
// stream, and that an interrupt or termination ends it at once even when the host has stopped
// answering.
#include "device/ControlChannel.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TolvarHost.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace zel;

namespace
{
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zeltest::TolvarHost;
using zeltest::waitUntil;

/** asioloop started against the host's run folder, its output in a file. */
class AsioLoop
{
public:
    // The output file is named after `name` inside the host's folder, so two loops started against
    // one host need different names. `extra` goes after the run folder on the command line.
    AsioLoop (const TolvarHost& host, const std::string& name, std::vector<std::string> extra = {})
        : outputFile (host.folder() / (name + ".out"))
    {
        std::vector<std::string> arguments{ZEL_ASIOLOOP, "--run-dir", host.runFolder().string()};
        arguments.insert (arguments.end(), extra.begin(), extra.end());

        pid = zeltest::startChild (arguments, outputFile);
    }

    // A loop still running when its test returns, as after a failed ASSERT, is killed and reaped
    // here. SIGKILL cannot be caught, so the blocking waitpid comes to an end.
    ~AsioLoop()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }

    // Call it before endsWithin has returned true: after that pid is -1, which kill takes as every
    // process it may signal.
    void signal (int number) const { ::kill (pid, number); }

    /** True once it has ended (within `seconds`, a limit for a hang); `status` is its exit
        code, or 128 + the signal that ended it. */
    bool endsWithin (int seconds)
    {
        const bool ended = waitUntil (
            [&]
            {
                int raw = 0;
                // With WNOHANG waitpid returns 0 while the child runs, which keeps the poll going
                // instead of blocking past its limit.
                if (::waitpid (pid, &raw, WNOHANG) != pid)
                    return false;
                // A loop ended by an uncaught SIGTERM would give 128 + 15 = 143, so a status of 0
                // means it exited by itself.
                status = WIFEXITED (raw) ? WEXITSTATUS (raw) : 128 + WTERMSIG (raw);
                // Once reaped, the number may be reused for another process; -1 stops the
                // destructor from killing that one.
                pid = -1;
                return true;
            },
            seconds);
        return ended;
    }

    std::string output() const
    {
        std::ifstream in (outputFile);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    int status = -1;

private:
    std::filesystem::path outputFile;
    pid_t pid = -1;
};
} // namespace

TEST (AsioLoopWithHost, SaysTheStreamIsBusyWhenAnotherProgramHoldsIt)
{
    TolvarHost host;
    ASSERT_TRUE (host.start()) << host.output();

    AsioLoop first (host, "first", {"--seconds", "30"});
    // Seeing "buffers" in the output shows that the first loop is streaming. Without this wait the
    // second could get to the stream first.
    ASSERT_TRUE (waitUntil ([&] { return first.output().find ("buffers") != std::string::npos; })) << first.output();

    AsioLoop second (host, "second", {"--seconds", "1"});
    ASSERT_TRUE (second.endsWithin (20));
    EXPECT_EQ (second.status, 1);
    EXPECT_NE (second.output().find ("Stream busy: another program holds the device's stream"), std::string::npos)
        << second.output();
    EXPECT_EQ (second.output().find ("no device"), std::string::npos) << second.output();

    // The first one ends in order on SIGTERM, closing its stream.
    first.signal (SIGTERM);
    ASSERT_TRUE (first.endsWithin (20));
    EXPECT_EQ (first.status, 0) << first.output();

    // A clean exit alone does not show that the stream was released; a third loop that gets it
    // does.
    AsioLoop third (host, "third", {"--seconds", "1"});
    ASSERT_TRUE (third.endsWithin (20));
    EXPECT_EQ (third.status, 0) << "the stream is free again: " << third.output();
}

TEST (AsioLoopWithHost, EndsAtOnceOnATerminationWhileTheHostIsStopped)
{
    for (const bool whileOpening : {true, false})
    {
        SCOPED_TRACE (whileOpening ? "stopped before asioloop opened the driver" : "stopped while it loops");
        TolvarHost host;
        ASSERT_TRUE (host.start()) << host.output();

        std::unique_ptr<AsioLoop> loop;

        if (whileOpening)
        {
            ASSERT_TRUE (host.freeze());
            loop = std::make_unique<AsioLoop> (host, "loop");
            // No output is awaited here; the pause lets the child start up and run into the
            // stopped host before the signal comes.
            std::this_thread::sleep_for (300ms);
        }
        else
        {
            loop = std::make_unique<AsioLoop> (host, "loop");
            ASSERT_TRUE (waitUntil ([&] { return loop->output().find ("buffers") != std::string::npos; }))
                << loop->output();
            ASSERT_TRUE (host.freeze());
            std::this_thread::sleep_for (300ms);
        }

        const auto signalledAt = Clock::now();
        loop->signal (SIGTERM);
        ASSERT_TRUE (loop->endsWithin (10)) << "asioloop ignored SIGTERM: " << loop->output();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - signalledAt);
        std::printf ("asioloop ended %lld ms after SIGTERM\n", (long long)took.count());
        std::fflush (stdout);
        // The bound is one request time limit plus a second, so a request already waiting may run
        // out its limit, but a series of such waits would fail.
        EXPECT_LT (took, zel::ControlChannel::requestTimeLimit + 1s);

        host.thaw();
    }
}
