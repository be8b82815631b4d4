// The buffer side of one step: queuing what the driver sends, running whole ASIO buffers,
// de-interleaving and interleaving the six channels, and dropping what does not fit.
#include "device/asio/AsioStreamBuffers.h"
#include "tests/support/AllocationWatch.h"

#include <gtest/gtest.h>

#include <memory>

#include <vector>

using namespace zel;

namespace
{
constexpr int frameBytes = AsioStreamBuffers::bytesPerFrame;

// Frames whose every sample says where it came from: frame k (counted from `firstFrame`),
// channel c holds 100 * k + c, which also exercises the high byte.
std::vector<uint8_t> numberedFrames (int numFrames, int firstFrame = 0)
{
    std::vector<uint8_t> bytes (size_t (numFrames) * frameBytes);

    for (int k = 0; k < numFrames; ++k)
        for (int c = 0; c < 6; ++c)
        {
            const auto value = static_cast<uint16_t> (100 * (firstFrame + k) + c);
            bytes[size_t (k) * frameBytes + size_t (c) * 2] = uint8_t (value & 0xff);
            bytes[size_t (k) * frameBytes + size_t (c) * 2 + 1] = uint8_t (value >> 8);
        }

    return bytes;
}

int16_t sampleAt (const uint8_t* block, int k)
{
    return static_cast<int16_t> (block[2 * k] | (block[2 * k + 1] << 8));
}

// Records every switch and plays the host: each output channel c gets input channel 5 - c
// negated, so both the channel order and the sample values show in what comes out.
struct ReversingHost final : AsioStreamBuffers::BufferSwitchTarget
{
    explicit ReversingHost (AsioStreamBuffers& b) : buffers (b) {}

    void switchBuffers (int index) noexcept override
    {
        indices[switches++ % 64] = index;
        firstInputSample[index] = sampleAt (buffers.getInputBuffer (index, 0), 0);

        for (int c = 0; c < 6; ++c)
        {
            const auto* in = buffers.getInputBuffer (index, 5 - c);
            auto* out = buffers.getOutputBuffer (index, c);

            for (int k = 0; k < buffers.getBufferSize(); ++k)
            {
                const auto value = static_cast<uint16_t> (-sampleAt (in, k));
                out[2 * k] = uint8_t (value & 0xff);
                out[2 * k + 1] = uint8_t (value >> 8);
            }
        }
    }

    AsioStreamBuffers& buffers;
    int switches = 0;
    int indices[64] = {};
    int16_t firstInputSample[2] = {};
};

struct StreamBuffers : ::testing::Test
{
    void SetUp() override { ASSERT_TRUE (buffers.setBufferSize (bufferFrames)); }

    static constexpr int bufferFrames = 128;
    AsioStreamBuffers buffers;
    ReversingHost host{buffers};
};
} // namespace

TEST_F (StreamBuffers, HostSeesTheDefaultSizeUntilTheStreamSetsOne)
{
    AsioStreamBuffers fresh;
    EXPECT_EQ (fresh.getBufferSize(), 32);
    EXPECT_FALSE (fresh.setBufferSize (0));
    EXPECT_FALSE (fresh.setBufferSize (AsioStreamBuffers::maxBufferFrames + 1));
    EXPECT_EQ (fresh.getBufferSize(), 32);
    EXPECT_TRUE (fresh.setBufferSize (512));
}

TEST_F (StreamBuffers, ChannelBuffersStartSilent)
{
    for (int half = 0; half < 2; ++half)
        for (int c = 0; c < 6; ++c)
            for (size_t i = 0; i < AsioStreamBuffers::channelBlockBytes; ++i)
                ASSERT_EQ (buffers.getInputBuffer (half, c)[i] | buffers.getOutputBuffer (half, c)[i], 0);
}

TEST_F (StreamBuffers, OneAndAHalfBuffersRunOneSwitchAndKeepTheRest)
{
    const auto frames = numberedFrames (bufferFrames * 3 / 2);
    ASSERT_TRUE (buffers.appendInput (frames));

    EXPECT_EQ (buffers.runBuffers (host), 1);
    EXPECT_EQ (buffers.getInputFill(), size_t (bufferFrames / 2) * frameBytes);
    EXPECT_EQ (buffers.getOutput().size(), size_t (bufferFrames) * frameBytes);

    // The kept half buffer leads the next one, in the other half of the double buffers.
    ASSERT_TRUE (buffers.appendInput (numberedFrames (bufferFrames / 2, bufferFrames * 3 / 2)));
    EXPECT_EQ (buffers.runBuffers (host), 1);
    EXPECT_EQ (buffers.getInputFill(), 0u);
    EXPECT_EQ (host.indices[0], 0);
    EXPECT_EQ (host.indices[1], 1);
    EXPECT_EQ (host.firstInputSample[1], 100 * bufferFrames);
}

