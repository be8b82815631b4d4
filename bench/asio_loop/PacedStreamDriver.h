// The stand-in stream driver on a real-time period clock, for measuring the program's side when
// the driver host is not built: each period it takes one period of the program's frames
// (counting the periods it finds them missing), appends one period of microphone frames and sets
// the stream event; StreamWrite is accepted within the driver's latency limit. Served through
// the real channel host, so the program's path is the real one.
#pragma once

#include "tests/support/StandInStreamDriver.h"

#include <atomic>
#include <cstdint>
#include <vector>

class PacedStreamDriver final : public zeltest::StandInStreamDriver
{
public:
    PacedStreamDriver (int sampleRate, int bufferFrames, int usbBuffer, size_t maxRecords);

    /** Runs periods in real time until `stop` is set; call on a thread of its own. */
    void runPeriods (const std::atomic<bool>& stop);

    /** Event set to StreamWrite arrival, nanoseconds, one per write. */
    std::vector<int64_t> writeLatencies() const;

private:
    void streamWriteArrived() override;

    const int rate, usbBuffer;
    const size_t periodBytes;
    std::vector<uint8_t> period;
    int64_t sampleCounter = 0;

    std::atomic<int64_t> lastEventAt{0};
    std::vector<int64_t> latencies;
    std::atomic<size_t> latencyCount{0};
};
