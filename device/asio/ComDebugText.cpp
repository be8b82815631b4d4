/*
 * Passes text to one process-wide sink, loaded once per call so that removing it cannot cause a
 * null call.
 */
#include "ComDebugText.h"

#include <atomic>

namespace zel
{

namespace
{
std::atomic<ComDebugTextSink> currentSink{nullptr};
}

ComDebugTextSink setComDebugTextSink (ComDebugTextSink sink) noexcept
{
    return currentSink.exchange (sink);
}

void writeComDebugText (const char* text) noexcept
{
    if (auto sink = currentSink.load())
        sink (text);
}

} // namespace zel
