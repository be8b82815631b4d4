// A stand-in for the streaming driver's side of the ASIO stream, served through the real
// channel host: the stream commands and the device-information request, with the driver's
// rings, token rules and hold/cancel behaviour. Its "USB period" is driven by the user: a test
// step by step (deliverPeriod), a benchmark on a real-time clock (runPeriod, see
// bench/asio_loop/PacedStreamDriver). With a write limit set, serving a request allocates
// nothing once the stream is open.
#pragma once

#include "driver/kernel/IoRequest.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace zeltest
{

class StandInStreamDriver : public tz::ControlDispatcher
{
public:
    struct Options
    {
        int32_t sampleRate = 48000;
        int32_t bufferFrames = 128;
        int32_t usbBuffer = 0; // as device information reports it (0: not reported)

        /** Writes that would leave more than this many bytes waiting for the device are dropped
            (writesOverLimit), as the driver's latency limit does; unset keeps every write. A
            write always fits on top of writeRoomBytes waiting (the most one period takes). */
        std::optional<size_t> writeLimitBytes;
        size_t writeRoomBytes = 0;

        /** Counts stream requests that are not full-length or carry anything beyond their fields
            (uncleanStreamRequests); off where the scan would distort a measurement. */
        bool checkRequests = true;
    };

    explicit StandInStreamDriver (Options options);
    StandInStreamDriver (int32_t sampleRate, int32_t bufferFrames);
    ~StandInStreamDriver() override;

    int32_t dispatch (tz::IoRequest& request) override;

    /** One USB period while the stream runs: up to `takeBytes` of the program's frames leave the
        program-to-driver ring, `frames` join the driver-to-program ring (the whole period is
        dropped if it would overflow) and the stream event is set. The bytes taken; nothing
        happens while the stream does not run. */
    size_t runPeriod (std::span<const uint8_t> frames, size_t takeBytes);
    void deliverPeriod (std::span<const uint8_t> frames) { runPeriod (frames, 0); }

    /** Closes the stream as a rate or ASIO buffer-size change does: the event is set once more
        and released. */
    void closeStream();

    /** Another client's stream: the next StreamOpen fails. */
    void openForAnotherClient();

    /** Writes are dropped (and counted in their replies, as the driver does) while set. */
    void setRefusingWrites (bool refusing);

    /** From now on StreamRead replies claim `count` bytes whatever they carry, as a driver gone
        wrong would; nullopt goes back to true counts. */
    void claimReadCount (std::optional<int32_t> count);

    /** While stalled, every request waits unanswered, as in a driver that hangs; requests let go
        when the stall ends. End it before the host goes. */
    void stall (bool shouldStall);

    /** The driver's stopped flag as SettingsGet '3' reports it. */
    void setStopped (bool stopped);

    /** Everything the program wrote and no period has taken, in order, and then forgotten. */
    std::vector<uint8_t> takeWritten();

    /** StreamRead and StreamWrite requests that were not 46080 bytes each way, or carried
        anything but zeros beyond their fields. */
    int uncleanStreamRequests();

    int commandCount (int32_t command);
    bool isOpen();
    bool isRunning();
    bool holdIsParked();
    int cancelledHolds();

    uint64_t periods();
    /** Periods that found less than a period's worth of the program's frames waiting, after
        one that found some since the stream started. */
    uint64_t missingPeriods();
    uint64_t writesOverLimit();

protected:
    /** Called on each StreamWrite as it arrives, before its frames are taken in. */
    virtual void streamWriteArrived() {}

private:
    static void cancelHold (tz::IoRequest& request, void* context);
    static bool isCleanStreamRequest (std::span<const uint8_t> input, size_t outputLength, size_t usedBytes);
    void closeLocked();
    void clearRingsLocked();

    const Options options;

    std::mutex lock;
    int32_t token = 0, nextToken = 0x51a0;
    bool open = false, running = false, startPending = false, stopped = false, refusingWrites = false;
    bool takenSinceStart = false; // a period has taken the program's frames since StreamStart
    uint32_t writesDropped = 0;   // since the stream was opened
    std::unique_ptr<tz::EventReference> event;
    tz::IoRequest* heldRequest = nullptr;
    int cancelled = 0, uncleanRequests = 0;
    std::vector<uint8_t> toProgram, fromProgram;
    std::array<int, 8> commands{}; // by stream command code, 0 for any other
    std::optional<int32_t> claimedReadCount;
    uint64_t periodCount = 0, missing = 0, overLimit = 0;

    std::mutex stallLock;
    std::condition_variable stallEnded;
    bool stalled = false;
};

} // namespace zeltest
