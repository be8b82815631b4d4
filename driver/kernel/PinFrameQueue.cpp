/*
 * Moves a fixed set of frames round three rings. A frame leaves the empty ring, is submitted to
 * the queued one, ejected to the completed one, and recycled to the empty one. Each ring has a
 * slot for every frame, so a push finds room as long as no frame is entered twice. One spin lock
 * guards all three rings and the frames' size and offset at submission.
 */
#include "driver/kernel/PinFrameQueue.h"

namespace tz
{

void PinFrameQueue::Fifo::push (Frame* f) noexcept
{
    // Also returns before the modulo below when the queue was built with no frames, where it would
    // divide by zero.
    if (count == items.size())
        return;
    // With 4 slots, head 3 and count 2, the pointer goes to slot (3 + 2) % 4 = 1 and count becomes
    // 3.
    items[(head + count++) % items.size()] = f;
}

PinFrameQueue::Frame* PinFrameQueue::Fifo::pop() noexcept
{
    if (count == 0)
        return nullptr;
    auto* f = items[head];
    head = (head + 1) % items.size();
    --count;
    return f;
}

PinFrameQueue::PinFrameQueue (int frameCount, uint32_t frameBytesIn)
    : bytesPerFrame (frameBytesIn), storage (std::make_unique<uint8_t[]> (size_t (frameCount) * frameBytesIn)),
      frames (size_t (frameCount))
{
    for (auto* fifo : {&empty, &queued, &completed})
        fifo->items.resize (size_t (frameCount));

    for (size_t i = 0; i < frames.size(); ++i)
    {
        frames[i].data = {storage.get() + i * bytesPerFrame, bytesPerFrame};
        empty.push (&frames[i]);
    }
}

PinFrameQueue::Frame* PinFrameQueue::takeEmpty() noexcept
{
    SpinLockGuard guard (lock);
    return empty.pop();
}

void PinFrameQueue::submit (Frame& frame, uint32_t size) noexcept
{
    SpinLockGuard guard (lock);
    frame.size = size < bytesPerFrame ? size : bytesPerFrame;
    frame.offset = 0;
    queued.push (&frame);
}

PinFrameQueue::Frame* PinFrameQueue::takeCompleted() noexcept
{
    SpinLockGuard guard (lock);
    return completed.pop();
}

void PinFrameQueue::recycle (Frame& frame) noexcept
{
    SpinLockGuard guard (lock);
    empty.push (&frame);
}

void PinFrameQueue::flush() noexcept
{
    SpinLockGuard guard (lock);
    while (auto* f = queued.pop())
        empty.push (f);
    while (auto* f = completed.pop())
        empty.push (f);
}

// Takes no lock itself: StreamPointer calls it with the lock already held, and SpinLock is not
// recursive, so locking here would spin forever.
void PinFrameQueue::ejectLocked() noexcept
{
    if (auto* f = queued.pop())
        completed.push (f);
}

uint64_t PinFrameQueue::queuedRemainingBytes() const noexcept
{
    SpinLockGuard guard (lock);
    uint64_t bytes = 0;
    for (size_t i = 0; i < queued.count; ++i)
        bytes += queued.items[(queued.head + i) % queued.items.size()]->remaining();
    return bytes;
}

uint32_t PinFrameQueue::leadingOffset() const noexcept
{
    SpinLockGuard guard (lock);
    return queued.empty() ? 0 : queued.front()->offset;
}

int PinFrameQueue::queuedFrames() const noexcept
{
    SpinLockGuard guard (lock);
    return int (queued.count);
}

} // namespace tz
