// A streaming pin of the audio filter (pin 0, playback from the system, or pin 2, recording
// to the system) with its context: data flow, device state, running flag, byte counter
// (its position), and the queue of frames the system audio stack hands it.
#pragma once

#include "driver/core/pins/PinStateMachine.h"
#include "driver/kernel/PinFrameQueue.h"

#include <atomic>
#include <cstdint>

namespace tz
{

class RegisteredPins;

class AudioPin
{
public:
    static constexpr int renderPinId = 0;
    static constexpr int capturePinId = 2;

    /** `instanceCount`, if given, is the filter's count of open instances of this pin,
        released when the pin goes. */
    AudioPin (int pinId, RegisteredPins& slots, int queueFrames, uint32_t frameBytes,
              std::atomic<int>* instanceCount = nullptr);

    /** Leaves the mixer first if still registered. */
    ~AudioPin();

    AudioPin (const AudioPin&) = delete;
    AudioPin& operator= (const AudioPin&) = delete;

    int id() const noexcept { return pinId; }
    bool isCapture() const noexcept { return pinId == capturePinId; }

    /** SetDeviceState: the state table; an unlisted change fails without effect. */
    int32_t setDeviceState (KsState requested) noexcept;
    KsState state() const noexcept { return current; }
    bool isRunning() const noexcept { return running.load(); }

    /** Bytes the mixer has consumed from (render) or delivered to (capture) the pin. */
    uint64_t position() const noexcept { return counter.load (std::memory_order_relaxed); }
    /** Only the period handler moves the position (one period at a time), so a plain store
        of the sum is enough; readers load it. */
    void addToPosition (uint64_t bytes) noexcept
    {
        counter.store (counter.load (std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
    }

    PinFrameQueue& frames() noexcept { return queue; }

private:
    friend class RegisteredPins;

    const int pinId;
    RegisteredPins& registry;
    std::atomic<int>* instances;
    KsState current = KsState::stop;
    std::atomic<bool> running{false};
    std::atomic<uint64_t> counter{0};
    PinFrameQueue queue;
};

} // namespace tz
