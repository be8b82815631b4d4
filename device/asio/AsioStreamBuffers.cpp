#include "AsioStreamBuffers.h"

#include <cstring>

namespace zel
{

AsioStreamBuffers::AsioStreamBuffers()
    : inputRing (inputRingCapacity), output (outputCapacity), inputBlocks (2 * numChannels * channelBlockBytes, 0),
      outputBlocks (2 * numChannels * channelBlockBytes, 0)
{
}

bool AsioStreamBuffers::setBufferSize (int frames) noexcept
{
    if (!isValidBufferSize (frames))
        return false;

    bufferFrames = frames;
    return true;
}

bool AsioStreamBuffers::appendInput (std::span<const uint8_t> bytes) noexcept
{
    if (bytes.empty() || bytes.size() > inputRingCapacity - inputFill)
        return false;

    std::memcpy (inputRing.data() + inputFill, bytes.data(), bytes.size());
    inputFill += bytes.size();
    return true;
}

int AsioStreamBuffers::runBuffers (BufferSwitchTarget& target) noexcept
{
    clearOutput();

    const auto bufferBytes = getBufferBytes();
    size_t consumed = 0;
    int buffersRun = 0;

    while (inputFill - consumed >= bufferBytes)
    {
        deinterleave (inputRing.data() + consumed, index);
        consumed += bufferBytes;

        // What the host leaves unwritten (while it starts, or once its callback is gone) goes
        // out as silence, never as the audio this half held the last time round.
        clearOutputHalf (index);
        target.switchBuffers (index);

        if (outputCapacity - outputFill >= bufferBytes)
        {
            interleave (index, output.data() + outputFill);
            outputFill += bufferBytes;
        }

        index = 1 - index;
        ++buffersRun;
    }

    // Less than one buffer stays queued, moved to the front for the next wake-up.
    if (consumed > 0)
    {
        std::memmove (inputRing.data(), inputRing.data() + consumed, inputFill - consumed);
        inputFill -= consumed;
    }

    return buffersRun;
}

void AsioStreamBuffers::clearOutputHalf (int half) noexcept
{
    for (int c = 0; c < numChannels; ++c)
        std::memset (getOutputBuffer (half, c), 0, size_t (bufferFrames) * bytesPerSample);
}

void AsioStreamBuffers::deinterleave (const uint8_t* frames, int half) noexcept
{
    // Samples are little-endian on the wire and in the host's 16-bit LSB buffers alike, so
    // each sample moves as its two bytes.
    for (int c = 0; c < numChannels; ++c)
    {
        auto* dest = block (inputBlocks, half, c);
        const auto* src = frames + c * bytesPerSample;

        for (int k = 0; k < bufferFrames; ++k)
        {
            dest[2 * k] = src[0];
            dest[2 * k + 1] = src[1];
            src += bytesPerFrame;
        }
    }
}

void AsioStreamBuffers::interleave (int half, uint8_t* frames) noexcept
{
    for (int c = 0; c < numChannels; ++c)
    {
        const auto* src = block (outputBlocks, half, c);
        auto* dest = frames + c * bytesPerSample;

        for (int k = 0; k < bufferFrames; ++k)
        {
            dest[0] = src[2 * k];
            dest[1] = src[2 * k + 1];
            dest += bytesPerFrame;
        }
    }
}

} // namespace zel
