#include "driver/core/mixing/PeriodMixer.h"

#include "driver/core/mixing/SampleKernels.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tz
{

static_assert (std::endian::native == std::endian::little,
               "USB and stream samples are little-endian, copied as they are");

namespace
{
constexpr size_t assemblyBytes = 23040;
constexpr size_t assemblyMargin = 64;
constexpr size_t pairCount = 1 + 1 + 1 + 3 + 3; // zero, microphone, playback, ASIO output, bus scratch

/** Moves `bytes` between a staging buffer and a frame: scaled samples, and a dangling odd
    byte as it is. */
void scaleBytes (uint8_t* dst, const uint8_t* src, uint32_t bytes, int32_t volume) noexcept
{
    kernels::scale (dst, src, bytes / 2, volume);
    if ((bytes & 1) != 0)
        dst[bytes - 1] = src[bytes - 1];
}

/** The pins' stream-pointer walk, shared by Pull and Push: `amount` bytes go between the
    staging bytes and the leading-edge frame (and the next frame if the first runs out).
    Returns the bytes moved. */
template <typename Move> uint32_t walkFrames (AudioPin& pin, uint32_t amount, Move&& move) noexcept
{
    PinFrameQueue::StreamPointer pointer (pin.frames());
    auto* frame = pointer.frame();
    if (frame == nullptr)
        return 0;

    if (frame->size == 0 || frame->remaining() == 0)
    {
        pointer.eject();
        frame = pointer.frame();
        if (frame == nullptr || frame->size == 0)
        {
            if (frame != nullptr)
                pointer.eject();
            return 0;
        }
    }

    const uint32_t r = frame->remaining();
    if (r >= amount)
    {
        move (*frame, 0u, amount);
        pin.addToPosition (amount);
        frame->offset += amount;
        return amount;
    }

    move (*frame, 0u, r);
    pin.addToPosition (r);
    frame->offset += r;
    pointer.eject();

    uint32_t moved = r;
    if (auto* next = pointer.frame(); next != nullptr && next->remaining() >= amount - r)
    {
        move (*next, r, amount - r);
        pin.addToPosition (amount - r);
        next->offset += amount - r;
        moved = amount;
    }
    return moved;
}
} // namespace

PeriodMixer::PeriodMixer (LiveSettings& s, RoutingMatrix& m, AsioStreamContext& a, RegisteredPins& p,
                          OutputPacketSets& o)
    : settings (s), matrix (m), asio (a), pins (p), packetSets (o),
      asioOutputBytes (std::make_unique<uint8_t[]> (bufferBytes)),
      asioInputBytes (std::make_unique<uint8_t[]> (bufferBytes)),
      pairStorage (std::make_unique<int16_t[]> (pairCount * 2 * maxFrames))
{
    int16_t* next = pairStorage.get();
    auto take = [&next]
    {
        int16_t* pair = next;
        next += 2 * maxFrames;
        return pair;
    };

    zeroPair = take();
    microphone = take();
    playback = take();
    for (auto& pair : asioOutput)
        pair = take();
    for (auto& pair : busScratch)
        pair = take();
}

void PeriodMixer::onPeriod (std::span<const uint8_t> in, std::span<const uint32_t> packetLengths) noexcept
{
    const size_t c = in.size();
    const size_t frames = c / 4;
    const size_t p = frames * 12;
    const auto stereoBytes = uint32_t (frames * 4);

    // Overflow drops the whole period: beyond the assembly limit, more frames than the mixer
    // buffers hold, or more packets than a packet set records.
    if (c + assemblyMargin > assemblyBytes || frames > maxFrames || packetLengths.size() > PacketSet::maxPackets)
        return;

    // 1. The routing matrix from the switches.
    const bool asioRunning = asio.isRunning();
    if (matrix.rebuild ({asioRunning, settings.switchMonitor.load() != 0, settings.switchProcessMusic.load() != 0},
                        routing))
        planPairs();

    // 2. Microphone.
    processMicrophone (in, frames);

    // 3. ASIO output: one period's worth, or what is queued with silence after it. Waiting for
    //    a whole period instead could wait for good: the latency limit may refuse the write
    //    that would make one up.
    asioOutputValid = asioRunning && asio.toDevice.popAtMostInPlace (p, AsioStreamContext::frameBytes,
                                                                     [this, frames] (auto first, auto second)
                                                                     { splitAsioOutput (first, second, frames); }) > 0;

    // 4. System playback from the render pin.
    playbackValid = pullPlayback (stereoBytes, settings.play12vol.load()) && settings.switchCloseMusic.load() == 0;

    // 5. ASIO-input bus, all six channels, to the program; then its event.
    if (asioRunning)
    {
        const int16_t* pair0 = mixPair (routing::asioInputBus, 0, busScratch[0], frames);
        const int16_t* pair1 = mixPair (routing::asioInputBus, 1, busScratch[1], frames);
        const int16_t* pair2 = mixPair (routing::asioInputBus, 2, busScratch[2], frames);
        asio.fromDevice.pushInPlace (p,
                                     [&] (auto first, auto second)
                                     {
                                         // Joined in place; or apart, then copied in two parts, where
                                         // the ring's end falls inside.
                                         uint8_t* out = second.empty() ? first.data() : asioInputBytes.get();
                                         kernels::joinPairs (out, pair0, pair1, pair2, frames);
                                         if (second.empty())
                                             return;
                                         std::memcpy (first.data(), asioInputBytes.get(), first.size());
                                         std::memcpy (second.data(), asioInputBytes.get() + first.size(),
                                                      second.size());
                                     });
        asio.signalEvent();
    }

    // 6. Recording bus, pair 1/2, to the capture pin at the recording volume, mixed as it is
    //    scaled into the capture frames. Pairs 3/4 and 5/6 have no pin to go to.
    const PairSources recording = settings.switchCloseLive.load() != 0
                                      ? PairSources{zeroPair, nullptr, true}
                                      : pairSources (routing::recordingBus, 0, busScratch[0], frames);
    pushRecording (recording, stereoBytes, settings.rec12vol.load(), frames);

    // 7. Headphone bus at the main volume, sides swapped on request, mixed and scaled straight
    //    into a packet set that copies the IN packet lengths (none free: this period's output
    //    is dropped).
    if (auto* set = packetSets.takeFree())
    {
        const PairSources pair = pairSources (routing::headphoneBus, 0, busScratch[0], frames);
        kernels::mixScale (set->data.get(), pair.first, pair.second, frames * 2, settings.playmainvol.load(),
                           settings.switchLrReverse.load() != 0);
        if (c > stereoBytes) // a period that is not whole frames: its last bytes are silent
            std::memset (set->data.get() + stereoBytes, 0, c - stereoBytes);

        set->byteCount = uint32_t (c);
        set->packetCount = uint32_t (packetLengths.size());
        std::copy (packetLengths.begin(), packetLengths.end(), set->packetLengths.begin());
        packetSets.pushReady (*set);
    }

    // 8. The OUT stream.
    if (outStream != nullptr)
    {
        outStream->noteInPacketLengths (packetLengths);
        outStream->kick();
    }
}

void PeriodMixer::processMicrophone (std::span<const uint8_t> in, size_t frames) noexcept
{
    if (settings.switchCloseMic.load() != 0)
    {
        std::memset (microphone, 0, frames * 4);
        return;
    }

    // Integer gain, truncating toward zero, then limited; x 2 is the +6 dB switch.
    const int64_t gain = int64_t (settings.recmainvol.load()) * (settings.switchMic6DB.load() != 0 ? 2 : 1);
    kernels::scale (reinterpret_cast<uint8_t*> (microphone), in.data(), frames * 2,
                    int32_t (std::clamp<int64_t> (gain, 0, 65535)));
}

bool PeriodMixer::pullPlayback (uint32_t amount, int32_t volume) noexcept
{
    uint32_t staged = 0;
    const int32_t gain = kernels::limitGain (volume);
    auto* staging = reinterpret_cast<uint8_t*> (playback);

    pins.withRenderPin (
        [&] (AudioPin& pin)
        {
            staged = walkFrames (pin, amount,
                                 [&] (PinFrameQueue::Frame& frame, uint32_t at, uint32_t bytes)
                                 { scaleBytes (staging + at, frame.data.data() + frame.offset, bytes, gain); });
        });

    return staged >= amount;
}

void PeriodMixer::pushRecording (const PairSources& pair, uint32_t amount, int32_t volume, size_t frames) noexcept
{
    const int32_t gain = kernels::limitGain (volume);
    const uint8_t* staging = nullptr; // the bus pair made whole, only for a frame that splits a sample

    pins.withCapturePin (
        [&] (AudioPin& pin)
        {
            walkFrames (pin, amount,
                        [&] (PinFrameQueue::Frame& frame, uint32_t at, uint32_t bytes)
                        {
                            uint8_t* out = frame.data.data() + frame.offset;
                            if ((at | bytes) % 2 == 0)
                            {
                                kernels::mixScale (out, pair.first + at / 2,
                                                   pair.second != nullptr ? pair.second + at / 2 : nullptr, bytes / 2,
                                                   gain, false);
                                return;
                            }
                            if (staging == nullptr)
                                staging = reinterpret_cast<const uint8_t*> (materialise (pair, busScratch[1], frames));
                            scaleBytes (out, staging + at, bytes, gain);
                        });
        });
}

void PeriodMixer::splitAsioOutput (std::span<const uint8_t> first, std::span<const uint8_t> second,
                                   size_t frames) noexcept
{
    const size_t taken = (first.size() + second.size()) / AsioStreamContext::frameBytes;
    if (taken < frames)
        for (auto* pair : asioOutput)
            std::memset (pair + 2 * taken, 0, (frames - taken) * 4);
    frames = taken;

    const uint8_t* data = first.data();
    if (!second.empty())
    {
        // Wrapping around the ring's end (or a write that was not whole frames): one run first.
        std::memcpy (asioOutputBytes.get(), first.data(), first.size());
        std::memcpy (asioOutputBytes.get() + first.size(), second.data(), second.size());
        data = asioOutputBytes.get();
    }
    if ((asioPairsUsed & 4) == 0)
        kernels::splitTwoPairs (asioOutput[0], asioOutput[1], data, frames);
    else
        kernels::splitPairs (asioOutput[0], asioOutput[1], asioOutput[2], data, frames);
}

const int16_t* PeriodMixer::sourcePair (int source, int m, bool playbackSounds, bool asioSounds) const noexcept
{
    switch (source)
    {
    case routing::systemPlayback:
        return playbackSounds && m == 0 ? playback : nullptr;
    case routing::asioOutput:
        return asioSounds ? asioOutput[size_t (m)] : nullptr;
    case routing::deviceInput:
        return m == 0 ? microphone : nullptr;
    default:
        return nullptr;
    }
}

const int16_t* PeriodMixer::sourcePair (int source, int m) const noexcept
{
    return sourcePair (source, m, playbackValid, asioOutputValid);
}

void PeriodMixer::planPairs() noexcept
{
    // The ASIO output pairs the routing reads at all (bit m: channels 2m and 2m + 1); the
    // others need not be taken apart.
    asioPairsUsed = 0;
    for (const auto& bus : routing.bus)
        for (const auto& channel : bus)
            for (int k = 0; k < channel.count; ++k)
                if (channel.inputs[size_t (k)].source == routing::asioOutput)
                    asioPairsUsed |= 1u << (channel.inputs[size_t (k)].channel / 2);

    for (int d = 0; d < routing::buses; ++d)
        for (int q = 0; q < 3; ++q)
        {
            auto& plan = plans[size_t (d)][size_t (q)];
            const auto& even = routing.bus[size_t (d)][size_t (2 * q)];
            const auto& odd = routing.bus[size_t (d)][size_t (2 * q + 1)];

            plan.pairwise = even.count == odd.count;
            plan.count = 0;
            for (int k = 0; plan.pairwise && k < even.count; ++k)
            {
                const auto& e = even.inputs[size_t (k)];
                const auto& o = odd.inputs[size_t (k)];
                plan.pairwise = e.source == o.source && e.channel % 2 == 0 && o.channel == e.channel + 1;
                plan.inputs[size_t (plan.count++)] = {e.source, uint8_t (e.channel / 2)};
            }

            // Which source pairs sound depends only on whether playback and ASIO output
            // arrived, so the sounding inputs are listed here for each of those four cases
            // rather than in every period.
            for (int sounding = 0; sounding < 4; ++sounding)
            {
                auto& r = resolved[size_t (sounding)][size_t (d)][size_t (q)];
                r.count = 0;
                r.firstIsLimited = true;
                for (int k = 0; plan.pairwise && k < plan.count; ++k)
                {
                    const auto& in = plan.inputs[size_t (k)];
                    if (const int16_t* pair = sourcePair (in.source, in.pair, (sounding & 1) != 0, (sounding & 2) != 0))
                    {
                        if (r.count == 0)
                            r.firstIsLimited = in.source != routing::asioOutput; // limited when it was made
                        r.pairs[size_t (r.count++)] = pair;
                    }
                }
            }
        }
}

PeriodMixer::PairSources PeriodMixer::summedPair (int bus, int q, int16_t* scratch, size_t frames) const noexcept
{
    if (!plans[size_t (bus)][size_t (q)].pairwise)
        return {mixChannels (bus, q, scratch, frames), nullptr, true};

    const auto& r = resolved[soundingIndex()][size_t (bus)][size_t (q)];
    kernels::addTwo (scratch, r.pairs[0], r.pairs[1], frames * 2);
    for (int k = 2; k < r.count; ++k)
        kernels::accumulate (scratch, r.pairs[size_t (k)], frames * 2);
    return {scratch, nullptr, true};
}

const int16_t* PeriodMixer::sumOrLimit (const PairSources& pair, int16_t* scratch, size_t frames) noexcept
{
    if (pair.second != nullptr)
        kernels::addTwo (scratch, pair.first, pair.second, frames * 2);
    else
        kernels::limit (scratch, pair.first, frames * 2);
    return scratch;
}

const int16_t* PeriodMixer::mixChannels (int bus, int q, int16_t* scratch, size_t frames) const noexcept
{
    for (int e = 0; e < 2; ++e)
    {
        const auto& channel = routing.bus[size_t (bus)][size_t (2 * q + e)];
        for (size_t f = 0; f < frames; ++f)
        {
            int32_t sum = 0;
            for (int k = 0; k < channel.count; ++k)
            {
                const auto& in = channel.inputs[size_t (k)];
                if (const int16_t* pair = sourcePair (in.source, in.channel / 2))
                {
                    sum += pair[2 * f + size_t (in.channel % 2)];
                    sum = sum > 32767 ? 32767 : (sum < -32767 ? -32767 : sum);
                }
            }
            scratch[2 * f + size_t (e)] = int16_t (sum);
        }
    }
    return scratch;
}

} // namespace tz
