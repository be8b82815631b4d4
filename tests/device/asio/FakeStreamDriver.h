// A stand-in for the streaming driver's side of the ASIO stream, served through the real
// channel host: the stream commands and the device-information request, with the driver's
// rings, token rules and hold/cancel behaviour, and a test-driven "USB period".
#pragma once

#include "driver/kernel/IoRequest.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

class FakeStreamDriver final : public tz::ControlDispatcher
{
public:
    FakeStreamDriver (int32_t sampleRate, int32_t bufferSize);
    ~FakeStreamDriver() override;

    int32_t dispatch (tz::IoRequest& request) override;

    /** One USB period: while the stream runs, the frames join the driver-to-program ring (the
        whole period is dropped if it would overflow) and the stream event is set. */
    void deliverPeriod (std::span<const uint8_t> frames);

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

    /** Everything the program wrote, in order, and then forgotten. */
    std::vector<uint8_t> takeWritten();

    /** StreamRead and StreamWrite requests that were not 46080 bytes each way, or carried
        anything but zeros beyond their fields. */
    int uncleanStreamRequests();

    int commandCount (int32_t command);
    bool isOpen();
    bool isRunning();
    bool holdIsParked();
    int cancelledHolds();

private:
    static void cancelHold (tz::IoRequest& request, void* context);
    static bool isCleanStreamRequest (std::span<const uint8_t> input, size_t outputLength, size_t usedBytes);
    void closeLocked();

    std::mutex lock;
    const int32_t rate;
    const int32_t bufferFrames;
    int32_t token = 0, nextToken = 0x51a0;
    bool open = false, running = false, startPending = false, stopped = false, refusingWrites = false;
    uint32_t writesDropped = 0; // since the stream was opened
    std::unique_ptr<tz::EventReference> event;
    tz::IoRequest* heldRequest = nullptr;
    int cancelled = 0, uncleanRequests = 0;
    std::vector<uint8_t> toProgram, fromProgram;
    std::map<int32_t, int> commands;
    std::optional<int32_t> claimedReadCount;

    std::mutex stallLock;
    std::condition_variable stallEnded;
    bool stalled = false;
};
