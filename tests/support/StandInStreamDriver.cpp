/*
 * Plays the driver's end of an audio stream in memory. dispatch() answers settings and stream
 * requests, while runPeriod() stands for the device's clock: it takes bytes the program wrote,
 * queues bytes for it to read and signals its event. StreamOpen hands out a token that later
 * stream commands must repeat, and StreamStart must come before runPeriod() moves anything. One
 * mutex guards the stream state; a second, with a condition variable, lets stall() hold back
 * requests.
 */
#include "StandInStreamDriver.h"

#include "protocol/ControlPacket.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zeltest
{

StandInStreamDriver::StandInStreamDriver (Options optionsToUse) : options (optionsToUse)
{
    // Room for what the write limit lets wait plus one write, so a limited stream never grows them.
    toProgram.reserve (size_t (ctl::stream::ringBytes));
    fromProgram.reserve (size_t (ctl::stream::ringBytes) + ctl::stream::dataLength);
}

StandInStreamDriver::StandInStreamDriver (int32_t sampleRate, int32_t bufferFrames)
    : StandInStreamDriver (Options{.sampleRate = sampleRate, .bufferFrames = bufferFrames})
{
}

StandInStreamDriver::~StandInStreamDriver() = default;

int32_t StandInStreamDriver::dispatch (tz::IoRequest& request)
{
    const auto input = request.input();
    auto output = request.output();
    // A field that cannot be read counts as 0, which the token check below refuses.
    auto field = [input] (size_t offset) { return ctl::readI32 (input, offset).value_or (0); };

    {
        // The wait comes before `lock` is taken, so runPeriod() and the queries keep working while
        // requests are stalled.
        std::unique_lock waiting (stallLock);
        stallEnded.wait (waiting, [this] { return !stalled; });
    }

    std::lock_guard guard (lock);

    if (request.controlCode() == ctl::IoctlDeviceSettings)
    {
        if (field (ctl::settings::kindOffset) == ctl::SettingsGet &&
            field (ctl::settings::subCodeOffset) == ctl::GetDeviceInfo)
        {
            ctl::writeI32 (output, ctl::settings::infoSampleRate, options.sampleRate);
            ctl::writeI32 (output, ctl::settings::infoUsbBuffer, options.usbBuffer);
            ctl::writeI32 (output, ctl::settings::infoAsioBuffer, options.bufferFrames);
            ctl::writeI32 (output, ctl::settings::infoStopped, stopped ? 1 : 0);
            // 0 is closed, 1 open but not running, 2 running.
            ctl::writeI32 (output, ctl::settings::infoStreamState, open ? (running ? 2 : 1) : 0);
        }
        return ctl::StatusSuccess;
    }

    if (request.controlCode() != ctl::IoctlAsioStream)
        return ctl::StatusInvalidDeviceRequest;

    const auto command = field (ctl::stream::codeOffset);
    // Counted before the open and token checks, so refused commands are included. Slot 0 gathers
    // codes outside the table.
    ++commands[command > 0 && size_t (command) < commands.size() ? size_t (command) : 0];

    if (command == ctl::StreamOpen)
    {
        if (open)
            return ctl::StatusUnsuccessful;

        const auto handle = ctl::readI64 (input, ctl::stream::openEventOffset).value_or (0);
        // Without a handle there is no event, and the places that signal it skip that step.
        event = handle != 0 ? request.referenceEvent (handle) : nullptr;
        token = nextToken++;
        open = true;
        writesDropped = 0;
        running = false;
        ctl::writeI32 (output, ctl::stream::openReplyToken, token);
        ctl::writeI32 (output, ctl::stream::openReplyRate, options.sampleRate);
        ctl::writeI32 (output, ctl::stream::openReplyBits, 16);
        ctl::writeI32 (output, ctl::stream::openReplyChannels, 6);
        ctl::writeI32 (output, ctl::stream::openReplyBufferSize, options.bufferFrames);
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
        if (options.checkRequests && !isCleanStreamRequest (input, output.size(), ctl::stream::tokenOffset + 4))
            ++uncleanRequests;

        // StreamStart has emptied both queues, but periods and writes may have arrived since. The
        // first read after a start drops those too, so it returns no data.
        if (startPending)
        {
            clearRingsLocked();
            startPending = false;
        }

        const auto n = std::min (toProgram.size(), size_t (ctl::stream::maxReadBytes));
        // A claimed count replaces only the reported number; n bytes are still copied and removed.
        ctl::writeI32 (output, ctl::stream::readReplyCount, claimedReadCount.value_or (int32_t (n)));
        std::memcpy (output.data() + ctl::stream::readReplyData, toProgram.data(), n);
        toProgram.erase (toProgram.begin(), toProgram.begin() + std::ptrdiff_t (n));
        return ctl::StatusSuccess;
    }

    case ctl::StreamWrite:
    {
        // Called with `lock` held and before the count is checked, so a write with a bad count is
        // announced too.
        streamWriteArrived();
        const auto n = field (ctl::stream::writeCountOffset);

        if (n < 0 || size_t (n) > input.size() - ctl::stream::writeDataOffset)
            return ctl::StatusInvalidParameter;

        if (options.checkRequests &&
            !isCleanStreamRequest (input, output.size(), ctl::stream::writeDataOffset + size_t (n)))
            ++uncleanRequests;

        const auto* data = input.data() + ctl::stream::writeDataOffset;
        if (refusingWrites)
            ++writesDropped;
        else if (options.writeLimitBytes &&
                 fromProgram.size() + size_t (n) >
                     std::max (*options.writeLimitBytes, size_t (n) + options.writeRoomBytes))
            ++overLimit;
        else
            fromProgram.insert (fromProgram.end(), data, data + n);
        ctl::writeI32 (output, ctl::stream::writeReplyDropped, int32_t (writesDropped));
        return ctl::StatusSuccess;
    }

    case ctl::StreamHold:
        // The request stays pending after dispatch() returns, until cancelHold() completes it.
        heldRequest = &request;
        request.markPending (&StandInStreamDriver::cancelHold, this);
        return ctl::StatusPending;

    case ctl::StreamStart:
        clearRingsLocked();
        running = true;
        startPending = true;
        takenSinceStart = false;
        return ctl::StatusSuccess;

    case ctl::StreamStop:
        running = false;
        return ctl::StatusSuccess;

    default:
        return ctl::StatusSuccess;
    }
}

