/*
 * Checks which output writes an ASIO stream accepts and how the stream opens and closes. A write
 * is held against a byte limit that depends on the sample rate, the USB buffer and the write's own
 * size; it is then queued whole or refused whole and counted. A stream goes through claimToken,
 * markOpen, start and close, in that order.
 */
#include "driver/core/mixing/AsioStreamContext.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

namespace tz
{

TEST (AsioStreamContext, TheLatencyLimitFollowsTheKTable)
{
    struct Row
    {
        int32_t usbBuffer;
        size_t limitAt48k;
    };
    // The limits are 6 x 48000 x K / 1000 with K = 8, 10, 14 and on in steps of 4 up to 34. N = 4
    // has K = 18, so 288 x 18 = 5184 bytes, or 9 ms of 12-byte frames.
    const Row rows[]{{1, 2304}, {2, 2880}, {3, 4032}, {4, 5184}, {5, 6336}, {6, 7488}, {7, 8640}, {8, 9792}};

    AsioStreamContext asio;
    asio.rate = 48000;
    asio.bufferFrames = 32;
    for (const auto& row : rows)
    {
        asio.usbBuffer = row.usbBuffer;
        EXPECT_EQ (asio.latencyLimitBytes (12), row.limitAt48k) << "N = " << row.usbBuffer;
    }

    asio.rate = 44100;
    asio.usbBuffer = 1;
    EXPECT_EQ (asio.latencyLimitBytes (12), 2116u) << "6 x 44100 x 8 / 1000, integer division";
}

TEST (AsioStreamContext, AWriteAlwaysFitsOnTopOfLessThanOnePeriod)
{
    struct Row
    {
        int32_t rate, usbBuffer;
        size_t write, limit;
    };
    // The limit is the larger of the table value and the write plus one period of N x 576 bytes.
    // At N = 1 a write of 3072 gives 3648, which beats 2304; a write of 1536 gives only 2112, so
    // 2304 stands.
    const Row rows[]{
        {44100, 1, 6144, 6144 + 576},                          // 2116 would refuse every 512-frame write
        {48000, 5, 6144, 6144 + 2880},                         // 6336 would refuse it on top of anything but 192 bytes
        {48000, 1, 3072, 3072 + 576},  {48000, 1, 1536, 2304}, // the write and a period fit the table: its value stays
        {96000, 8, 6144, 19584},
    };

    for (const auto& row : rows)
    {
        AsioStreamContext asio;
        asio.rate = row.rate;
        asio.usbBuffer = row.usbBuffer;
        EXPECT_EQ (asio.latencyLimitBytes (row.write), row.limit) << row.rate << " Hz, N = " << row.usbBuffer;

        // A whole period still queued (the mixer has not taken it yet): the write is taken.
        const size_t period = size_t (row.usbBuffer) * 48 * 12;
        ASSERT_TRUE (asio.toDevice.push (std::vector<uint8_t> (std::min (period, row.limit - row.write))));
        EXPECT_TRUE (asio.writeWithLatencyLimit (std::vector<uint8_t> (row.write)));
        EXPECT_EQ (asio.droppedWrites(), 0u);
    }
}

TEST (AsioStreamContext, AWriteThatWouldPassTheLimitIsDroppedWhole)
{
    AsioStreamContext asio;
    asio.rate = 48000;
    asio.usbBuffer = 4;
    asio.bufferFrames = 32;

    EXPECT_TRUE (asio.writeWithLatencyLimit (std::vector<uint8_t> (5000)));
    // 5000 + 192 = 5192 bytes would pass the 5184 that N = 4 allows a write this small.
    EXPECT_FALSE (asio.writeWithLatencyLimit (std::vector<uint8_t> (192)));
    EXPECT_EQ (asio.toDevice.fill(), 5000u) << "nothing of the dropped write was kept";
    EXPECT_EQ (asio.droppedWrites(), 1u);
    EXPECT_TRUE (asio.writeWithLatencyLimit (std::vector<uint8_t> (184))) << "exactly up to 5184 bytes";

    // A smaller USB buffer lowers the limit at once: writes wait until the fill drops below it.
    asio.usbBuffer = 3;
    EXPECT_FALSE (asio.writeWithLatencyLimit (std::vector<uint8_t> (12)));
    std::vector<uint8_t> out (1200);
    // 5184 - 1200 leaves 3984 bytes, so 12 more stay within the 4032 allowed at N = 3.
    ASSERT_TRUE (asio.toDevice.pop (out));
    EXPECT_TRUE (asio.writeWithLatencyLimit (std::vector<uint8_t> (12)));
}

TEST (AsioStreamContext, CloseForgetsTheStreamAndSignalsItsEventOnce)
{
    // Counts into a variable outside the object, so the count can still be read once the stream
    // has let the event go.
    struct CountingEvent : EventReference
    {
        explicit CountingEvent (int& n) : sets (n) {}
        void set() noexcept override { ++sets; }
        int& sets;
    };

    int sets = 0;
    AsioStreamContext asio;
    ASSERT_TRUE (asio.claimToken (77));
    EXPECT_FALSE (asio.claimToken (78)) << "one stream at a time";
    asio.markOpen (std::make_unique<CountingEvent> (sets));
    asio.start();
    EXPECT_TRUE (asio.isRunning());
    EXPECT_TRUE (asio.takeStartPending());
    EXPECT_FALSE (asio.takeStartPending());

    asio.close();
    EXPECT_EQ (sets, 1);
    EXPECT_EQ (asio.currentToken(), 0);
    EXPECT_FALSE (asio.isOpen());
    EXPECT_FALSE (asio.isRunning());

    asio.close();
    asio.signalEvent();
    EXPECT_EQ (sets, 1) << "the event was released with the stream";
}

} // namespace tz
