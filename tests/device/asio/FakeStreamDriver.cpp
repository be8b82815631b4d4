/*
 * Answers stream requests from two byte queues: deliverPeriod fills toProgram and StreamRead
 * drains it, while StreamWrite fills fromProgram and takeWritten empties it. StreamOpen hands out
 * a token that the later stream commands must carry, and StreamStart has to follow before
 * deliverPeriod passes anything on. Requests and test calls may come from different threads, so
 * one mutex guards the stream state, and a second one serves the stall alone. A stream ends
 * through StreamClose, a cancelled hold or closeStream, which all go through closeLocked.
 */
#include "FakeStreamDriver.h"

#include "protocol/ControlPacket.h"

#include <algorithm>
#include <cstring>
#include <utility>

FakeStreamDriver::FakeStreamDriver (int32_t sampleRate, int32_t bufferSize)
    : rate (sampleRate), bufferFrames (bufferSize)
{
}

FakeStreamDriver::~FakeStreamDriver() = default;

int32_t FakeStreamDriver::dispatch (tz::IoRequest& request)
{
    const auto input = request.input();
    auto output = request.output();
    // A field that cannot be read counts as 0, which for the token means refusal.
    auto field = [input] (size_t offset) { return ctl::readI32 (input, offset).value_or (0); };

    {
        // The stall is waited out before the main lock is taken, so the test can still query and
        // change the state while requests hang.
        std::unique_lock waiting (stallLock);
        stallEnded.wait (waiting, [this] { return !stalled; });
    }

    std::lock_guard guard (lock);

    if (request.controlCode() == ctl::IoctlDeviceSettings)
    {
        if (field (ctl::settings::kindOffset) == ctl::SettingsGet &&
            field (ctl::settings::subCodeOffset) == ctl::GetDeviceInfo)
        {
            ctl::writeI32 (output, ctl::settings::infoSampleRate, rate);
            ctl::writeI32 (output, ctl::settings::infoAsioBuffer, bufferFrames);
            ctl::writeI32 (output, ctl::settings::infoStopped, stopped ? 1 : 0);
            // 0 is closed, 1 is open but not started, 2 is running.
            ctl::writeI32 (output, ctl::settings::infoStreamState, open ? (running ? 2 : 1) : 0);
        }
        return ctl::StatusSuccess;
    }

    if (request.controlCode() != ctl::IoctlAsioStream)
        return ctl::StatusInvalidDeviceRequest;

    const auto command = field (ctl::stream::codeOffset);
    // Counted before any check, so refused commands are included.
    ++commands[command];

    if (command == ctl::StreamOpen)
    {
        if (open)
            return ctl::StatusUnsuccessful;

        const auto handle = ctl::readI64 (input, ctl::stream::openEventOffset).value_or (0);
        event = handle != 0 ? request.referenceEvent (handle) : nullptr;
        // Each open takes a new number, so a token from an earlier stream no longer matches.
        token = nextToken++;
        open = true;
        writesDropped = 0;
        running = false;
        ctl::writeI32 (output, ctl::stream::openReplyToken, token);
        ctl::writeI32 (output, ctl::stream::openReplyRate, rate);
        ctl::writeI32 (output, ctl::stream::openReplyBits, 16);
        ctl::writeI32 (output, ctl::stream::openReplyChannels, 6);
        ctl::writeI32 (output, ctl::stream::openReplyBufferSize, bufferFrames);
        return ctl::StatusSuccess;
    }

    const auto requestToken = field (ctl::stream::tokenOffset);

    if (requestToken == 0 || !open || requestToken != token)
        return ctl::StatusUnsuccessful;

    switch (command)
    {
    case ctl::StreamClose:
        closeLocked();
        return ctl::StatusSuccess;

    case ctl::StreamRead:
    {
        if (!isCleanStreamRequest (input, output.size(), ctl::stream::tokenOffset + 4))
            ++uncleanRequests;

        // The first read after a start empties both queues again, so periods delivered between
        // StreamStart and that read are lost.
        if (startPending)
        {
            toProgram.clear();
            fromProgram.clear();
            startPending = false;
        }

        // What exceeds one reply stays queued for the next read.
        const auto n = std::min (toProgram.size(), size_t (ctl::stream::maxReadBytes));
        // A claimed count replaces only the number in the reply; the bytes copied and removed are
        // still the n real ones.
        ctl::writeI32 (output, ctl::stream::readReplyCount, claimedReadCount.value_or (int32_t (n)));
        std::memcpy (output.data() + ctl::stream::readReplyData, toProgram.data(), n);
        toProgram.erase (toProgram.begin(), toProgram.begin() + std::ptrdiff_t (n));
        return ctl::StatusSuccess;
    }

    case ctl::StreamWrite:
    {
        const auto n = field (ctl::stream::writeCountOffset);

        // The sign is tested first because a negative n would turn into a huge size_t.
        if (n < 0 || size_t (n) > input.size() - ctl::stream::writeDataOffset)
            return ctl::StatusInvalidParameter;

        if (!isCleanStreamRequest (input, output.size(), ctl::stream::writeDataOffset + size_t (n)))
            ++uncleanRequests;

        const auto* data = input.data() + ctl::stream::writeDataOffset;
        // A refused write still succeeds; the program learns of it only from the running total in
        // the reply, which StreamOpen sets back to zero.
        if (refusingWrites)
            ++writesDropped;
        else
            fromProgram.insert (fromProgram.end(), data, data + n);
        ctl::writeI32 (output, ctl::stream::writeReplyDropped, int32_t (writesDropped));
        return ctl::StatusSuccess;
    }

    case ctl::StreamHold:
        // The request stays unanswered until cancelHold completes it.
        heldRequest = &request;
        request.markPending (&FakeStreamDriver::cancelHold, this);
        return ctl::StatusPending;

    case ctl::StreamStart:
        toProgram.clear();
        fromProgram.clear();
        running = true;
        startPending = true;
        return ctl::StatusSuccess;

    case ctl::StreamStop:
        running = false;
        return ctl::StatusSuccess;

    default:
        return ctl::StatusSuccess;
    }
}

