/*
 * Tests the engines that stream audio over USB isochronous transfers, and the packet sets that
 * carry output to them. Some tests use a hand-driven device and a blocking handler to force a
 * certain overlap of threads; the others run on the fixture's simulated device, whose time mostly
 * moves only when the test advances it. Captured packets reach a period handler, output travels
 * back through the packet sets, and the sizes of incoming packets decide the sizes of outgoing
 * ones. An engine has to be started before anything flows, and stopping it must leave no transfer
 * with the device.
 */
#include "tests/driver/core/EngineFixture.h"

#include "protocol/ControlPacket.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <thread>

namespace tz
{
namespace
{
class StreamingEngine : public test::EngineFixture
{
protected:
    // Differs from the 500 and 0 that the monitoring test expects at the headphones.
    static constexpr int16_t staleSample = 7777;
};

/** Records what the IN engine hands to the period handler. */
class RecordingHandler : public PeriodHandler
{
public:
    void onPeriod (std::span<const uint8_t> in, std::span<const uint32_t> lengths) noexcept override
    {
        bytes = in.size();
        // Copied, because the span is only a view of the caller's lengths. Each period replaces
        // the one before, so the test sees the last.
        packetLengths.assign (lengths.begin(), lengths.end());
        ++periods;
    }
    size_t bytes = 0;
    std::vector<uint32_t> packetLengths;
    int periods = 0;
};

/** A USB device that keeps what is submitted and completes it when the test says, from
    whichever thread the test chooses. */
class HeldTransfersDevice : public UsbDevice
{
public:
    int32_t controlTransfer (const ControlSetup&, std::span<uint8_t>, std::chrono::milliseconds, uint32_t&) override
    {
        return ctl::StatusUnsuccessful;
    }
    int32_t setConfiguration (uint8_t) override { return 0; }
    int32_t selectInterface (uint8_t, uint8_t) override { return 0; }
    int32_t resetPipe (uint8_t) override { return 0; }
    // Keeps only the address, so the request must stay alive until it has been completed. The lock
    // is needed because requests are submitted, cancelled and completed from different threads.
    void submitIsochronous (UsbRequest& r) override
    {
        std::lock_guard lock (mutex);
        held.push_back (&r);
    }
    void cancel (UsbRequest& r) override
    {
        {
            std::lock_guard lock (mutex);
            const auto it = std::find (held.begin(), held.end(), &r);
            // A request that completeOldest has already taken is no longer in the list. Returning
            // here keeps it from being completed a second time.
            if (it == held.end())
                return;
            held.erase (it);
        }
        // Completed after the lock is released, because a completion may submit the request again,
        // and locking this mutex twice on one thread is not allowed.
        r.complete (ctl::StatusCancelled);
    }

