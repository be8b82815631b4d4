/*
 * Runs the commands of a device's one stream against its shared stream context. An open hands out
 * a token, and the later commands must carry it to get past the check in handle(). A hold parks
 * its request in a table until a cancellation or the removal of the device takes it out. Two locks
 * are in play: hold() takes heldLock inside streamLock, while cancelHold() and completeHeld() let
 * go of heldLock before they take streamLock, so the two are never waited for in opposite orders.
 */
#include "driver/control/AsioStreamRequests.h"

#include "driver/control/RequestLengths.h"

#include <algorithm>
#include <cstring>

namespace tz
{

namespace st = ctl::stream;

namespace
{
// Each minimum is the offset of the last field needed plus its width: 4 bytes for a 32-bit field,
// 8 for the event handle.
constexpr size_t tokenRequestBytes = st::tokenOffset + 4;
constexpr size_t openRequestBytes = st::openEventOffset + 8;
constexpr size_t openReplyBytes = st::openReplyBufferSize + 4;
constexpr size_t readReplyMinimum = st::readReplyData;
constexpr size_t writeRequestMinimum = st::writeDataOffset;
} // namespace

AsioStreamRequests::AsioStreamRequests (DeviceContext& d, Clock& c, IoRequest::CancelRoutine routine, void* context)
    : stream (d.asioStream), clock (c), cancelRoutine (routine), cancelContext (context)
{
}

// With no stream open the current token is 0, so a request carrying 0 would equal it; the test for
// 0 refuses that case.
bool AsioStreamRequests::tokenMatches (const IoRequest& request) const noexcept
{
    const int32_t token = requestField (request, st::tokenOffset);
    return token != 0 && token == stream.currentToken();
}

int32_t AsioStreamRequests::handle (IoRequest& request)
{
    if (request.input().size() < 4)
        return ctl::StatusBufferTooSmall;

    const int32_t command = requestField (request, st::codeOffset);
    // A code outside the range succeeds without taking the lock or touching the stream.
    if (command < ctl::StreamOpen || command > ctl::StreamStop)
        return ctl::StatusSuccess;

    std::lock_guard lock (streamLock);

    // Open comes before the token check because its caller has no token yet.
    if (command == ctl::StreamOpen)
        return open (request);

    if (const auto status = checkLengths (request, tokenRequestBytes, 0); status != ctl::StatusSuccess)
        return status;
    if (!tokenMatches (request))
        return ctl::StatusUnsuccessful;

    switch (command)
    {
    case ctl::StreamClose:
        // Calls the stream directly: this class's own close() would lock streamLock a second time,
        // and the mutex is not recursive.
        stream.close();
        return ctl::StatusSuccess;
    case ctl::StreamRead:
        return read (request);
    case ctl::StreamWrite:
        return write (request);
    case ctl::StreamHold:
        return hold (request);
    case ctl::StreamStart:
        stream.start();
        return ctl::StatusSuccess;
    case ctl::StreamStop:
        stream.stop();
        return ctl::StatusSuccess;
    default:
        return ctl::StatusSuccess;
    }
}

int32_t AsioStreamRequests::nextToken() noexcept
{
    // The low half of the performance counter, but never 0 (that means "no stream") and never
    // the previous stream's token, so a client that kept an old token cannot reach a new stream.
    auto token = static_cast<int32_t> (static_cast<uint64_t> (clock.performanceCounter()) & 0xffffffffu);
    if (token == lastToken)
        ++token;
    // Also catches the step above wrapping to 0: last token -1 and counter half 0xffffffff give 0,
    // then 1. With last token 1 and a counter half of 0 the result is 2, since 1 would repeat.
    if (token == 0)
        token = lastToken == 1 ? 2 : 1;
    lastToken = token;
    return token;
}

int32_t AsioStreamRequests::open (IoRequest& request)
{
    if (const auto status = checkLengths (request, openRequestBytes, openReplyBytes); status != ctl::StatusSuccess)
        return status;

    if (stream.currentToken() != 0)
        return ctl::StatusUnsuccessful; // the first client keeps the stream

    // An event the caller may not signal would give a stream that never wakes its reader.
    const int64_t handle = ctl::readI64 (request.input(), st::openEventOffset).value_or (0);
    // Handle 0 opens a stream without an event. The reference is taken before the token is
    // claimed, so a bad handle leaves the stream unclaimed.
    auto event = handle != 0 ? request.referenceEvent (handle) : nullptr;
    if (handle != 0 && event == nullptr)
        return ctl::StatusInvalidParameter;

    const int32_t token = nextToken();
    if (!stream.claimToken (token))
        return ctl::StatusUnsuccessful;
    // Counted only once the claim has succeeded, so `opens` stays the number of the open stream,
    // which hold() records and cancelHold() compares.
    ++opens;

    auto reply = request.output();
    ctl::writeI32 (reply, st::openReplyToken, token);
    ctl::writeI32 (reply, st::openReplyRate, stream.rate.load());
    ctl::writeI32 (reply, st::openReplyBits, ctl::streamBitsPerSample);
    ctl::writeI32 (reply, st::openReplyChannels, ctl::frameChannels);
    ctl::writeI32 (reply, st::openReplyBufferSize, stream.bufferFrames.load());

    // Last step, after the reply is filled; the stream owns the event reference from here on.
    stream.markOpen (std::move (event));
    return ctl::StatusSuccess;
}

int32_t AsioStreamRequests::read (IoRequest& request)
{
    if (const auto status = checkLengths (request, 0, readReplyMinimum); status != ctl::StatusSuccess)
        return status;

    // The first read after a start consumes the mark and empties both directions before the fill
    // is looked at, so bytes left from before are not returned.
    if (stream.takeStartPending())
    {
        stream.toDevice.clear();
        stream.fromDevice.clear();
    }

    auto reply = request.output();
    // Set first, so that the early return and a failed pop both leave a valid reply with no data.
    ctl::writeI32 (reply, st::readReplyCount, 0);

    // Whole frames only, and never more than the caller's reply can take.
    const size_t room = (reply.size() - st::readReplyData) / ctl::frameBytes * ctl::frameBytes;
    // The room is rounded down to frames: if a frame had 8 bytes, 30 bytes of room would count as
    // 24. The length check above keeps the subtraction for it from wrapping.
    const size_t n = std::min ({stream.fromDevice.fill(), size_t (st::maxReadBytes), room});
    if (n == 0)
        return ctl::StatusSuccess;

    auto staging = stream.staging().first (n);
    if (stream.fromDevice.pop (staging))
    {
        std::memcpy (reply.data() + st::readReplyData, staging.data(), n);
        ctl::writeI32 (reply, st::readReplyCount, int32_t (n));
    }
    return ctl::StatusSuccess;
}

int32_t AsioStreamRequests::write (IoRequest& request)
{
    if (const auto status = checkLengths (request, writeRequestMinimum, 0); status != ctl::StatusSuccess)
        return status;

    const auto input = request.input();
    const int64_t count = requestField (request, st::writeCountOffset);
    // Compared as signed 64-bit values before the cast to size_t below, where -1 would turn into a
    // huge length. A count below the bytes sent is fine and the rest is ignored; a count of 0
    // passes as an empty write.
    if (count < 0 || count > int64_t (input.size() - st::writeDataOffset) || count > st::maxWriteBytes ||
        count % ctl::frameBytes != 0)
        return ctl::StatusInvalidParameter;

    // The request is the driver's own copy of the caller's bytes; a write that does not fit
    // within the latency limit is dropped whole and still succeeds, and the reply (when the
    // caller gave room for one) says how many have been dropped.
    stream.writeWithLatencyLimit (input.subspan (st::writeDataOffset, size_t (count)));
    ctl::writeI32 (request.output(), st::writeReplyDropped, int32_t (stream.droppedWrites()));
    return ctl::StatusSuccess;
}

int32_t AsioStreamRequests::hold (IoRequest& request)
{
    {
        std::lock_guard lock (heldLock);
        auto free = std::find_if (held.begin(), held.end(), [] (const Held& h) { return h.request == nullptr; });
        if (free == held.end())
            return ctl::StatusInsufficientResources;
        *free = {&request, opens};
    }

    // The entry is already in the table, so a cancellation arriving right after this call finds
    // it. The table keeps a bare pointer, so the request must live until its entry is taken out.
    request.markPending (cancelRoutine, cancelContext);
    return ctl::StatusPending;
}

void AsioStreamRequests::close()
{
    std::lock_guard lock (streamLock);
    stream.close();
}

void AsioStreamRequests::cancelHold (IoRequest& request)
{
    uint64_t parkedWith = 0;
    {
        std::lock_guard lock (heldLock);
        auto it = std::find_if (held.begin(), held.end(), [&] (const Held& h) { return h.request == &request; });
        // Not in the table means completeHeld() took it first and deals with the stream itself.
        if (it == held.end())
            return;
        parkedWith = it->open;
        *it = {};
    }

    // A stream closed since (token 0) or opened anew, even under the same token, is left alone.
    std::lock_guard lock (streamLock);
    // A hold parked with open 3 closes nothing once open 4 has succeeded. The token is tested as
    // well because a close leaves `opens` unchanged.
    if (stream.currentToken() != 0 && opens == parkedWith)
        stream.close();
}

void AsioStreamRequests::completeHeld (int32_t status)
{
    std::array<Held, maxHeldRequests> taken{};
    {
        // Copying and emptying the table in one step means each entry is taken either here or by
        // cancelHold(), not by both. The completions then run with neither lock held.
        std::lock_guard lock (heldLock);
        taken = held;
        held = {};
    }

    close();

    for (const auto& h : taken)
        if (h.request != nullptr)
            h.request->complete (status);
}

size_t AsioStreamRequests::heldCount() const
{
    std::lock_guard lock (heldLock);
    return size_t (std::count_if (held.begin(), held.end(), [] (const Held& h) { return h.request != nullptr; }));
}

} // namespace tz
