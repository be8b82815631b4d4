// A stand-in for the driver's ASIO stream on a real-time period clock, for measuring the
// program's side when the driver host is not built: each period it takes one period of the
// program's frames (counting the periods it finds them missing), appends one period of
// microphone frames and sets the stream event; StreamWrite is accepted within the driver's
// latency limit. Served through the real channel host, so the program's path is the real one.
#pragma once

#include "driver/kernel/IoRequest.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class PacedStreamDriver final : public tz::ControlDispatcher
{
public:
    PacedStreamDriver (int sampleRate, int bufferFrames, int usbBuffer, size_t maxRecords);

    int32_t dispatch (tz::IoRequest& request) override;

    /** Runs periods in real time until `stop` is set; call on a thread of its own. */
    void runPeriods (const std::atomic<bool>& stop);

    uint64_t periods() const noexcept { return periodCount; }
    uint64_t missingPeriods() const noexcept { return missing; }
    uint64_t writesOverLimit() const noexcept { return overLimit; }

    /** Event set to StreamWrite arrival, nanoseconds, one per write. */
    std::vector<int64_t> writeLatencies() const;

private:
    int32_t stream (tz::IoRequest& request);
    static void cancelHold (tz::IoRequest& request, void* context);
    void closeLocked();

    const int rate, bufferSize, usbBuffer;
    const size_t periodBytes, latencyLimitBytes;

    std::mutex lock;
    int32_t token = 0, nextToken = 0x7e57;
    bool open = false, running = false, startPending = false, takenOnce = false;
    std::unique_ptr<tz::EventReference> event;
    std::vector<uint8_t> toProgram, fromProgram, period;
    size_t toProgramFill = 0, fromProgramFill = 0;
    int64_t sampleCounter = 0;

    std::atomic<int64_t> lastEventAt{0};
    std::vector<int64_t> latencies;
    std::atomic<size_t> latencyCount{0};
    std::atomic<uint64_t> periodCount{0}, missing{0}, overLimit{0};
};
