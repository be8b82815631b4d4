// SIGINT and SIGTERM through a self-pipe: the handler only writes the signal's number, a thread
// of its own does the rest.
#include "app/start/QuitSignals.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace zel
{

namespace
{
// Shared with the signal handler, which can run on any thread at any moment; -1 means that no
// watch is active.
std::atomic<int> signalPipeWriteEnd{-1};

void writeByte (int fd, unsigned char byte) noexcept
{
    // Only an interrupted write is repeated. A full pipe drops the byte, which keeps the handler
    // from blocking.
    while (::write (fd, &byte, 1) < 0 && errno == EINTR)
    {
    }
}

void onQuitSignal (int signal)
{
    // The write may change errno, and the interrupted code may be just about to read its own.
    const int saved = errno;

    if (const int fd = signalPipeWriteEnd.load(); fd >= 0)
        writeByte (fd, static_cast<unsigned char> (signal));

    errno = saved;
}

class PosixQuitSignals final : public QuitSignals
{
public:
    PosixQuitSignals (int readEnd, int writeEnd, std::function<void()> quitToUse, int graceMsToUse)
        : pipeRead (readEnd), pipeWrite (writeEnd), quit (std::move (quitToUse)), graceMs (graceMsToUse)
    {
        // Set before the handlers are installed, so that the first signal already has a pipe to go
        // to.
        signalPipeWriteEnd = pipeWrite;
        watcher = std::thread ([this] { run(); });

        struct sigaction action = {};
        action.sa_handler = onQuitSignal;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;

        for (const auto s : {SIGINT, SIGTERM})
            ::sigaction (s, &action, &previous[s == SIGINT ? 0 : 1]);
    }

    ~PosixQuitSignals() override
    {
        ::sigaction (SIGINT, &previous[0], nullptr);
        ::sigaction (SIGTERM, &previous[1], nullptr);
        // Cleared only after the old handlers are back, and before the pipe is closed.
        signalPipeWriteEnd = -1;

        // Byte 0 is no signal: it ends the watcher.
        writeByte (pipeWrite, 0);
        // The watcher must be over before its pipe closes, or it could poll a descriptor number
        // already reused elsewhere.
        watcher.join();
        ::close (pipeRead);
        ::close (pipeWrite);
    }

private:
    void run()
    {
        using Clock = std::chrono::steady_clock;
        int firstSignal = 0;
        Clock::time_point deadline{};

        for (;;)
        {
            // Until the first signal, poll waits without limit.
            int timeoutMs = -1;

            if (firstSignal != 0)
            {
                // Rounded up: with 0.4 ms left poll waits 1 ms, where 0 would make the loop spin
                // until the deadline.
                const auto left = std::chrono::ceil<std::chrono::milliseconds> (deadline - Clock::now()).count();

                // Skips destructors and exit handlers, which could wait on the very thread that is
                // stuck. The exit code follows the shell convention: SIGINT (2) gives 130, SIGTERM
                // (15) gives 143.
                if (left <= 0)
                    ::_exit (128 + firstSignal);

                timeoutMs = static_cast<int> (left);
            }

            pollfd readable{pipeRead, POLLIN, 0};
            const int ready = ::poll (&readable, 1, timeoutMs);

            if (ready <= 0)
                continue;

            unsigned char byte = 0;

            if (::read (pipeRead, &byte, 1) != 1)
                continue;

            // Also cancels a running deadline: a shutdown that reaches the destructor in time ends
            // normally.
            if (byte == 0)
                return;

            if (firstSignal != 0)
                ::_exit (128 + firstSignal);

            firstSignal = byte;
            // The grace period starts before quit() is called. As quit() runs on this thread,
            // neither the deadline nor a second signal is noticed until it returns.
            deadline = Clock::now() + std::chrono::milliseconds (graceMs);
            quit();
        }
    }

    const int pipeRead, pipeWrite;
    const std::function<void()> quit;
    const int graceMs;
    struct sigaction previous[2]{};
    std::thread watcher;
};
} // namespace

std::unique_ptr<QuitSignals> QuitSignals::watch (std::function<void()> quit, int graceMs)
{
    // Only one watch at a time: the handler has one pipe to write to.
    if (signalPipeWriteEnd.load() >= 0)
        return nullptr;

    int ends[2];

    if (::pipe2 (ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return nullptr;

    // Non-blocking both ways: the handler never waits, and the watcher waits in poll.
    return std::make_unique<PosixQuitSignals> (ends[0], ends[1], std::move (quit), graceMs);
}

} // namespace zel
