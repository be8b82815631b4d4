// The frames queued on a streaming pin, as the kernel-streaming framework keeps them: the
// system audio stack (the endpoint) queues frames; the driver works on the oldest one (the
// leading edge) through a stream pointer and releases (ejects) it when done, after which the
// stack takes it back. Render frames carry `size` bytes of audio; capture frames offer
// `size` bytes of room. `offset` is how far the driver has got. All storage is allocated at
// construction; nothing allocates while streaming.
#pragma once

#include "driver/kernel/SpinLock.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tz
{

class PinFrameQueue
{
public:
    struct Frame
    {
        std::span<uint8_t> data; // the frame's whole buffer
        uint32_t size = 0;       // bytes of audio (render) or of room (capture)
        uint32_t offset = 0;     // bytes the driver has consumed or filled

        uint32_t remaining() const noexcept { return size > offset ? size - offset : 0; }
    };

    PinFrameQueue (int frameCount, uint32_t frameBytes);

    PinFrameQueue (const PinFrameQueue&) = delete;
    PinFrameQueue& operator= (const PinFrameQueue&) = delete;

    uint32_t frameBytes() const noexcept { return bytesPerFrame; }

    // The stack's side.
    /** A frame nobody uses, or nullptr. */
    Frame* takeEmpty() noexcept;
    /** Queues a frame for the driver with `size` bytes (clamped to the buffer). */
    void submit (Frame& frame, uint32_t size) noexcept;
    /** The oldest frame the driver has released, or nullptr. */
    Frame* takeCompleted() noexcept;
    /** Returns a frame to the empty pool. */
    void recycle (Frame& frame) noexcept;
    /** Everything queued or completed goes back to the empty pool (pin stop). */
    void flush() noexcept;

    /** The driver's stream pointer: holds the queue's lock while it lives. */
    class StreamPointer
    {
    public:
        explicit StreamPointer (PinFrameQueue& q) noexcept : queue (q) { queue.lock.lock(); }
        ~StreamPointer() { queue.lock.unlock(); }

        StreamPointer (const StreamPointer&) = delete;
        StreamPointer& operator= (const StreamPointer&) = delete;

        /** The leading-edge frame, or nullptr when nothing is queued. */
        Frame* frame() noexcept { return queue.queued.empty() ? nullptr : queue.queued.front(); }

        /** Releases the leading-edge frame; the pointer moves to the next one. */
        void eject() noexcept { queue.ejectLocked(); }

    private:
        PinFrameQueue& queue;
    };

    int queuedFrames() const noexcept;

    /** Bytes queued for the driver and not yet reached by it: the rest of the leading frame
        and the whole of the frames behind it (render: audio still to play; capture: room). */
    uint64_t queuedRemainingBytes() const noexcept;

    /** How far the driver has got into the leading frame (capture: audio filled and not yet
        released), 0 when nothing is queued. */
    uint32_t leadingOffset() const noexcept;

private:
    // A fixed-capacity FIFO of frame pointers.
    struct Fifo
    {
        std::vector<Frame*> items;
        size_t head = 0, count = 0;

        bool empty() const noexcept { return count == 0; }
        Frame* front() const noexcept { return items[head]; }
        void push (Frame* f) noexcept;
        Frame* pop() noexcept;
    };

    void ejectLocked() noexcept;

    mutable SpinLock lock;
    uint32_t bytesPerFrame;
    std::unique_ptr<uint8_t[]> storage;
    std::vector<Frame> frames;
    Fifo empty, queued, completed;
};

} // namespace tz
