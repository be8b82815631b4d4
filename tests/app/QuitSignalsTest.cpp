// Ctrl-C and SIGTERM end the program: through its normal shutdown when the message thread takes
// the request, at once when it does not within the grace, or at a second signal. Each case runs
// in a child process that the signal may end.
#include "app/start/QuitSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace zel;

namespace
{
using namespace std::chrono_literals;

/** How a child ended: its exit code, or 128 + its signal; -1 while it runs after `seconds`. */
int endOf (pid_t child, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (seconds);

    while (std::chrono::steady_clock::now() < deadline)
    {
        int status = 0;

        if (::waitpid (child, &status, WNOHANG) == child)
            return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);

        std::this_thread::sleep_for (10ms);
    }

    ::kill (child, SIGKILL);
    ::waitpid (child, nullptr, 0);
    return -1;
}

enum class Shutdown
{
    inOrder,   // the quit request is taken at once and the program ends normally
    neverTaken // the message thread is stuck: the request is never acted on
};

/** A child that watches the signals, then sends itself `signals` and waits for its end. */
pid_t startChild (Shutdown shutdown, std::vector<int> signals)
{
    const pid_t child = ::fork();

    if (child != 0)
        return child;

    std::atomic<bool> quitAsked{false};
    auto watch = QuitSignals::watch ([&] { quitAsked = true; }, 500);

    if (watch == nullptr)
        ::_exit (2);

    for (const auto s : signals)
        ::kill (::getpid(), s);

    for (int i = 0; i < 1000; ++i)
    {
        if (quitAsked && shutdown == Shutdown::inOrder)
        {
            watch.reset();
            ::_exit (0);
        }

        std::this_thread::sleep_for (10ms);
    }

    ::_exit (3); // no signal ever got through
}
} // namespace

TEST (QuitSignals, EndTheProgramInOrderOrAtOnceWhenItCannotQuit)
{
    const struct
    {
        const char* name;
        Shutdown shutdown;
        std::vector<int> signals;
        int ending;
    } cases[]{
        {"Ctrl-C, normal shutdown", Shutdown::inOrder, {SIGINT}, 0},
        {"SIGTERM, normal shutdown", Shutdown::inOrder, {SIGTERM}, 0},
        {"Ctrl-C, stuck message thread: ends after the grace", Shutdown::neverTaken, {SIGINT}, 128 + SIGINT},
        {"SIGTERM, stuck message thread", Shutdown::neverTaken, {SIGTERM}, 128 + SIGTERM},
        {"a second Ctrl-C ends it at once", Shutdown::neverTaken, {SIGINT, SIGINT}, 128 + SIGINT},
    };

    for (const auto& c : cases)
        EXPECT_EQ (endOf (startChild (c.shutdown, c.signals), 20), c.ending) << c.name;
}

TEST (QuitSignals, OneWatchAtATimeAndTheOldHandlingComesBack)
{
    std::atomic<int> quits{0};
    auto watch = QuitSignals::watch ([&] { ++quits; }, 500);
    ASSERT_NE (watch, nullptr);
    EXPECT_EQ (QuitSignals::watch ([] {}, 500), nullptr);

    struct sigaction current = {};
    ::sigaction (SIGTERM, nullptr, &current);
    EXPECT_NE (current.sa_handler, SIG_DFL);

    watch.reset();
    ::sigaction (SIGTERM, nullptr, &current);
    EXPECT_EQ (current.sa_handler, SIG_DFL);
    EXPECT_EQ (quits.load(), 0);
    EXPECT_NE (QuitSignals::watch ([] {}, 500), nullptr) << "a new watch after the old one ended";
}