void StandInStreamDriver::cancelHold (tz::IoRequest& request, void* context)
{
    auto& self = *static_cast<StandInStreamDriver*> (context);

    {
        std::lock_guard guard (self.lock);

        // A later hold may have taken the place of this one, so the pointer is cleared only if it
        // still names this request.
        if (self.heldRequest == &request)
            self.heldRequest = nullptr;

        ++self.cancelled;
        self.closeLocked();
    }

    // Completed after the lock is released, so that code set off by the completion can call into
    // this object.
    request.complete (ctl::StatusCancelled);
}

// The caller must hold `lock`. Signalling the event wakes a program waiting for a period, whose
// next command is then refused; the reference is dropped afterwards. A parked hold is left
// pending.
void StandInStreamDriver::closeLocked()
{
    if (!open)
        return;

    token = 0;
    open = running = startPending = false;

    if (event != nullptr)
        event->set();

    event.reset();
}

void StandInStreamDriver::clearRingsLocked()
{
    toProgram.clear();
    fromProgram.clear();
}

size_t StandInStreamDriver::runPeriod (std::span<const uint8_t> frames, size_t takeBytes)
{
    std::lock_guard guard (lock);

    if (!open || !running)
        return 0;

    ++periodCount;

    // The device's side of the mixer: one period of the program's frames, or what is waiting.
    const auto taken = std::min (fromProgram.size(), takeBytes);
    // Tested before takenSinceStart is updated, so the first bytes after a start never count as
    // missing. If 480 are wanted and 300 wait, the first such period only sets the flag; a second
    // one adds to `missing`.
    if (taken < takeBytes && takenSinceStart)
        ++missing;
    if (taken > 0)
    {
        fromProgram.erase (fromProgram.begin(), fromProgram.begin() + std::ptrdiff_t (taken));
        takenSinceStart = true;
    }

    // A period that does not fit whole is dropped, which keeps the older bytes and holds the queue
    // within ringBytes.
    if (toProgram.size() + frames.size() <= size_t (ctl::stream::ringBytes))
        toProgram.insert (toProgram.end(), frames.begin(), frames.end());

    if (event != nullptr)
        event->set();

    return taken;
}

