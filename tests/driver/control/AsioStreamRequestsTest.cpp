// The ASIO stream commands against a started device: tokens, the event, reads and writes with
// their limits, the held request and its cancellation.
#include "DriverRig.h"

#include <gtest/gtest.h>

namespace tz::test
{
namespace
{
namespace st = ctl::stream;

// Asks the driver for its device information on every call instead of reading its internals, so
// the tests see what a client would see. The values they rely on are 0 with no stream, 1 for an
// open stream that is not running and 2 after a start.
int32_t streamState (DriverRig& rig)
{
    return rig.info().streamState;
}

TEST (AsioStream, OpenHandsOutANonZeroTokenAndTheStreamFormat)
{
    DriverRig rig; // its clock stands at 0, so the performance counter's low half is 0
    TestRequest r (ctl::IoctlAsioStream, packet ({ctl::StreamOpen, 0, 7, 0}, st::openLength), st::openLength);
    // The request's caller owns handle 7, the same number that the packet names as its event, so
    // the event can be referenced.
    r.eventHandle = 7;
    ASSERT_EQ (rig.dispatch (r), ctl::StatusSuccess);

    const auto token = r.field (st::openReplyToken);
    EXPECT_NE (token, 0);
    EXPECT_EQ (r.field (st::openReplyRate), 48000);
    EXPECT_EQ (r.field (st::openReplyBits), 16);
    EXPECT_EQ (r.field (st::openReplyChannels), 6);
    EXPECT_EQ (r.field (st::openReplyBufferSize), 128);
    EXPECT_EQ (streamState (rig), 1);

    // A second open fails and the first client keeps its stream.
    EXPECT_EQ (rig.open(), 0);
    // The first client's token must still work after the refused second open, which shows that the
    // failure neither replaced nor closed its stream.
    EXPECT_EQ (rig.command (ctl::StreamStart, token), ctl::StatusSuccess);
    EXPECT_EQ (streamState (rig), 2);

    // After a close the next open gets another token, even on the same clock tick.
    ASSERT_EQ (rig.command (ctl::StreamClose, token), ctl::StatusSuccess);
    const auto next = rig.open();
    EXPECT_NE (next, 0);
    EXPECT_NE (next, token);
    // The old token stays dead although a stream is open again, so a client that missed the close
    // cannot control its successor.
    EXPECT_EQ (rig.command (ctl::StreamStart, token), ctl::StatusUnsuccessful);
}

TEST (AsioStream, OpenWithAnEventThatCannotBeReferencedFailsAndOpensNothing)
{
    DriverRig rig;
    // The packet asks for handle 9 while the caller only has 7, so looking up the event fails.
    TestRequest r (ctl::IoctlAsioStream, packet ({ctl::StreamOpen, 0, 9, 0}, st::openLength), st::openLength);
    r.eventHandle = 7; // the caller names a handle that is not its event

    EXPECT_EQ (rig.dispatch (r), ctl::StatusInvalidParameter);
    // State 0 shows that the failure left no half-open stream behind, which would make the open
    // below fail.
    EXPECT_EQ (streamState (rig), 0);
    EXPECT_NE (rig.open(), 0) << "the failed open must not leave a token behind";
}

TEST (AsioStream, OpenWithoutAnEventIsAllowed)
{
    DriverRig rig;
    TestRequest r (ctl::IoctlAsioStream, packet ({ctl::StreamOpen}, st::openLength), st::openLength);
    EXPECT_EQ (rig.dispatch (r), ctl::StatusSuccess);
    EXPECT_EQ (streamState (rig), 1);
}

TEST (AsioStream, EveryCommandNeedsTheOpenStreamsToken)
{
    DriverRig rig;
    const int32_t commands[]{ctl::StreamClose, ctl::StreamRead,  ctl::StreamWrite,
                             ctl::StreamHold,  ctl::StreamStart, ctl::StreamStop};

    // With no stream open, token 0 must not pass as a match for an empty token field.
    for (auto command : commands)
        EXPECT_EQ (rig.command (command, 0), ctl::StatusUnsuccessful) << "no stream, token 0, command " << command;

    const auto token = rig.open();
    ASSERT_NE (token, 0);
    for (auto command : commands)
    {
        EXPECT_EQ (rig.command (command, 0), ctl::StatusUnsuccessful) << "token 0, command " << command;
        // A neighbouring value is refused as well, so the token is compared exactly and not merely
        // tested for being non-zero.
        EXPECT_EQ (rig.command (command, token + 1), ctl::StatusUnsuccessful) << "wrong token, command " << command;
    }
    // Close and start are among the refused commands; had either of them taken effect, the state
    // would now be 0 or 2.
    EXPECT_EQ (streamState (rig), 1) << "failed commands change nothing";

    // Unknown commands succeed and do nothing.
    EXPECT_EQ (rig.command (99, 0), ctl::StatusSuccess);
}

TEST (AsioStream, ReadRightAfterStartReturnsNothingThenThePeriodsFrames)
{
    DriverRig rig;
    const auto token = rig.open();
    ASSERT_EQ (rig.command (ctl::StreamStart, token), ctl::StatusSuccess);
    rig.run (30);
    // Makes sure that there is old data in the ring, or the empty read below would prove nothing.
    ASSERT_GT (rig.context().asioStream.fromDevice.fill(), 0u);

    // A second start on the running stream. Frames queued before it must not reach the reader, so
    // the next read reports a count of 0.
    ASSERT_EQ (rig.command (ctl::StreamStart, token), ctl::StatusSuccess);
    auto first = rig.stream (ctl::StreamRead, token, st::dataLength);
    ASSERT_EQ (rig.dispatch (first), ctl::StatusSuccess);
    EXPECT_EQ (first.field (st::readReplyCount), 0);

    rig.run (30);
    auto second = rig.stream (ctl::StreamRead, token, st::dataLength);
    ASSERT_EQ (rig.dispatch (second), ctl::StatusSuccess);
    EXPECT_GT (second.field (st::readReplyCount), 0);
    // One frame is 6 channels of 16 bits, so 6 * 2 = 12 bytes, and a read never splits one.
    EXPECT_EQ (second.field (st::readReplyCount) % 12, 0);
}

TEST (AsioStream, ReadTakesAtMost10584BytesAndNeverMoreThanTheReplyHolds)
{
    DriverRig rig;
    const auto token = rig.open();
    rig.command (ctl::StreamStart, token);
    // The first read after a start returns nothing, so it is spent here and the later reads can be
    // measured.
    auto flush = rig.stream (ctl::StreamRead, token, st::dataLength);
    rig.dispatch (flush);
    rig.run (100);
    const auto waiting = rig.context().asioStream.fromDevice.fill();
    // More than two full reads must be waiting, so that the limit decides the size of the first
    // read and not the amount of data.
    ASSERT_GT (waiting, size_t (2 * st::maxReadBytes));

    auto full = rig.stream (ctl::StreamRead, token, st::dataLength);
    ASSERT_EQ (rig.dispatch (full), ctl::StatusSuccess);
    // The limit of 10584 bytes is 882 whole frames of 12 bytes.
    EXPECT_EQ (full.field (st::readReplyCount), st::maxReadBytes);

    // A short reply buffer gets the whole frames that fit, and the rest stays queued.
    auto small = rig.stream (ctl::StreamRead, token, 4 + 100);
    ASSERT_EQ (rig.dispatch (small), ctl::StatusSuccess);
    // Four bytes of the reply hold the count, which leaves 100 for data. Eight frames take 96, and
    // a ninth would need 108.
    EXPECT_EQ (small.field (st::readReplyCount), 96);
    EXPECT_EQ (small.out.size(), 104u);
    // The clock is not advanced between the reads, so the fill level drops by exactly what the two
    // reads took.
    EXPECT_EQ (rig.context().asioStream.fromDevice.fill(), waiting - st::maxReadBytes - 96);

    // Three bytes cannot even hold the count, so this is an error and not an empty read.
    auto tooSmall = rig.stream (ctl::StreamRead, token, 3);
    EXPECT_EQ (rig.dispatch (tooSmall), ctl::StatusBufferTooSmall);
}

TEST (AsioStream, ReadAfterStopStillReturnsQueuedData)
{
    DriverRig rig;
    const auto token = rig.open();
    rig.command (ctl::StreamStart, token);
    auto flush = rig.stream (ctl::StreamRead, token, st::dataLength);
    rig.dispatch (flush);
    rig.run (20);
    ASSERT_EQ (rig.command (ctl::StreamStop, token), ctl::StatusSuccess);
    EXPECT_EQ (streamState (rig), 1);

    // No time passes after the stop, so whatever is returned was queued while the stream still
    // ran.
    auto r = rig.stream (ctl::StreamRead, token, st::dataLength);
    ASSERT_EQ (rig.dispatch (r), ctl::StatusSuccess);
    EXPECT_GT (r.field (st::readReplyCount), 0);
}

TEST (AsioStream, WriteCountMustBeWholeFramesWithinTheRequestAndTheLimit)
{
    DriverRig rig;
    const auto token = rig.open();
    auto& ring = rig.context().asioStream.toDevice;

    struct Case
    {
        int32_t count;
        size_t requestLength;
        int32_t status;
    };
    // Each bad count breaks one rule. -12 is a multiple of the frame size but negative. 46092 is
    // 3841 whole frames and fully carried by its request, so only the limit of 46080, or 3840
    // frames, rejects it. A count of 0 with just the 12-byte header is lawful.
    const Case cases[]{
        {-12, st::dataLength, ctl::StatusInvalidParameter},
        {13, st::dataLength, ctl::StatusInvalidParameter}, // not whole frames
        {120, 12 + 108, ctl::StatusInvalidParameter},      // more than the request carries
        {46092, 12 + 46092, ctl::StatusInvalidParameter},  // more than 46080
        {0, 12, ctl::StatusSuccess},
        {120, 12 + 120, ctl::StatusSuccess},
    };
    for (const auto& c : cases)
    {
        const auto before = ring.fill();
        TestRequest r (ctl::IoctlAsioStream, packet ({ctl::StreamWrite, token, c.count}, c.requestLength), 16);
        EXPECT_EQ (rig.dispatch (r), c.status) << "count " << c.count << ", request " << c.requestLength;
        if (c.status != ctl::StatusSuccess)
        {
            EXPECT_EQ (ring.fill(), before);
        }
    }
    // Only the last case added data, so the total equals its 120 bytes.
    EXPECT_EQ (ring.fill(), 120u);

    // One byte short of the 12-byte header, so the count field is incomplete and cannot be judged
    // at all.
    TestRequest shortRequest (ctl::IoctlAsioStream, packet ({ctl::StreamWrite, token}, 11), 16);
    EXPECT_EQ (rig.dispatch (shortRequest), ctl::StatusBufferTooSmall);
}

TEST (AsioStream, WriteRepliesCountTheWritesDroppedSinceTheStreamOpened)
{
    DriverRig rig;
    rig.settingsSet (ctl::SetUsbBuffer, 1); // 48000 Hz: the table allows 2304 bytes
    auto token = rig.open();

    // 1080 bytes each: the first two fit, the third would pass the limit and is dropped.
    auto write = [&] (size_t replyLength)
    {
        // `token` is captured by reference, so the same lambda writes to the new stream after the
        // reopening below. A dropped write still returns success; the count in the reply is the
        // only sign of it.
        TestRequest r (ctl::IoctlAsioStream, packet ({ctl::StreamWrite, token, 1080}, 12 + 1080), replyLength);
        EXPECT_EQ (rig.dispatch (r), ctl::StatusSuccess);
        return r.out;
    };
    // Puts the count together from its low byte upwards: the bytes 2, 0, 0, 0 give 2.
    auto dropped = [] (const std::vector<uint8_t>& reply)
    { return uint32_t (reply[0]) | uint32_t (reply[1]) << 8 | uint32_t (reply[2]) << 16 | uint32_t (reply[3]) << 24; };

    EXPECT_EQ (dropped (write (st::dataLength)), 0u);
    EXPECT_EQ (dropped (write (st::dataLength)), 0u);
    // Time stands still, so nothing drains the ring. Two writes fill 2160 of the 2304 bytes, and a
    // third would need 3240.
    EXPECT_EQ (dropped (write (st::dataLength)), 1u);
    EXPECT_EQ (dropped (write (st::dataLength)), 2u);
    EXPECT_TRUE (write (0).empty()) << "a caller that gives no room for a reply gets none";
    // The write without room for a reply was dropped and counted too, so the count goes from 2 to
    // 4.
    EXPECT_EQ (dropped (write (4)), 4u);

    ASSERT_EQ (rig.command (ctl::StreamClose, token), ctl::StatusSuccess);
    token = rig.open();
    ASSERT_EQ (rig.command (ctl::StreamStart, token), ctl::StatusSuccess); // empties the ring
    EXPECT_EQ (dropped (write (st::dataLength)), 0u) << "a new stream counts from 0";
}

TEST (AsioStream, CancelledHoldClosesItsStreamAndSetsTheEvent)
{
    DriverRig rig;
    std::shared_ptr<std::atomic<int>> sets;
    // `sets` counts how often the event was set and is shared with the test, so it can be read
    // after the stream has closed.
    const auto token = rig.open (&sets);
    auto hold = rig.stream (ctl::StreamHold, token, st::holdLength);
    ASSERT_EQ (rig.dispatch (hold), ctl::StatusPending);
    // A pending hold must not be completed before its cancellation.
    EXPECT_FALSE (hold.completion.has_value());

    hold.cancel();
    EXPECT_EQ (hold.completion, ctl::StatusCancelled);
    // Cancelling the hold is enough to close the stream, without a close command from the client.
    EXPECT_EQ (streamState (rig), 0);
    EXPECT_EQ (sets->load(), 1);
}

TEST (AsioStream, CancelledHoldLeavesALaterStreamAlone)
{
    DriverRig rig;
    const auto first = rig.open();
    auto hold = rig.stream (ctl::StreamHold, first, st::holdLength);
    ASSERT_EQ (rig.dispatch (hold), ctl::StatusPending);

    // Closed by the client itself, then another stream opens before the hold is cancelled.
    ASSERT_EQ (rig.command (ctl::StreamClose, first), ctl::StatusSuccess);
    // Between the two opens the first hold stays pending, so it now outlives the stream it was
    // made for.
    const auto second = rig.open();
    ASSERT_NE (second, 0);

    hold.cancel();
    EXPECT_EQ (hold.completion, ctl::StatusCancelled);
    EXPECT_EQ (streamState (rig), 1);
    // A successful start shows that the second stream kept its token as well as its state.
    EXPECT_EQ (rig.command (ctl::StreamStart, second), ctl::StatusSuccess);
}

TEST (AsioStream, CancelledHoldLeavesAStreamReopenedUnderTheSameToken)
{
    DriverRig rig; // the clock stands still, so tokens come round again
    const auto first = rig.open();
    auto hold = rig.stream (ctl::StreamHold, first, st::holdLength);
    ASSERT_EQ (rig.dispatch (hold), ctl::StatusPending);
    ASSERT_EQ (rig.command (ctl::StreamClose, first), ctl::StatusSuccess);

    int32_t again = 0;
    // Every stream with a different token is closed again, because only one can be open at a time.
    // When the first token comes back, its stream is left open for the check below.
    for (int i = 0; i < 4 && again != first; ++i)
    {
        again = rig.open();
        if (again != first)
        {
            ASSERT_EQ (rig.command (ctl::StreamClose, again), ctl::StatusSuccess);
        }
    }
    ASSERT_EQ (again, first) << "a later stream got the first one's token";

    // The token of the old hold now equals that of the open stream, so comparing tokens alone
    // would close the wrong stream.
    hold.cancel();
    EXPECT_EQ (hold.completion, ctl::StatusCancelled);
    EXPECT_EQ (streamState (rig), 1) << "the old hold belongs to a stream that is gone";
    EXPECT_EQ (rig.command (ctl::StreamStart, again), ctl::StatusSuccess);
}

TEST (AsioStream, RemovalCompletesTheHeldRequestAndFailsEverythingAfter)
{
    DriverRig rig;
    std::shared_ptr<std::atomic<int>> sets;
    const auto token = rig.open (&sets);
    auto hold = rig.stream (ctl::StreamHold, token, st::holdLength);
    ASSERT_EQ (rig.dispatch (hold), ctl::StatusPending);

    // Removal takes two steps, the surprise notice and then the removal itself; afterwards the
    // device has no context left.
    rig.device->surpriseRemoval();
    rig.device->remove();
    EXPECT_EQ (rig.device->context(), nullptr);
    // The hold ends with the removal status and not as cancelled, so a client can tell that the
    // device is gone.
    EXPECT_EQ (hold.completion, ctl::StatusDeviceNotConnected);
    EXPECT_EQ (sets->load(), 1) << "the reader is woken";

    // The transport's late cancellation and later requests find a device that is gone.
    hold.cancel();
    // The status is unchanged after the late cancel, so a request that was completed once is not
    // completed again.
    EXPECT_EQ (hold.completion, ctl::StatusDeviceNotConnected);
    EXPECT_EQ (rig.command (ctl::StreamStart, token), ctl::StatusDeviceNotConnected);
    auto info = rig.settingsGet (ctl::GetDeviceInfo);
    EXPECT_EQ (rig.dispatch (info), ctl::StatusDeviceNotConnected);
}

} // namespace
} // namespace tz::test
