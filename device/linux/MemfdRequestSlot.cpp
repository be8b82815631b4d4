/*
 * Passes one request at a time to the host through sealed shared memory, with futexes for sleeping
 * and waking. request() writes the code, lengths and input, publishes them with a new sequence
 * number, then spins and finally sleeps until the host stores the same number as its reply
 * sequence. A timeout, a closed host or a wrong reply length sets stopped, which makes
 * isAccepted() false for later requests. There is a single input and output area, so calls must
 * not overlap.
 */
#include "device/linux/MemfdRequestSlot.h"

#include "device/ControlChannel.h"
#include "protocol/RequestSlot.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace zel
{

namespace slot = ctl::slot;

namespace
{
// The address of a word of the slot, for the futex calls (an atomic_ref does not give it out).
void futexWait (uint32_t* word, uint32_t expected, std::chrono::nanoseconds limit) noexcept
{
    // The kernel takes whole seconds and the remaining nanoseconds apart: 50 ms becomes 0 s and
    // 50000000 ns.
    timespec relative{};
    relative.tv_sec = static_cast<time_t> (limit.count() / 1000000000);
    relative.tv_nsec = static_cast<long> (limit.count() % 1000000000);
    // Shared between processes: no FUTEX_PRIVATE_FLAG.
    ::syscall (SYS_futex, word, FUTEX_WAIT, expected, &relative, nullptr, 0);
}

void futexWake (uint32_t* word) noexcept
{
    ::syscall (SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}
} // namespace

std::unique_ptr<RequestSlot> RequestSlot::create()
{
    return MemfdRequestSlot::create();
}

std::unique_ptr<MemfdRequestSlot> MemfdRequestSlot::create()
{
    const int fd = ::memfd_create ("zel-request-slot", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return nullptr;

    // Sealed at its size: neither side can make the other's accesses fault by shrinking it.
    void* mapped = MAP_FAILED;
    // A new memfd is empty, so it must get its size before the grow seal forbids that.
    if (::ftruncate (fd, static_cast<off_t> (slot::slotBytes)) == 0 &&
        ::fcntl (fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
        mapped = ::mmap (nullptr, slot::slotBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);

    if (mapped == MAP_FAILED)
    {
        ::close (fd);
        return nullptr;
    }

    return std::unique_ptr<MemfdRequestSlot> (new MemfdRequestSlot (fd, static_cast<uint8_t*> (mapped)));
}

MemfdRequestSlot::~MemfdRequestSlot()
{
    ::munmap (base, slot::slotBytes);
    ::close (fd);
}

// The offset must be a multiple of four, since atomic_ref and futex both need an aligned word.
uint32_t* MemfdRequestSlot::at (size_t offset) const noexcept
{
    return reinterpret_cast<uint32_t*> (base + offset);
}

std::atomic_ref<uint32_t> MemfdRequestSlot::word (size_t offset) const noexcept
{
    return std::atomic_ref<uint32_t> (*at (offset));
}

bool MemfdRequestSlot::isAccepted() const noexcept
{
    return !stopped && word (slot::acceptedOffset).load (std::memory_order_acquire) == slot::acceptedMagic &&
           word (slot::hostStateOffset).load (std::memory_order_acquire) == slot::hostServing;
}

int32_t MemfdRequestSlot::request (uint32_t code, std::span<const uint8_t> input, std::span<uint8_t> reply,
                                   std::chrono::microseconds spin, std::chrono::milliseconds timeLimit) noexcept
{
    // Checked before anything is written, so an oversized request cannot overrun its area and
    // leaves the slot usable.
    if (input.size() > ctl::channel::maxInputBytes || reply.size() > ctl::channel::maxOutputBytes)
        return ctl::StatusInvalidParameter;

    if (!isAccepted())
        return ControlChannel::channelDownStatus;

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();

    // These relaxed stores and the input copy are published by the later store of the request
    // number, so they must stay ahead of it.
    word (slot::codeOffset).store (code, std::memory_order_relaxed);
    word (slot::inputLengthOffset).store (static_cast<uint32_t> (input.size()), std::memory_order_relaxed);
    word (slot::outputLengthOffset).store (static_cast<uint32_t> (reply.size()), std::memory_order_relaxed);
    if (!input.empty())
        std::memcpy (base + slot::inputOffset, input.data(), input.size());

    // A fresh number keeps the previous reply, still in the slot, from passing as the answer to
    // this request.
    const auto number = ++sequence;
    auto requestWord = word (slot::requestSequenceOffset);
    auto replyWord = word (slot::replySequenceOffset);
    auto hostState = word (slot::hostStateOffset);

    // Posted, then the host woken if it sleeps; paired with the host's "sleeping, then look
    // again" so one of the two always sees the other.
    requestWord.store (number, std::memory_order_seq_cst);
    if (word (slot::hostSleepingOffset).load (std::memory_order_seq_cst) != 0)
        futexWake (at (slot::requestSequenceOffset));

    auto answered = [&] { return replyWord.load (std::memory_order_acquire) == number; };
    auto closed = [&] { return hostState.load (std::memory_order_acquire) != slot::hostServing; };

    // Spin and deadline both count from start: a 200 us spin under a 10 ms limit leaves 9.8 ms for
    // sleeping. A zero spin goes straight to the sleeping loop.
    const auto spinUntil = start + spin;
    while (!answered() && !closed() && Clock::now() < spinUntil)
    {
    }

    const auto deadline = start + timeLimit;
    auto sleeping = word (slot::programSleepingOffset);
    while (!answered() && !closed())
    {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
        {
            // The host may still answer late into the same memory, so the slot is not used again.
            stopped = true;
            return ControlChannel::timedOutStatus;
        }

        // The flag goes up before the reply word is read again. A host that stores its reply and
        // then reads the flag either sees it and wakes this side, or has its reply seen here.
        sleeping.store (1, std::memory_order_seq_cst);
        const auto seen = replyWord.load (std::memory_order_seq_cst);
        // The futex sleeps only while the word still equals seen, so a reply landing after the
        // load ends the wait at once. The host state is another word, whose change does not end
        // this wait; the 50 ms cap bounds how long a closing goes unnoticed.
        if (seen != number && !closed())
            futexWait (at (slot::replySequenceOffset), seen,
                       std::min<Clock::duration> (left, std::chrono::milliseconds (50)));
        sleeping.store (0, std::memory_order_relaxed);
    }

    // Tested again because the loops also end when the host closes; a reply posted before the
    // closing still counts.
    if (!answered())
    {
        stopped = true;
        return ControlChannel::channelDownStatus;
    }

    const auto status = static_cast<int32_t> (word (slot::statusOffset).load (std::memory_order_relaxed));
    // A failure status goes back with the reply buffer untouched, and the slot stays in use.
    if (ctl::isSuccess (status))
    {
        // A successful reply carries exactly the buffer the request asked for.
        if (word (slot::replyLengthOffset).load (std::memory_order_relaxed) != reply.size())
        {
            stopped = true;
            return ControlChannel::channelDownStatus;
        }
        if (!reply.empty())
            std::memcpy (reply.data(), base + slot::outputOffset, reply.size());
    }
    return status;
}

} // namespace zel
