// An ASIO host reduced to a loopback: it opens the program's driver against the running driver
// host, returns inputs 1-2 on outputs 1-2 (outputs 3-6 silent), and keeps the figures a user
// checks the audio path with: buffers, late periods, drops, resets and step times.
#pragma once

#include "device/asio/AsioDriverFactory.h"
#include "device/asio/MyAsio.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace zel
{

class AsioLoopback final : private MyAsio::StepObserver
{
public:
    /** Keeps the times of at most `maxSteps` steps (preallocated). One loopback at a time. */
    explicit AsioLoopback (size_t maxSteps);
    ~AsioLoopback() override;

    /** Creates, initialises and prepares the driver; an error text when that fails. */
    std::string open();
    bool start();
    void stop();
    void close();

    /** The bytes of one USB period of the driver (frames per period x 12); a read bringing
        more than this shows that the buffer thread missed at least one period. 0: not
        counted. */
    void setPeriodBytes (int bytes) noexcept { periodBytes = bytes; }

    int bufferSize() const noexcept { return bufferFrames; }
    double sampleRate() const noexcept { return rate; }
    int32_t inputLatency() const noexcept { return latencyIn; }
    int32_t outputLatency() const noexcept { return latencyOut; }

    struct Figures
    {
        uint64_t steps = 0, buffers = 0, latePeriods = 0, inputBytesDropped = 0, outputBuffersDropped = 0,
                 badReadReplies = 0;
        uint64_t outputWritesRefused = 0; // writes the driver dropped
        int resetRequests = 0;
    };

    Figures figures() const;

    /** True while the driver's stream requests go through its shared request slot. */
    bool usesRequestSlot() const;

    /** Wake-up to last request done, in nanoseconds, for every step recorded so far. */
    std::vector<int64_t> stepTimes() const;

    /** The value at fraction `q` (0..1) of the sorted values; 0 for none. */
    static int64_t percentile (std::vector<int64_t> values, double q);

private:
    void stepDone (int64_t wokeAt, int64_t requestsDoneAt, int bytesRead, int buffersRun) noexcept override;
    static void bufferSwitch (int32_t index, ASIOBool directProcess);
    static int32_t asioMessage (int32_t selector, int32_t value, void* message, double* opt);

    static std::atomic<AsioLoopback*> current;

    AsioDriverPtr driver;
    ASIOBufferInfo infos[12]{};
    ASIOCallbacks callbacks{};
    int bufferFrames = 0;
    double rate = 0;
    int32_t latencyIn = 0, latencyOut = 0;
    int periodBytes = 0;

    std::vector<int64_t> times;
    std::atomic<size_t> timesRecorded{0};
    std::atomic<uint64_t> steps{0}, latePeriods{0};
    std::atomic<int> resets{0};
};

} // namespace zel