// Cancelling the hold also closes the stream, so a program that goes away without StreamClose does
// not leave it open.
void FakeStreamDriver::cancelHold (tz::IoRequest& request, void* context)
{
    auto& self = *static_cast<FakeStreamDriver*> (context);

    {
        std::lock_guard guard (self.lock);

        if (self.heldRequest == &request)
            self.heldRequest = nullptr;

        ++self.cancelled;
        self.closeLocked();
    }

    // Completed after the lock is released, so that nothing the completion sets off finds the lock
    // held.
    request.complete (ctl::StatusCancelled);
}

// The caller must hold lock. Closing a closed stream does nothing, so the event is not set twice.
void FakeStreamDriver::closeLocked()
{
    if (!open)
        return;

    token = 0;
    open = running = startPending = false;

    // Set before it is released, to wake a program waiting for a period so that it can find the
    // stream gone.
    if (event != nullptr)
        event->set();

    event.reset();
}

void FakeStreamDriver::deliverPeriod (std::span<const uint8_t> frames)
{
    std::lock_guard guard (lock);

    if (!open || !running)
        return;

    if (toProgram.size() + frames.size() <= size_t (ctl::stream::ringBytes))
        toProgram.insert (toProgram.end(), frames.begin(), frames.end());

    // Set even when the period was empty or was dropped for lack of room.
    if (event != nullptr)
        event->set();
}

void FakeStreamDriver::closeStream()
{
    std::lock_guard guard (lock);
    closeLocked();
}

// Takes a token that no client is told, and leaves the stream not running.
void FakeStreamDriver::openForAnotherClient()
{
    std::lock_guard guard (lock);
    open = true;
    token = nextToken++;
}

void FakeStreamDriver::setRefusingWrites (bool refusing)
{
    std::lock_guard guard (lock);
    refusingWrites = refusing;
}

void FakeStreamDriver::stall (bool shouldStall)
{
    {
        std::lock_guard guard (stallLock);
        stalled = shouldStall;
    }
    stallEnded.notify_all();
}

// The claim stays in force for every StreamRead until it is changed.
void FakeStreamDriver::claimReadCount (std::optional<int32_t> count)
{
    std::lock_guard guard (lock);
    claimedReadCount = count;
}

void FakeStreamDriver::setStopped (bool isStopped)
{
    std::lock_guard guard (lock);
    stopped = isStopped;
}

std::vector<uint8_t> FakeStreamDriver::takeWritten()
{
    std::lock_guard guard (lock);
    return std::exchange (fromProgram, {});
}

// The length comparison comes first and ends the test on a mismatch, so the iterator is advanced
// only in a buffer of full length.
bool FakeStreamDriver::isCleanStreamRequest (std::span<const uint8_t> input, size_t outputLength, size_t usedBytes)
{
    // Both ways the full data length, and zero beyond the fields the command uses.
    return input.size() == ctl::stream::dataLength && outputLength == ctl::stream::dataLength &&
           std::all_of (input.begin() + std::ptrdiff_t (usedBytes), input.end(), [] (uint8_t b) { return b == 0; });
}

int FakeStreamDriver::uncleanStreamRequests()
{
    std::lock_guard guard (lock);
    return uncleanRequests;
}

int FakeStreamDriver::commandCount (int32_t command)
{
    std::lock_guard guard (lock);
    return commands[command];
}

bool FakeStreamDriver::isOpen()
{
    std::lock_guard guard (lock);
    return open;
}

bool FakeStreamDriver::isRunning()
{
    std::lock_guard guard (lock);
    return running;
}

bool FakeStreamDriver::holdIsParked()
{
    std::lock_guard guard (lock);
    return heldRequest != nullptr;
}

int FakeStreamDriver::cancelledHolds()
{
    std::lock_guard guard (lock);
    return cancelled;
}
