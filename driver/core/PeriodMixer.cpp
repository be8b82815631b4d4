/*
 * Mixes one USB period per call to onPeriod, from three sources into three buses. The microphone,
 * the ASIO output and the playback are first staged in buffers of their own, and two flags record
 * whether the last two arrived. mixChannel then builds each bus one channel at a time, through the
 * strided views that gatherSources makes of those buffers, so staging has to come before the
 * buses. walkFrames moves bytes to and from the pins.
 */
#include "driver/core/PeriodMixer.h"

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

// The range is symmetric, so -32768 becomes -32767. The 64-bit argument lets a sample be
// multiplied by any 32-bit volume before the limit without overflow.
inline int16_t saturate (int64_t v) noexcept
{
    return int16_t (v > 32767 ? 32767 : (v < -32767 ? -32767 : v));
}

inline int16_t loadSample (const uint8_t* p) noexcept
{
    int16_t v;
    std::memcpy (&v, p, 2);
    return v;
}

inline void storeSample (uint8_t* p, int16_t v) noexcept
{
    std::memcpy (p, &v, 2);
}

/** Copies `bytes` samples scaled by volume / 100, saturating; a dangling odd byte is
    copied as it is. */
void scaleBytes (uint8_t* dst, const uint8_t* src, uint32_t bytes, int32_t volume) noexcept
{
    const uint32_t samples = bytes / 2;
    for (uint32_t k = 0; k < samples; ++k)
        storeSample (dst + 2 * k, saturate (int64_t (loadSample (src + 2 * k)) * volume / 100));
    if ((bytes & 1) != 0)
        dst[bytes - 1] = src[bytes - 1];
}

/** One side of the pins' stream-pointer walk, shared by Pull and Push: `amount` bytes go
    between the staging bytes and the leading-edge frame (and the next frame if the first
    runs out). Returns the bytes moved. */
