// Waiting in a test for something another thread or process brings about.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace zeltest
{

/** Polls `condition` until it holds; false when it still does not after `seconds` (a limit for
    a broken program, not a measure of speed). Polls every millisecond at first, then every
    5 ms, so that a test stepping another thread waits little per step. */
inline bool waitUntil (const std::function<bool()>& condition, int seconds = 20)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (seconds);

    for (int polls = 0; !condition(); ++polls)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (polls < 20 ? 1 : 5));
    }

    return true;
}

} // namespace zeltest