void StandInStreamDriver::closeStream()
{
    std::lock_guard guard (lock);
    closeLocked();
}

// The new token makes commands with the earlier one fail, and a StreamOpen is refused until the
// stream is closed.
void StandInStreamDriver::openForAnotherClient()
{
    std::lock_guard guard (lock);
    open = true;
    token = nextToken++;
}

void StandInStreamDriver::setRefusingWrites (bool refusing)
{
    std::lock_guard guard (lock);
    refusingWrites = refusing;
}

void StandInStreamDriver::stall (bool shouldStall)
{
    {
        std::lock_guard guard (stallLock);
        stalled = shouldStall;
    }
    // Each waiter tests `stalled` again on waking, so notifying when a stall begins does no harm.
    stallEnded.notify_all();
}

void StandInStreamDriver::claimReadCount (std::optional<int32_t> count)
{
    std::lock_guard guard (lock);
    claimedReadCount = count;
}

// Changes only what GetDeviceInfo reports; an open stream runs on.
void StandInStreamDriver::setStopped (bool isStopped)
{
    std::lock_guard guard (lock);
    stopped = isStopped;
}

std::vector<uint8_t> StandInStreamDriver::takeWritten()
{
    std::lock_guard guard (lock);
    // Copied and cleared rather than moved out, so the queue keeps its reserved capacity.
    std::vector<uint8_t> written (fromProgram.begin(), fromProgram.end());
    fromProgram.clear();
    return written;
}

// The size test comes first because the offset into the input is valid only for a full-length
// request. For a write of 100 bytes, usedBytes is writeDataOffset + 100.
bool StandInStreamDriver::isCleanStreamRequest (std::span<const uint8_t> input, size_t outputLength, size_t usedBytes)
{
    // Both ways the full data length, and zero beyond the fields the command uses.
    return input.size() == ctl::stream::dataLength && outputLength == ctl::stream::dataLength &&
           std::all_of (input.begin() + std::ptrdiff_t (usedBytes), input.end(), [] (uint8_t b) { return b == 0; });
}

int StandInStreamDriver::uncleanStreamRequests()
{
    std::lock_guard guard (lock);
    return uncleanRequests;
}

// Gives 0 for a code outside the table, though dispatch() tallied it in slot 0.
int StandInStreamDriver::commandCount (int32_t command)
{
    std::lock_guard guard (lock);
    return command > 0 && size_t (command) < commands.size() ? commands[size_t (command)] : 0;
}

bool StandInStreamDriver::isOpen()
{
    std::lock_guard guard (lock);
    return open;
}

bool StandInStreamDriver::isRunning()
{
    std::lock_guard guard (lock);
    return running;
}

bool StandInStreamDriver::holdIsParked()
{
    std::lock_guard guard (lock);
    return heldRequest != nullptr;
}

int StandInStreamDriver::cancelledHolds()
{
    std::lock_guard guard (lock);
    return cancelled;
}

uint64_t StandInStreamDriver::periods()
{
    std::lock_guard guard (lock);
    return periodCount;
}

uint64_t StandInStreamDriver::missingPeriods()
{
    std::lock_guard guard (lock);
    return missing;
}

// Leaves out writes turned away by setRefusingWrites(). Unlike that count, this one is not reset
// by StreamOpen.
uint64_t StandInStreamDriver::writesOverLimit()
{
    std::lock_guard guard (lock);
    return overLimit;
}

} // namespace zeltest