template <typename Move> uint32_t walkFrames (AudioPin& pin, uint32_t amount, Move&& move) noexcept
{
    PinFrameQueue::StreamPointer pointer (pin.frames());
    auto* frame = pointer.frame();
    if (frame == nullptr)
        return 0;

    // A frame used up by an earlier walk can still be at the leading edge here, since the full-fit
    // branch below does not eject it. It is ejected now and the following one tried; if that has
    // size 0 it goes too, and the walk moves nothing.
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
        // move runs before the offset advances, because the callbacks address the bytes at
        // frame.offset.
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
    // The next frame is used only if it can take all of the rest. With amount 192 and 100 bytes
    // left in the first frame, a next frame with 92 or more completes the walk; with 80 it stays
    // untouched and 100 is returned.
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
      deviceInput (std::make_unique<int16_t[]> (maxFrames * 2)), playback (std::make_unique<int16_t[]> (maxFrames * 2)),
      asioOutput (std::make_unique<int16_t[]> (maxFrames * 6)), asioInput (std::make_unique<int16_t[]> (maxFrames * 6)),
      recording (std::make_unique<int16_t[]> (maxFrames * 2)), headphones (std::make_unique<int16_t[]> (maxFrames * 2))
{
}

void PeriodMixer::onPeriod (std::span<const uint8_t> in, std::span<const uint32_t> packetLengths) noexcept
{
    const size_t c = in.size();
    const size_t frames = c / 4;
    const size_t p = frames * 12;

    // Overflow drops the whole period: beyond the assembly limit, more frames than the mixer
    // buffers hold, or more packets than a packet set records.
    if (c + assemblyMargin > assemblyBytes || frames > maxFrames || packetLengths.size() > PacketSet::maxPackets)
        return;

    // Read once, so that the routing, the pop and the push below agree on it even if the stream
    // stops during the period.
    const bool asioRunning = asio.isRunning();
    matrix.rebuild ({asioRunning, settings.switchMonitor.load() != 0, settings.switchProcessMusic.load() != 0},
                    routing);

    processMicrophone (in);

    asioOutputValid = asioRunning && asio.toDevice.pop ({reinterpret_cast<uint8_t*> (asioOutput.get()), p});

    const auto stereoBytes = uint32_t (frames * 4);
    // pullPlayback comes first in the condition, so the render pin is still read and its position
    // still advances while switchCloseMusic mutes the result.
    playbackValid = pullPlayback (stereoBytes, settings.play12vol.load()) && settings.switchCloseMusic.load() == 0;

    // ASIO-input bus: all six channels, to the program.
    if (asioRunning)
    {
        for (int ch = 0; ch < 6; ++ch)
            mixChannel (routing::asioInputBus, ch, asioInput.get() + ch, 6, frames);

        asio.fromDevice.push ({reinterpret_cast<const uint8_t*> (asioInput.get()), p});
        // Signalled after the push, so that a program woken by the event can find this period's
        // frames already queued.
        asio.signalEvent();
    }

    // Recording bus, pair 1/2, to the capture pin. Pairs 3/4 and 5/6 have no pin to go to.
    if (settings.switchCloseLive.load() != 0)
        std::memset (recording.get(), 0, stereoBytes);
    else
        for (int ch = 0; ch < 2; ++ch)
            mixChannel (routing::recordingBus, ch, recording.get() + ch, 2, frames);
    // Also runs when the bus was zeroed, so the capture pin receives silence rather than no data.
    pushRecording (stereoBytes, settings.rec12vol.load());

    // Headphone bus, with the main volume and the left/right swap, into a packet set.
    if (auto* set = packetSets.takeFree())
    {
        for (int ch = 0; ch < 2; ++ch)
            mixChannel (routing::headphoneBus, ch, headphones.get() + ch, 2, frames);

        // 64 bits wide, so the products below cannot overflow: a bus sample of 20000 at volume 200
        // gives 40000, stored as 32767.
        const int64_t volume = settings.playmainvol.load();
        const bool swap = settings.switchLrReverse.load() != 0;
        auto* out = set->data.get();
        const int16_t* bus = headphones.get();
        for (size_t f = 0; f < frames; ++f)
        {
            const int16_t left = saturate (bus[2 * f] * volume / 100);
            const int16_t right = saturate (bus[2 * f + 1] * volume / 100);
            storeSample (out + 4 * f, swap ? right : left);
            storeSample (out + 4 * f + 2, swap ? left : right);
        }
        // The set carries c bytes, as the input did, so the up to 3 bytes after the last whole
        // frame are cleared: c = 195 leaves 192 bytes of audio and 3 zeros.
        std::memset (out + frames * 4, 0, c - frames * 4);

        set->byteCount = uint32_t (c);
        set->packetCount = uint32_t (packetLengths.size());
        std::copy (packetLengths.begin(), packetLengths.end(), set->packetLengths.begin());
        // Queued last, once the samples, lengths and counts are all in place for the OUT stream.
        packetSets.pushReady (*set);
    }

    if (outStream != nullptr)
    {
        outStream->noteInPacketLengths (packetLengths);
        outStream->kick();
    }
}

void PeriodMixer::processMicrophone (std::span<const uint8_t> in) noexcept
{
    const size_t samples = (in.size() / 4) * 2;
    int16_t* out = deviceInput.get();

    if (settings.switchCloseMic.load() != 0)
    {
        std::memset (out, 0, samples * 2);
        return;
    }

    // Integer gain, truncating toward zero, then limited; x 2 is the +6 dB switch.
    const int64_t gain = int64_t (settings.recmainvol.load()) * (settings.switchMic6DB.load() != 0 ? 2 : 1);
    const uint8_t* src = in.data();
    for (size_t k = 0; k < samples; ++k)
        out[k] = saturate (loadSample (src + 2 * k) * gain / 100);
}

bool PeriodMixer::pullPlayback (uint32_t amount, int32_t volume) noexcept
{
    playbackFill = 0;
    auto* staged = reinterpret_cast<uint8_t*> (playback.get());

    pins.withRenderPin (
        [&] (AudioPin& pin)
        {
            playbackFill = walkFrames (pin, amount,
                                       [&] (PinFrameQueue::Frame& frame, uint32_t at, uint32_t bytes)
                                       { scaleBytes (staged + at, frame.data.data() + frame.offset, bytes, volume); });
        });

    // A partial fill counts as none: its bytes have been consumed from the pin, but playback is
    // silent for this period.
    return playbackFill >= amount;
}

void PeriodMixer::pushRecording (uint32_t amount, int32_t volume) noexcept
{
    const auto* staged = reinterpret_cast<const uint8_t*> (recording.get());

    pins.withCapturePin (
        [&] (AudioPin& pin)
        {
            // The returned count is not used: samples the capture frames cannot take are lost, as
            // the next period overwrites the recording buffer.
            walkFrames (pin, amount,
                        [&] (PinFrameQueue::Frame& frame, uint32_t at, uint32_t bytes)
                        { scaleBytes (frame.data.data() + frame.offset, staged + at, bytes, volume); });
        });
}

// Fills views with a start pointer and stride for each input that sounds, in routing order, and
// returns how many. The order matters because the sum saturates after each addition. views needs
// room for channel.count entries.
int PeriodMixer::gatherSources (const CompiledRouting::Channel& channel, SourceView* views) const noexcept
{
    // A source that is silent this period adds nothing (every partial sum is already within
    // -32767..32767), so it is left out.
    int n = 0;
    for (int k = 0; k < channel.count; ++k)
    {
        const auto& input = channel.inputs[size_t (k)];
        switch (input.source)
        {
        case routing::systemPlayback:
            if (playbackValid && input.channel < 2)
                views[n++] = {playback.get() + input.channel, 2};
            break;
        case routing::asioOutput:
            if (asioOutputValid)
                views[n++] = {asioOutput.get() + input.channel, 6};
            break;
        case routing::deviceInput:
            if (input.channel < 2)
                views[n++] = {deviceInput.get() + input.channel, 2};
            break;
        default:
            break;
        }
    }
    return n;
}

void PeriodMixer::mixChannel (int bus, int channel, int16_t* out, int outStride, size_t frames) const noexcept
{
    SourceView views[routing::sources * routing::channels];
    const int n = gatherSources (routing.bus[size_t (bus)][size_t (channel)], views);

    switch (n)
    {
    // The buffer still holds an earlier period's samples, so silence has to be written.
    case 0:
        for (size_t f = 0; f < frames; ++f)
            out[f * size_t (outStride)] = 0;
        break;

    case 1:
    {
        const auto a = views[0];
        for (size_t f = 0; f < frames; ++f)
            out[f * size_t (outStride)] = saturate (a.samples[f * size_t (a.stride)]);
        break;
    }

    case 2:
    {
        const auto a = views[0], b = views[1];
        for (size_t f = 0; f < frames; ++f)
        {
            // The first source is limited before the addition, as in the general loop: -32768 + 1
            // gives -32766, not -32767.
            const int32_t first = saturate (a.samples[f * size_t (a.stride)]);
            out[f * size_t (outStride)] = saturate (first + b.samples[f * size_t (b.stride)]);
        }
        break;
    }

    // Limits after each source, so 30000, 10000 and -5000 give 32767 - 5000 = 27767, where
    // limiting only the total would give 32767.
    default:
        for (size_t f = 0; f < frames; ++f)
        {
            int32_t sum = 0;
            for (int k = 0; k < n; ++k)
                sum = saturate (sum + views[k].samples[f * size_t (views[k].stride)]);
            out[f * size_t (outStride)] = int16_t (sum);
        }
        break;
    }
}

} // namespace tz