    /** Completes the oldest held transfer as if one 192-byte packet per slot had arrived. */
    void completeOldest()
    {
        UsbRequest* r = nullptr;
        {
            std::lock_guard lock (mutex);
            // Needs at least one held transfer, since the list is not checked for being empty.
            r = held.front();
            held.erase (held.begin());
        }
        for (auto& packet : r->packets())
            packet.actualLength = 192;
        // The total has to agree with the lengths of the packets: four packets, for example, make
        // 768 bytes.
        r->transferLength = 192 * uint32_t (r->packetCount());
        r->complete (ctl::StatusSuccess);
    }

private:
    std::mutex mutex;
    std::vector<UsbRequest*> held;
};

/** Holds the first period until released, and counts how many run at once. */
class BlockingHandler : public PeriodHandler
{
public:
    void onPeriod (std::span<const uint8_t>, std::span<const uint32_t>) noexcept override
    {
        const int now = ++inside;
        maxInside = std::max (maxInside.load(), now);
        // Only the first period waits for the release; later ones pass straight through.
        if (++periods == 1)
            test::waitUntil ([this] { return release.load(); });
        --inside;
    }
    std::atomic<int> inside{0}, maxInside{0}, periods{0};
    std::atomic<bool> release{false};
};
} // namespace

TEST (InEngineCompletions, PeriodsFromConcurrentCompletionsRunOneAfterTheOther)
{
    HeldTransfersDevice device;
    BlockingHandler handler;
    ManualClock clock;
    // The engine takes the buffer setting as an atomic that lives outside it, so it is declared
    // before the engine and outlives it.
    std::atomic<int32_t> usbBuffer{1};
    InEngine in (device, 0x81, usbBuffer, handler, clock);
    in.start();

    std::thread first ([&] { device.completeOldest(); });
    // The first period must be inside the handler before the second thread starts, or it would be
    // open which of the two is held.
    ASSERT_TRUE (test::waitUntil ([&] { return handler.inside.load() == 1; }));
    std::thread second ([&] { device.completeOldest(); });

    // Give the second completion every chance to enter while the first period is held.
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    EXPECT_EQ (handler.periods.load(), 1);
    // Has to come before the joins, because the first thread does not leave the handler while it
    // waits for this flag.
    handler.release = true;
    first.join();
    second.join();

    // The second period was put off, not dropped.
    EXPECT_EQ (handler.periods.load(), 2);
    EXPECT_EQ (handler.maxInside.load(), 1);
    in.stop();
}

TEST (InEngineCompletions, StopWaitsForATransferStillCompletingHoweverLongItTakes)
{
    HeldTransfersDevice device;
    BlockingHandler handler;
    ManualClock clock;
    std::atomic<int32_t> usbBuffer{1};
    InEngine in (device, 0x81, usbBuffer, handler, clock);
    in.start();

    // One transfer is inside its completion (its period held) when the stop comes; the
    // device has already let go of it, so cancelling cannot reach it.
    std::thread completing ([&] { device.completeOldest(); });
    ASSERT_TRUE (test::waitUntil ([&] { return handler.inside.load() == 1; }));

    // Set only after stop has returned, so reading it as false means that stop is still at work.
    std::atomic<bool> stopped{false};
    std::thread stopping (
        [&]
        {
            in.stop();
            stopped = true;
        });

    // Well past any fixed wait after the cancels (the other four complete at once): the
    // stop must still be waiting for the held completion.
    ASSERT_TRUE (test::waitUntil ([&] { return in.idleTransfers() == 4; }));
    std::this_thread::sleep_for (std::chrono::milliseconds (600));
    EXPECT_FALSE (stopped.load()) << "stop returned while a completion was still using the engine";

    // Lets the held completion finish, which in turn lets stop return; both joins depend on it.
    handler.release = true;
    completing.join();
    stopping.join();
    EXPECT_EQ (in.busyTransfers(), 0u);
    EXPECT_EQ (in.idleTransfers(), 5u) << "the held completion finished before stop returned";
}

TEST_F (StreamingEngine, OutPacketsCopyTheInPacketSizesAndTheStreamRunsWithoutGaps)
{
    struct Case
    {
        int32_t rate;
        int32_t usbBuffer;
        std::vector<uint32_t> inPattern; // the device's packet sizes, repeating
    };
    // At 44100 the ten packets add up to 9 * 176 + 180 = 1764 bytes, which is 441 stereo frames of
    // 4 bytes. The other rows have a constant size, so their pattern is a single packet.
    const Case cases[]{
        {44100, 4, {176, 176, 176, 176, 176, 176, 176, 176, 176, 180}},
        {48000, 1, {192}},
        {96000, 8, {192}},
        {48000, 10, {192}}, // ten packets of 192 bytes, 1920 in one period
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        // The rate and buffer size are changed only between a stop and a start, so each case
        // begins with fresh streams.
        device.stopEngines();
        setDeviceRate (c.rate);
        device.live.usbBuffer = c.usbBuffer;
        device.startEngines();

        sim.advance (std::chrono::milliseconds (60)); // the streams settle
        // Counters are compared as differences, so whatever happened while the streams settled
        // does not count.
        const auto before = sim.counters();
        sim.advance (std::chrono::milliseconds (200));
        const auto after = sim.counters();

        EXPECT_EQ (after.outUnderruns, before.outUnderruns) << "two OUT transfers stay in flight";
        EXPECT_EQ (after.inIntervalsMissed, before.inIntervalsMissed) << "IN transfers are resubmitted at once";
        EXPECT_EQ (after.outPackets - before.outPackets, after.inPackets - before.inPackets)
            << "playback runs at exactly the capture rate";

        const auto out = sim.recentOutPacketLengths();
        // Also keeps the start of the loop below, size minus 150, from wrapping around below zero.
        ASSERT_GE (out.size(), 200u);
        const size_t window = c.inPattern.size();
        const uint32_t patternBytes = std::accumulate (c.inPattern.begin(), c.inPattern.end(), 0u);
        // Slides a window over the last 150 packets. The sum does not depend on where the pattern
        // begins: any ten packets in a row at 44100 must hold exactly one of 180 and total 1764.
        // With a window of one, every packet must be 192.
        for (size_t k = out.size() - 150; k + window <= out.size(); ++k)
        {
            ASSERT_TRUE (out[k] == 176 || out[k] == 180 || out[k] == 192) << out[k];
            ASSERT_EQ (std::accumulate (out.begin() + long (k), out.begin() + long (k + window), 0u), patternBytes)
                << "at packet " << k;
        }
    }
}

TEST_F (StreamingEngine, TheMonitoredMicrophoneReachesTheHeadphones)
{
    device.live.switchMonitor = 1;
    device.live.playmainvol = 50;
    device.startEngines();
    sim.advance (std::chrono::milliseconds (40));
    // Drops what was played while the streams started, so every sample checked below comes from
    // the settled state.
    headphones.clear();
    sim.advance (std::chrono::milliseconds (40));

    const auto played = headphones.samples();
    // One millisecond at 48000 holds 48 frames of two channels, so 40 of them give 3840 samples.
    ASSERT_EQ (played.size(), 40u * 96);
    for (auto s : played)
        ASSERT_EQ (s, 500);

    device.live.switchMonitor = 0;
    // Output made while the monitor was still on may be queued, so it gets time to play out before
    // the recording is cleared.
    sim.advance (std::chrono::milliseconds (40));
    headphones.clear();
    sim.advance (std::chrono::milliseconds (20));
    for (auto s : headphones.samples())
        ASSERT_EQ (s, 0);
}

TEST_F (StreamingEngine, FailedInTransfersWaitForTheWatchdogWhichRestartsThemIn22Ms)
{
    device.startEngines();
    auto& in = *device.usb.inEngine;
    sim.advance (std::chrono::milliseconds (20));
    ASSERT_EQ (in.busyTransfers(), 5u);

    // One failure for each of the five transfers, so that none is left to keep the stream going.
    sim.failNextInTransfers (5, ctl::StatusUnsuccessful);
    sim.advance (std::chrono::milliseconds (5));
    EXPECT_EQ (in.busyTransfers(), 0u);
    EXPECT_EQ (in.idleTransfers(), 5u);

    const auto completedBefore = sim.counters().inTransfersCompleted;
    // Advancing the simulated device alone does not bring the transfers back; that takes the
    // watchdog, which is run below.
    sim.advance (std::chrono::milliseconds (10));
    EXPECT_EQ (sim.counters().inTransfersCompleted, completedBefore) << "no periods while every slot is idle";

    EXPECT_EQ (watchdogMillisecondsUntil ([&in] { return in.busyTransfers() == 5; }), 22)
        << "the failed transfers wait 22 ms, then go out again";

    sim.advance (std::chrono::milliseconds (20));
    EXPECT_GT (sim.counters().inTransfersCompleted, completedBefore);
}

TEST_F (StreamingEngine, SurpriseRemovalLeavesTheEnginesRetryingUntilTheyStop)
{
    device.startEngines();
    sim.advance (std::chrono::milliseconds (20));
    sim.surpriseRemove();

    auto& in = *device.usb.inEngine;
    EXPECT_EQ (in.busyTransfers(), 0u);
    EXPECT_EQ (device.usb.outEngine->busyTransfers(), 0u);
    // The condition is never true, so the helper runs to its limit and answers -1, with the
    // retries taking place on the way.
    EXPECT_EQ (watchdogMillisecondsUntil ([] { return false; }), -1) << "each retry fails at once and waits again";
    EXPECT_EQ (in.idleTransfers(), 5u);

    // Stopping has to work with the device already gone.
    device.stopEngines();
    EXPECT_FALSE (in.isRunning());
}

TEST_F (StreamingEngine, StopReturnsOnlyWhenNoTransferIsLeftWithTheDevice)
{
    sim.startRealTime();
    device.startEngines();
    // More than twenty completions from five transfers means that they have been submitted again
    // several times, so the stop meets a stream in full flow.
    ASSERT_TRUE (test::waitUntil ([this] { return sim.counters().inTransfersCompleted > 20; }));

    device.stopEngines();
    // Both sides are asked: the device must hold nothing in either direction, and the engines must
    // count nothing as busy.
    EXPECT_EQ (sim.queuedTransfers (0x81), 0);
    EXPECT_EQ (sim.queuedTransfers (0x01), 0);
    EXPECT_EQ (device.usb.inEngine->busyTransfers(), 0u);
    EXPECT_EQ (device.usb.outEngine->busyTransfers(), 0u);
    // Back to time moved by hand before the test calls advance again.
    sim.stopRealTime();

    // And they start again.
    device.startEngines();
    sim.advance (std::chrono::milliseconds (30));
    EXPECT_EQ (device.usb.inEngine->busyTransfers(), 5u);
}

TEST_F (StreamingEngine, HeadphoneOutputQueuedAtAStopIsNeverPlayedAfterTheRestart)
{
    // What the running stream had queued for the device when it stopped (for a rate change,
    // say): both packet sets ready, carrying a value nothing else produces.
    device.live.switchMonitor = 0; // the headphones are silent from now on
    device.startEngines();
    int queued = 0;
    // Takes free sets until none is left. The simulated time has not moved since the start, so
    // both are expected to be free, which the assert after the loop confirms.
    while (auto* set = device.packetSets.takeFree())
    {
        // 768 bytes are four packets of 192, filled with 384 samples of 2 bytes.
        for (uint32_t at = 0; at < 768; at += 2)
            std::memcpy (set->data.get() + at, &staleSample, 2);
        set->byteCount = 768;
        set->packetCount = 4;
        std::fill_n (set->packetLengths.begin(), 4, 192u);
        device.packetSets.pushReady (*set);
        ++queued;
    }
    ASSERT_EQ (queued, 2);

    device.stopEngines();
    device.startEngines();
    sim.advance (std::chrono::milliseconds (50));

    const auto played = headphones.samples();
    // Without any playback the count of stale samples would be zero for the wrong reason.
    ASSERT_GT (played.size(), 0u);
    EXPECT_EQ (std::count (played.begin(), played.end(), staleSample), 0)
        << "the output queued before the stop reached the device";
}

TEST_F (StreamingEngine, SilencePacketsAreSizedLikeTheLastInPackets)
{
    // Nothing is ever pushed into these sets, so the engine has only silence to send.
    OutputPacketSets sets;
    std::atomic<int32_t> usbBuffer{4};
    OutEngine out (sim, 0x01, usbBuffer, sets);
    out.start();

    out.kick(); // nothing seen yet: full 192-byte packets
    sim.advance (std::chrono::milliseconds (8));
    out.stop();
    EXPECT_EQ (sim.recentOutPacketLengths(), std::vector<uint32_t> (8, 192));

    const uint32_t lastIn[]{176, 176, 180};
    // Noted while the engine is stopped, so the lengths must also survive the start that follows.
    out.noteInPacketLengths (lastIn);
    out.start();
    out.kick();
    sim.advance (std::chrono::milliseconds (4));
    const auto lengths = sim.recentOutPacketLengths();
    // The three noted lengths repeat in turn, so the fourth packet is 176 again. Only the last
    // four are compared, as the earlier 192-byte packets may still be in the record.
    EXPECT_EQ (std::vector<uint32_t> (lengths.end() - 4, lengths.end()), (std::vector<uint32_t>{176, 176, 180, 176}));
    out.stop();
}

TEST_F (StreamingEngine, PacketLengthsTheDeviceReportsAreClampedTo192)
{
    // At this rate an ordinary packet is 176 bytes, so the clamped 192 can be told apart from it.
    setDeviceRate (44100);
    RecordingHandler handler;
    std::atomic<int32_t> usbBuffer{2};
    InEngine in (sim, 0x81, usbBuffer, handler, clock);
    in.start();

    sim.reportNextInPacketLength (60000);
    sim.advance (std::chrono::milliseconds (2));
    EXPECT_EQ (handler.periods, 1);
    // Two packets make one period here. The reported 60000 becomes 192 and the next packet keeps
    // its 176, which gives the 368 bytes below.
    EXPECT_EQ (handler.packetLengths, (std::vector<uint32_t>{192, 176}));
    EXPECT_EQ (handler.bytes, 368u);
    in.stop();
}

TEST (OutputPacketSetsHandOff, SetsGoOutOldestFirstAndAPeriodFindingNoneFreeIsDropped)
{
    OutputPacketSets sets;
    auto* a = sets.takeFree();
    auto* b = sets.takeFree();
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);
    EXPECT_NE (a, b);
    EXPECT_EQ (sets.takeFree(), nullptr); // a third period's output is dropped
    EXPECT_EQ (sets.takeReady(), nullptr);

