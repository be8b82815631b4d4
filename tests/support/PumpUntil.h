// Waiting in a test of the program for something that happens on the JUCE message thread
// (timers, posted messages, async updates): the test's thread runs the message loop meanwhile.
#pragma once

#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>

namespace zeltest
{

/** Runs the message loop until `condition` holds; false when it still does not after `seconds`
    (a limit for a broken program, not a measure of speed). */
inline bool pumpUntil (const std::function<bool()>& condition, int seconds = 20)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (seconds);

    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

/** Runs the message loop for a while, for what must (not) happen in that time. */
inline void pumpFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

} // namespace zeltest