TEST_F (StreamBuffers, NothingQueuedRunsNoSwitchAndProducesNothing)
{
    EXPECT_FALSE (buffers.appendInput ({}));
    EXPECT_EQ (buffers.runBuffers (host), 0);
    EXPECT_TRUE (buffers.getOutput().empty());
    EXPECT_EQ (host.switches, 0);
}

TEST_F (StreamBuffers, EveryChannelAndSampleLandsInItsPlaceBothWays)
{
    const auto frames = numberedFrames (bufferFrames * 2);
    ASSERT_TRUE (buffers.appendInput (frames));
    ASSERT_EQ (buffers.runBuffers (host), 2);

    // Input: sample c of frame k sits at position k of channel c's buffer.
    for (int half = 0; half < 2; ++half)
        for (int c = 0; c < 6; ++c)
            for (int k = 0; k < bufferFrames; ++k)
                ASSERT_EQ (sampleAt (buffers.getInputBuffer (half, c), k), 100 * (half * bufferFrames + k) + c);

    // Output: the host's buffers interleaved back, buffer after buffer.
    const auto out = buffers.getOutput();
    ASSERT_EQ (out.size(), frames.size());

    for (int k = 0; k < bufferFrames * 2; ++k)
        for (int c = 0; c < 6; ++c)
            ASSERT_EQ (sampleAt (out.data() + size_t (k) * frameBytes, c), -(100 * k + (5 - c)));
}

TEST_F (StreamBuffers, ReadsThatDoNotFitTheRingAreDroppedWhole)
{
    const auto block = numberedFrames (1000);
    const auto fits = AsioStreamBuffers::inputRingCapacity / block.size();

    for (size_t i = 0; i < fits; ++i)
        ASSERT_TRUE (buffers.appendInput (block));

    const auto fill = buffers.getInputFill();
    EXPECT_FALSE (buffers.appendInput (block));
    EXPECT_EQ (buffers.getInputFill(), fill);

    buffers.clearInput();
    EXPECT_EQ (buffers.getInputFill(), 0u);
}

TEST_F (StreamBuffers, BuffersBeyondOneWriteAreDroppedButStillSwitched)
{
    // A full ring holds more buffers than one write can carry.
    while (buffers.appendInput (numberedFrames (bufferFrames)))
    {
    }

    const auto queuedBuffers = int (buffers.getInputFill() / (size_t (bufferFrames) * frameBytes));
    EXPECT_EQ (buffers.runBuffers (host), queuedBuffers);
    EXPECT_LE (buffers.getOutput().size(), AsioStreamBuffers::outputCapacity);
    EXPECT_EQ (buffers.getOutput().size() % (size_t (bufferFrames) * frameBytes), 0u);
    EXPECT_LT (buffers.getOutput().size(), size_t (queuedBuffers) * bufferFrames * frameBytes);
}

TEST_F (StreamBuffers, StepsAllocateNothing)
{
    ASSERT_TRUE (buffers.setBufferSize (32));
    const auto frames = numberedFrames (100); // a period that is no whole number of buffers

    zeltest::watchAllocationsOnThisThread (true);

    // The counter sees an allocation when there is one.
    const auto probeStart = zeltest::watchedAllocations();
    auto probe = std::make_unique<int> (1);
    EXPECT_EQ (zeltest::watchedAllocations() - probeStart, 1);

    const auto before = zeltest::watchedAllocations();

    for (int step = 0; step < 1000; ++step)
    {
        buffers.appendInput (frames);
        buffers.runBuffers (host);
        buffers.clearOutput();
    }

    zeltest::watchAllocationsOnThisThread (false);
    EXPECT_EQ (zeltest::watchedAllocations() - before, 0);
    EXPECT_GT (host.switches, 3000);
}

TEST_F (StreamBuffers, ABufferTheHostLeavesUnwrittenGoesOutAsSilenceNotAsOldAudio)
{
    // Two buffers the host fills, then two it does not touch (a host still starting, or one
    // whose callback is gone): those must not replay what the halves held before.
    ASSERT_TRUE (buffers.appendInput (numberedFrames (bufferFrames * 2, 1)));
    ASSERT_EQ (buffers.runBuffers (host), 2);

    struct SilentHost final : AsioStreamBuffers::BufferSwitchTarget
    {
        void switchBuffers (int) noexcept override {}
    } silentHost;

    ASSERT_TRUE (buffers.appendInput (numberedFrames (bufferFrames * 2, 1)));
    ASSERT_EQ (buffers.runBuffers (silentHost), 2);

    const auto out = buffers.getOutput();
    ASSERT_EQ (out.size(), size_t (bufferFrames * 2 * frameBytes));
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ (out[i], 0) << "byte " << i;
}
