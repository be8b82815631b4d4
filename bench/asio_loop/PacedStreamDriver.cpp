#include "PacedStreamDriver.h"

#include "device/asio/RealtimeThread.h"

#include <chrono>
#include <cmath>
#include <time.h>

namespace
{
int64_t nowNanos() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The driver's latency limit factor per USB buffer setting (milliseconds x 2).
int latencyFactor (int usbBuffer) noexcept
{
    static constexpr int factors[] = {8, 10, 14, 18, 22, 26, 30, 34};
    return usbBuffer >= 1 && usbBuffer <= 8 ? factors[usbBuffer - 1] : 0;
}

zeltest::StandInStreamDriver::Options pacedOptions (int sampleRate, int bufferFrames, int usbBuffer)
{
    // As the driver: the table's limit, but always room for the write on top of the most one
    // period (packets of 48 frames) takes. No request scan: it would add to the times measured.
    return {.sampleRate = sampleRate,
            .bufferFrames = bufferFrames,
            .usbBuffer = usbBuffer,
            .writeLimitBytes = size_t (6 * sampleRate * latencyFactor (usbBuffer) / 1000),
            .writeRoomBytes = size_t (usbBuffer) * 48 * 12,
            .checkRequests = false};
}
} // namespace

PacedStreamDriver::PacedStreamDriver (int sampleRate, int bufferFrames, int usbBufferSetting, size_t maxRecords)
    : StandInStreamDriver (pacedOptions (sampleRate, bufferFrames, usbBufferSetting)), rate (sampleRate),
      usbBuffer (usbBufferSetting), periodBytes (size_t (sampleRate / 1000 * usbBufferSetting) * 12),
      period (periodBytes), latencies (maxRecords)
{
}

void PacedStreamDriver::streamWriteArrived()
{
    const auto slot = latencyCount.fetch_add (1);
    if (slot < latencies.size())
        latencies[slot] = nowNanos() - lastEventAt.load();
}

void PacedStreamDriver::runPeriods (const std::atomic<bool>& stop)
{
    // The driver's period handler runs in the USB stack's completion context: urgent.
    zel::promoteCurrentThreadToRealtime();

    const auto periodNanos = int64_t (usbBuffer) * 1000000;
    timespec next{};
    clock_gettime (CLOCK_MONOTONIC, &next);

    while (!stop)
    {
        next.tv_nsec += long (periodNanos);
        while (next.tv_nsec >= 1000000000)
        {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);

        // A 1 kHz tone on channels 1-2 stands in for the microphone.
        const auto frames = periodBytes / 12;
        for (size_t k = 0; k < frames; ++k)
        {
            const auto value = int16_t (8000.0 * std::sin (2.0 * M_PI * 1000.0 * double (sampleCounter++) / rate));
            for (size_t c = 0; c < 6; ++c)
            {
                const auto sample = c < 2 ? uint16_t (value) : uint16_t (0);
                period[k * 12 + c * 2] = uint8_t (sample & 0xff);
                period[k * 12 + c * 2 + 1] = uint8_t (sample >> 8);
            }
        }

        lastEventAt = nowNanos();
        runPeriod (period, periodBytes);
    }
}

std::vector<int64_t> PacedStreamDriver::writeLatencies() const
{
    const auto n = std::min (latencyCount.load(), latencies.size());
    return {latencies.begin(), latencies.begin() + std::ptrdiff_t (n)};
}
