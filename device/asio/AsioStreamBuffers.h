// The buffer side of the ASIO stream: the ring of frames received from the driver, the host's
// double buffers (six 16-bit channels each way), and the frames produced for the driver.
// Everything is allocated in the constructor; nothing here allocates afterwards, so the buffer
// thread can run it once per wake-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zel
{

class AsioStreamBuffers
{
public:
    static constexpr int numChannels = 6;
    static constexpr int bytesPerSample = 2;
    static constexpr int bytesPerFrame = numChannels * bytesPerSample;

    /** One channel's half of a double buffer: 3840 samples, more than the largest buffer. */
    static constexpr int maxBufferFrames = 3840;
    static constexpr size_t channelBlockBytes = size_t (maxBufferFrames) * bytesPerSample;

    static constexpr size_t inputRingCapacity = 92160;

    /** Produced frames go to the driver in one write whose payload is at most this many bytes
        (a 46080-byte request less its 12-byte header, rounded down to whole frames). */
    static constexpr size_t outputCapacity = (46080 - 12) / bytesPerFrame * bytesPerFrame;

    static constexpr int defaultBufferFrames = 32;

    /** Called once per ASIO buffer, after the inputs of half `index` are filled and before
        its outputs are read. */
    class BufferSwitchTarget
    {
    public:
        virtual ~BufferSwitchTarget() = default;
        virtual void switchBuffers (int index) noexcept = 0;
    };

    AsioStreamBuffers();

    AsioStreamBuffers (const AsioStreamBuffers&) = delete;
    AsioStreamBuffers& operator= (const AsioStreamBuffers&) = delete;

    static bool isValidBufferSize (int frames) noexcept { return frames >= 1 && frames <= maxBufferFrames; }

    /** Sets the frames per ASIO buffer; sizes outside 1..maxBufferFrames are refused. */
    bool setBufferSize (int frames) noexcept;
    int getBufferSize() const noexcept { return bufferFrames; }
    size_t getBufferBytes() const noexcept { return size_t (bufferFrames) * bytesPerFrame; }

    /** Which half of the double buffers the next buffer uses. */
    int getIndex() const noexcept { return index; }
    void resetIndex() noexcept { index = 0; }

    /** Appends frames received from the driver when all of them fit; otherwise drops them all
        and returns false. */
    bool appendInput (std::span<const uint8_t> bytes) noexcept;
    void clearInput() noexcept { inputFill = 0; }
    size_t getInputFill() const noexcept { return inputFill; }

    /** Empties the produced frames, then runs every whole buffer the input ring holds: the
        oldest buffer is de-interleaved into the inputs of the current half, the target is
        told, the outputs of that half are interleaved behind the produced frames (or dropped
        when they no longer fit) and the half flips. Returns the number of buffers run. */
    int runBuffers (BufferSwitchTarget& target) noexcept;

    std::span<const uint8_t> getOutput() const noexcept { return {output.data(), outputFill}; }
    void clearOutput() noexcept { outputFill = 0; }

    /** The host's channel buffers, zero-filled at construction and alive as long as this. */
    uint8_t* getInputBuffer (int half, int channel) noexcept { return block (inputBlocks, half, channel); }
    uint8_t* getOutputBuffer (int half, int channel) noexcept { return block (outputBlocks, half, channel); }

private:
    static uint8_t* block (std::vector<uint8_t>& blocks, int half, int channel) noexcept
    {
        return blocks.data() + (size_t (half) * numChannels + size_t (channel)) * channelBlockBytes;
    }

    void clearOutputHalf (int half) noexcept;
    void deinterleave (const uint8_t* frames, int half) noexcept;
    void interleave (int half, uint8_t* frames) noexcept;

    std::vector<uint8_t> inputRing;
    size_t inputFill = 0;
    std::vector<uint8_t> output;
    size_t outputFill = 0;
    std::vector<uint8_t> inputBlocks, outputBlocks; // [half][channel] blocks of channelBlockBytes
    int bufferFrames = defaultBufferFrames;
    int index = 0;
};

} // namespace zel
