#include "PacedStreamDriver.h"

#include "device/asio/RealtimeThread.h"
#include "protocol/ControlPacket.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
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
} // namespace

PacedStreamDriver::PacedStreamDriver (int sampleRate, int frames, int usbBufferSetting, size_t maxRecords)
    : rate (sampleRate), bufferSize (frames), usbBuffer (usbBufferSetting),
      periodBytes (size_t (sampleRate / 1000 * usbBufferSetting) * 12),
      latencyLimitBytes (size_t (6 * sampleRate * latencyFactor (usbBufferSetting) / 1000)),
      toProgram (size_t (ctl::stream::ringBytes)), fromProgram (size_t (ctl::stream::ringBytes)), period (periodBytes),
      latencies (maxRecords)
{
}

int32_t PacedStreamDriver::dispatch (tz::IoRequest& request)
{
    if (request.controlCode() == ctl::IoctlDeviceSettings)
    {
        ctl::writeI32 (request.output(), ctl::settings::infoSampleRate, rate);
        ctl::writeI32 (request.output(), ctl::settings::infoUsbBuffer, usbBuffer);
        ctl::writeI32 (request.output(), ctl::settings::infoAsioBuffer, bufferSize);
        return ctl::StatusSuccess;
    }

    if (request.controlCode() != ctl::IoctlAsioStream)
        return ctl::StatusInvalidDeviceRequest;

    return stream (request);
}

int32_t PacedStreamDriver::stream (tz::IoRequest& request)
{
    const auto input = request.input();
    auto output = request.output();
    auto field = [input] (size_t offset) { return ctl::readI32 (input, offset).value_or (0); };
    const auto command = field (ctl::stream::codeOffset);

    std::lock_guard guard (lock);

    if (command == ctl::StreamOpen)
    {
        if (open)
            return ctl::StatusUnsuccessful;

        event = request.referenceEvent (ctl::readI64 (input, ctl::stream::openEventOffset).value_or (0));
        token = nextToken++;
        open = true;
        ctl::writeI32 (output, ctl::stream::openReplyToken, token);
        ctl::writeI32 (output, ctl::stream::openReplyRate, rate);
        ctl::writeI32 (output, ctl::stream::openReplyBits, 16);
        ctl::writeI32 (output, ctl::stream::openReplyChannels, 6);
        ctl::writeI32 (output, ctl::stream::openReplyBufferSize, bufferSize);
        return ctl::StatusSuccess;
    }

    if (field (ctl::stream::tokenOffset) == 0 || field (ctl::stream::tokenOffset) != token)
        return ctl::StatusUnsuccessful;

    switch (command)
    {
    case ctl::StreamClose:
        closeLocked();
        return ctl::StatusSuccess;

    case ctl::StreamRead:
    {
        if (startPending)
        {
            toProgramFill = fromProgramFill = 0;
            startPending = false;
        }

        const auto n = std::min (toProgramFill, size_t (ctl::stream::maxReadBytes));
        ctl::writeI32 (output, ctl::stream::readReplyCount, int32_t (n));
        std::memcpy (output.data() + ctl::stream::readReplyData, toProgram.data(), n);
        std::memmove (toProgram.data(), toProgram.data() + n, toProgramFill - n);
        toProgramFill -= n;
        return ctl::StatusSuccess;
    }

    case ctl::StreamWrite:
    {
        const auto arrived = nowNanos();
        const auto n = field (ctl::stream::writeCountOffset);

        if (n < 0 || size_t (n) > input.size() - ctl::stream::writeDataOffset)
            return ctl::StatusInvalidParameter;

        const auto slot = latencyCount.fetch_add (1);
        if (slot < latencies.size())
            latencies[slot] = arrived - lastEventAt.load();

        // As the driver: the table's limit, but always room for the write on top of the most
        // one period (packets of 48 frames) takes.
        if (fromProgramFill + size_t (n) <= std::max (latencyLimitBytes, size_t (n) + size_t (usbBuffer) * 48 * 12))
        {
            std::memcpy (fromProgram.data() + fromProgramFill, input.data() + ctl::stream::writeDataOffset, size_t (n));
            fromProgramFill += size_t (n);
        }
        else
        {
            ++overLimit;
        }

        return ctl::StatusSuccess;
    }

    case ctl::StreamHold:
        request.markPending (&PacedStreamDriver::cancelHold, this);
        return ctl::StatusPending;

    case ctl::StreamStart:
        toProgramFill = fromProgramFill = 0;
        running = startPending = true;
        takenOnce = false;
        return ctl::StatusSuccess;

    case ctl::StreamStop:
        running = false;
        return ctl::StatusSuccess;

    default:
        return ctl::StatusSuccess;
    }
}

void PacedStreamDriver::cancelHold (tz::IoRequest& request, void* context)
{
    {
        auto& self = *static_cast<PacedStreamDriver*> (context);
        std::lock_guard guard (self.lock);
        self.closeLocked();
    }

    request.complete (ctl::StatusCancelled);
}

void PacedStreamDriver::closeLocked()
{
    if (!open)
        return;

    token = 0;
    open = running = startPending = false;

    if (event != nullptr)
        event->set();

    event.reset();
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

        std::lock_guard guard (lock);

        if (!open || !running)
            continue;

        ++periodCount;

        // Mixer: one period of the program's frames, or what is waiting (a short period).
        const size_t taken = std::min (fromProgramFill, periodBytes);
        if (taken < periodBytes && takenOnce)
            ++missing;
        if (taken > 0)
        {
            std::memmove (fromProgram.data(), fromProgram.data() + taken, fromProgramFill - taken);
            fromProgramFill -= taken;
            takenOnce = true;
        }

        if (toProgramFill + periodBytes <= toProgram.size())
        {
            std::memcpy (toProgram.data() + toProgramFill, period.data(), periodBytes);
            toProgramFill += periodBytes;
        }

        if (event != nullptr)
        {
            lastEventAt = nowNanos();
            event->set();
        }
    }
}

std::vector<int64_t> PacedStreamDriver::writeLatencies() const
{
    const auto n = std::min (latencyCount.load(), latencies.size());
    return {latencies.begin(), latencies.begin() + std::ptrdiff_t (n)};
}
