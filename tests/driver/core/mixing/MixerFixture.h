// A device context with its pins attached, for driving single periods by hand: stereo input
// built from sample pairs, ASIO output queued as six-channel frames, and the three buses
// read back from where they land (capture pin, device-to-program ring, packet set).
#pragma once

#include "driver/core/DeviceContext.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace tz::test
{

inline std::vector<uint8_t> toBytes (const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> bytes (samples.size() * 2);
    std::memcpy (bytes.data(), samples.data(), bytes.size());
    return bytes;
}

inline std::vector<int16_t> toSamples (std::span<const uint8_t> bytes)
{
    std::vector<int16_t> samples (bytes.size() / 2);
    std::memcpy (samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

/** `frames` frames of the same stereo pair. */
inline std::vector<int16_t> stereo (size_t frames, int16_t left, int16_t right)
{
    std::vector<int16_t> s;
    for (size_t f = 0; f < frames; ++f)
        s.insert (s.end(), {left, right});
    return s;
}

/** What one 48-frame period (one 192-byte packet) of constant sources gives: the first frame
    of each bus as it arrives at its destination. */
struct OnePeriod
{
    std::vector<int16_t> recording;  // at the capture pin
    std::vector<int16_t> asioInput;  // in the device-to-program ring; empty if none
    std::vector<int16_t> headphones; // in the packet set
};

struct ConstantSources
{
    int16_t micLeft = 11, micRight = 12;
    int16_t playLeft = 21, playRight = 22;
    std::array<int16_t, 6> asioOutput{31, 32, 33, 34, 35, 36};
    bool asioRunning = false;
};

template <typename Configure> OnePeriod mixOnePeriod (const ConstantSources& sources, Configure&& configure)
{
    DeviceContext d;
    AudioPin render (AudioPin::renderPinId, d.pins, 2, 3840), capture (AudioPin::capturePinId, d.pins, 2, 3840);
    for (auto* pin : {&render, &capture})
    {
        pin->setDeviceState (KsState::acquire);
        pin->setDeviceState (KsState::run);
        auto* frame = pin->frames().takeEmpty();
        const int16_t pair[2]{sources.playLeft, sources.playRight};
        for (uint32_t at = 0; at < 3840; at += 4)
            std::memcpy (frame->data.data() + at, pair, 4);
        pin->frames().submit (*frame, 3840);
    }
    if (sources.asioRunning)
    {
        d.asioStream.claimToken (1);
        d.asioStream.markOpen (nullptr);
        d.asioStream.start();
        std::vector<int16_t> frames;
        for (int f = 0; f < 48; ++f)
            frames.insert (frames.end(), sources.asioOutput.begin(), sources.asioOutput.end());
        d.asioStream.toDevice.push (toBytes (frames));
    }
    configure (d.live);

    const auto in = toBytes (stereo (48, sources.micLeft, sources.micRight));
    const uint32_t lengths[]{192};
    d.mixer.onPeriod (in, lengths);

    OnePeriod result;
    {
        PinFrameQueue::StreamPointer pointer (capture.frames());
        result.recording = toSamples ({pointer.frame()->data.data(), 4});
    }
    std::vector<uint8_t> fromDevice (d.asioStream.fromDevice.fill());
    d.asioStream.fromDevice.pop (fromDevice);
    if (fromDevice.size() >= 12)
        result.asioInput = toSamples ({fromDevice.data(), 12});
    if (auto* set = d.packetSets.takeReady())
        result.headphones = toSamples ({set->data.get(), 4});
    return result;
}

/** A device with both pins running, and the means to feed a period and read what it made. */
struct MixerRig
{
    static constexpr uint32_t pinFrameBytes = 3840; // 20 ms at 48 kHz

    MixerRig()
    {
        render.setDeviceState (KsState::acquire);
        render.setDeviceState (KsState::run);
        capture.setDeviceState (KsState::acquire);
        capture.setDeviceState (KsState::run);
    }

    void openAsio()
    {
        ASSERT_TRUE (device.asioStream.claimToken (1234));
        device.asioStream.markOpen (nullptr);
        device.asioStream.start();
    }

    /** Queues `size` bytes of playback made of `samples` repeated. */
    void queuePlayback (const std::vector<int16_t>& samples, uint32_t size)
    {
        auto* frame = render.frames().takeEmpty();
        ASSERT_NE (frame, nullptr);
        for (uint32_t at = 0; at + 1 < size; at += 2)
        {
            const auto v = samples[(at / 2) % samples.size()];
            std::memcpy (frame->data.data() + at, &v, 2);
        }
        render.frames().submit (*frame, size);
    }

    void offerCaptureRoom (uint32_t size)
    {
        auto* frame = capture.frames().takeEmpty();
        ASSERT_NE (frame, nullptr);
        std::memset (frame->data.data(), 0x55, frame->data.size());
        capture.frames().submit (*frame, size);
    }

    void queueAsioOutput (size_t frames, const std::array<int16_t, 6>& channels)
    {
        std::vector<int16_t> samples;
        for (size_t f = 0; f < frames; ++f)
            samples.insert (samples.end(), channels.begin(), channels.end());
        ASSERT_TRUE (device.asioStream.toDevice.push (toBytes (samples)));
    }

    /** One period of `packets` packets of `packetBytes` bytes each, every frame (left, right). */
    void runPeriod (int16_t left, int16_t right, int packets = 4, uint32_t packetBytes = 192)
    {
        const auto bytes = toBytes (stereo (size_t (packets) * packetBytes / 4, left, right));
        std::vector<uint32_t> lengths (size_t (packets), packetBytes);
        device.mixer.onPeriod (bytes, lengths);
    }

    /** The first `frames` frames the period pushed to the capture pin. */
    std::vector<int16_t> captured (size_t frames)
    {
        PinFrameQueue::StreamPointer pointer (capture.frames());
        auto* frame = pointer.frame();
        if (frame == nullptr)
            return {};
        return toSamples ({frame->data.data(), frames * 4});
    }

    /** Everything waiting for the program, as six-channel samples. */
    std::vector<int16_t> asioInput()
    {
        std::vector<uint8_t> bytes (device.asioStream.fromDevice.fill());
        device.asioStream.fromDevice.pop (bytes);
        return toSamples (bytes);
    }

    /** The oldest ready packet set's headphone samples (and the set goes back). */
    std::vector<int16_t> headphones (std::vector<uint32_t>* lengths = nullptr)
    {
        auto* set = device.packetSets.takeReady();
        if (set == nullptr)
            return {};
        if (lengths != nullptr)
            lengths->assign (set->packetLengths.begin(), set->packetLengths.begin() + set->packetCount);
        auto samples = toSamples ({set->data.get(), set->byteCount});
        device.packetSets.release (*set);
        return samples;
    }

    DeviceContext device;
    AudioPin render{AudioPin::renderPinId, device.pins, 4, pinFrameBytes};
    AudioPin capture{AudioPin::capturePinId, device.pins, 4, pinFrameBytes};
};

class MixerFixture : public ::testing::Test, public MixerRig
{
};

} // namespace tz::test
