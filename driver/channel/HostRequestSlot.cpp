#include "driver/channel/HostRequestSlot.h"

#include "driver/channel/HostConnection.h"
#include "protocol/RequestSlot.h"

#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace tz
{

namespace slot = ctl::slot;
namespace frame = ctl::channel;

namespace
{
// The address of a word of the slot, for the futex calls (an atomic_ref does not give it out).
void futexWait (uint32_t* word, uint32_t expected, std::chrono::nanoseconds limit) noexcept
{
    timespec relative{};
    relative.tv_sec = static_cast<time_t> (limit.count() / 1000000000);
    relative.tv_nsec = static_cast<long> (limit.count() % 1000000000);
    ::syscall (SYS_futex, word, FUTEX_WAIT, expected, &relative, nullptr, 0);
}

void futexWake (uint32_t* word) noexcept
{
    ::syscall (SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// How long the serving thread sleeps at most, so that it also notices a stop the program's
// scribbling on the futex word kept from waking it.
constexpr std::chrono::milliseconds longestSleep{100};
} // namespace

bool HostRequestSlot::isOffered (int fd) noexcept
{
    // A slot the program could shrink would make the host's accesses fault.
    struct stat info
    {
    };
    const int seals = ::fcntl (fd, F_GET_SEALS);
    return seals >= 0 && (seals & (F_SEAL_SHRINK | F_SEAL_GROW)) == (F_SEAL_SHRINK | F_SEAL_GROW) &&
           ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size == off_t (slot::slotBytes);
}

std::unique_ptr<HostRequestSlot> HostRequestSlot::adopt (int fd, HostConnection& owner)
{
    void* mapped = ::mmap (nullptr, slot::slotBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close (fd);
    if (mapped == MAP_FAILED)
        return nullptr;

    std::unique_ptr<HostRequestSlot> adopted (new HostRequestSlot (static_cast<uint8_t*> (mapped), owner));
    adopted->word (slot::hostStateOffset).store (slot::hostServing, std::memory_order_release);
    adopted->word (slot::acceptedOffset).store (slot::acceptedMagic, std::memory_order_release);
    return adopted;
}

HostRequestSlot::HostRequestSlot (uint8_t* mapped, HostConnection& ownerToUse)
    : base (mapped), owner (ownerToUse), request (std::make_unique<HostIoRequest> (ownerToUse)),
      due (ownerToUse.streamRequestsDue())
{
}

HostRequestSlot::~HostRequestSlot()
{
    stop();
    ::munmap (base, slot::slotBytes);
}

uint32_t* HostRequestSlot::at (size_t offset) const noexcept
{
    return reinterpret_cast<uint32_t*> (base + offset);
}

std::atomic_ref<uint32_t> HostRequestSlot::word (size_t offset) const noexcept
{
    return std::atomic_ref<uint32_t> (*at (offset));
}

void HostRequestSlot::start()
{
    // From now on the stream event rings here instead of at the connection's thread.
    due->attachSlot (at (slot::requestSequenceOffset));
    thread = std::thread ([this] { run(); });
}

void HostRequestSlot::stop()
{
    due->attachSlot (nullptr);
    stopping = true;
    futexWake (at (slot::requestSequenceOffset));
    if (thread.joinable())
        thread.join();

    word (slot::hostStateOffset).store (slot::hostClosed, std::memory_order_seq_cst);
    futexWake (at (slot::replySequenceOffset));
}

void HostRequestSlot::run()
{
    using Clock = std::chrono::steady_clock;
    owner.prepareStreamThread();

    auto requestWord = word (slot::requestSequenceOffset);
    auto sleeping = word (slot::hostSleepingOffset);
    // A fresh slot is all zeros: a request posted before this thread looked is still served.
    uint32_t lastServed = 0;
    int expected = 0;
    Clock::time_point lookUntil;

    while (!stopping.load (std::memory_order_acquire))
    {
        const auto number = requestWord.load (std::memory_order_acquire);
        if (number != lastServed)
        {
            lastServed = number;
            if (!serve (number))
            {
                // Lengths no request message could have: the connection ends, as for a
                // malformed message.
                owner.shutdownSocket();
                break;
            }
            if (expected > 0 && --expected > 0)
                lookUntil = std::max (lookUntil, Clock::now() + HostConnection::nextStreamRequestWindow);
            continue;
        }

        // After the stream event the buffer thread's requests come within microseconds: look
        // for them without sleeping for a while, as the connection does on its socket.
        if (due->takeSlotMark() && owner.mayLookAheadForStream())
        {
            expected = HostConnection::streamRequestsPerEvent;
            lookUntil = Clock::now() + HostConnection::firstStreamRequestWindow;
            continue;
        }

        if (expected > 0 && Clock::now() < lookUntil)
            continue;
        expected = 0;

        // Sleeping, then a last look: paired with the program's "posted, then wake a sleeper".
        sleeping.store (1, std::memory_order_seq_cst);
        const auto seen = requestWord.load (std::memory_order_seq_cst);
        if (seen == lastServed && !stopping && !due->slotMarked())
            futexWait (at (slot::requestSequenceOffset), seen, longestSleep);
        sleeping.store (0, std::memory_order_relaxed);
    }
}

bool HostRequestSlot::serve (uint32_t number)
{
    // Each length is read once: what the program writes afterwards changes nothing here.
    const auto code = word (slot::codeOffset).load (std::memory_order_relaxed);
    const auto inputLength = word (slot::inputLengthOffset).load (std::memory_order_relaxed);
    const auto outputLength = word (slot::outputLengthOffset).load (std::memory_order_relaxed);

    if (inputLength > frame::maxInputBytes || outputLength > frame::maxOutputBytes)
        return false;

    const frame::RequestHeader header{frame::KindRequest, number, code, inputLength, outputLength};
    const auto status =
        owner.dispatchFromSlot (*request, header, std::span<const uint8_t> (base + slot::inputOffset, inputLength));

    uint32_t replyLength = 0;
    if (ctl::isSuccess (status))
    {
        const auto output = request->output();
        if (!output.empty())
            std::memcpy (base + slot::outputOffset, output.data(), output.size());
        replyLength = static_cast<uint32_t> (output.size());
    }

    word (slot::statusOffset).store (static_cast<uint32_t> (status), std::memory_order_relaxed);
    word (slot::replyLengthOffset).store (replyLength, std::memory_order_relaxed);

    auto replyWord = word (slot::replySequenceOffset);
    replyWord.store (number, std::memory_order_seq_cst);
    if (word (slot::programSleepingOffset).load (std::memory_order_seq_cst) != 0)
        futexWake (at (slot::replySequenceOffset));
    return true;
}

} // namespace tz