    // Pushed in the opposite order to the taking, which shows that the order of pushing decides
    // what goes out first.
    sets.pushReady (*b);
    sets.pushReady (*a);
    EXPECT_EQ (sets.readyCount(), 2u);
    EXPECT_EQ (sets.takeReady(), b);
    sets.release (*b);
    // The other set is still waiting as ready, so the one just released is the only one free.
    EXPECT_EQ (sets.takeFree(), b);
    sets.pushReady (*b);
    EXPECT_EQ (sets.takeReady(), a);
    EXPECT_EQ (sets.takeReady(), b);
    EXPECT_EQ (sets.takeReady(), nullptr);

    sets.release (*a);
    sets.release (*b);
    sets.pushReady (*sets.takeFree());
    // Discarding must hand the waiting set back as free. If it were lost, the second of the two
    // takes below would find nothing.
    sets.discardReady();
    EXPECT_EQ (sets.readyCount(), 0u);
    EXPECT_NE (sets.takeFree(), nullptr);
    EXPECT_NE (sets.takeFree(), nullptr);
}

// One producer (the periods) against two consumers taking at the same time, as two OUT
// completions may: every filled set arrives once, whole, and each consumer sees the periods
// in order.
TEST (OutputPacketSetsHandOff, ConcurrentConsumersGetEverySetOnceAndInOrder)
{
    OutputPacketSets sets;
    constexpr uint32_t periods = 20000;
    std::atomic<bool> producing{true};
    std::array<std::vector<uint32_t>, 2> seen;
    std::atomic<int> torn{0};

    auto consume = [&] (std::vector<uint32_t>& out)
    {
        for (;;)
        {
            // Read before the sets are drained. If it were read afterwards, a set pushed between
            // the last empty take and the end of production could be left behind by both
            // consumers.
            const bool more = producing.load();
            while (auto* set = sets.takeReady())
            {
                // The period number is written over the whole set; a set read while it is
                // being filled shows two different numbers.
                uint32_t last = 0;
                std::memcpy (&last, set->data.get() + PacketSet::dataBytes - 4, 4);
                if (set->byteCount != last || set->packetLengths[0] != last)
                    ++torn;
                // The number is noted before the release, because from then on the producer may
                // fill the set again.
                out.push_back (set->byteCount);
                sets.release (*set);
            }
            if (!more)
                return;
        }
    };
    // std::thread copies its arguments, so std::ref is needed for the consumers to fill the
    // vectors checked below.
    std::thread first (consume, std::ref (seen[0])), second (consume, std::ref (seen[1]));

    uint32_t dropped = 0;
    for (uint32_t n = 1; n <= periods; ++n)
    {
        auto* set = sets.takeFree();
        // The producer never waits for a free set; it counts the period as dropped, so the total
        // can still be checked.
        if (set == nullptr)
        {
            ++dropped;
            continue;
        }
        // The same number goes into the count, the first length and the last four bytes of the
        // data, the three places the consumers compare.
        set->byteCount = n;
        set->packetLengths[0] = n;
        std::memcpy (set->data.get() + PacketSet::dataBytes - 4, &n, 4);
        sets.pushReady (*set);
    }
    // Cleared only after the last push, so a consumer that sees it false finds every remaining set
    // in its final drain.
    producing = false;
    first.join();
    second.join();

    EXPECT_EQ (torn.load(), 0);
    // Each period was either seen by one consumer or dropped, so a set lost or delivered twice
    // would upset the sum of 20000.
    EXPECT_EQ (seen[0].size() + seen[1].size() + dropped, periods);
    // Order holds within each consumer only; how the periods are shared between the two is left
    // open.
    for (const auto& s : seen)
        EXPECT_TRUE (std::is_sorted (s.begin(), s.end()));
}

} // namespace tz
