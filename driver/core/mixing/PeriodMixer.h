// The period handler: once per USB period it mixes the device input (microphone), the
// system playback (pulled from the render pin) and the program's ASIO output (from the
// program-to-device ring) into the recording bus (pushed to the capture pin), the ASIO-input
// bus (appended to the device-to-program ring) and the headphone bus (queued as a packet set
// for the OUT stream), under the routing matrix rebuilt from the switches at its start.
//
// Every sample that is scaled or summed saturates to -32767..32767. All storage is allocated
// at construction; a period allocates nothing and takes only spin locks.
#pragma once

#include "driver/core/mixing/AsioStreamContext.h"
#include "driver/core/mixing/RoutingMatrix.h"
#include "driver/core/pins/RegisteredPins.h"
#include "driver/core/settings/LiveSettings.h"
#include "driver/core/streaming/OutputPacketSets.h"
#include "driver/core/streaming/PeriodHandler.h"

#include <memory>

namespace tz
{

class PeriodMixer : public PeriodHandler
{
public:
    static constexpr size_t bufferBytes = 23040;                                     // each mixer buffer
    static constexpr size_t maxFrames = bufferBytes / AsioStreamContext::frameBytes; // 1920

    PeriodMixer (LiveSettings& settings, RoutingMatrix& matrix, AsioStreamContext& asio, RegisteredPins& pins,
                 OutputPacketSets& packetSets);

    /** The OUT stream the period hands its output to (may be null: output is queued only). */
    void setOutStream (OutStream* out) noexcept { outStream = out; }

    void onPeriod (std::span<const uint8_t> deviceInput, std::span<const uint32_t> packetLengths) noexcept override;

private:
    void processMicrophone (std::span<const uint8_t> in, size_t frames) noexcept;
    bool pullPlayback (uint32_t amount, int32_t volume) noexcept;
    /** A bus's channel pair as the sources it sums: limit (limit (first) + second), or
        limit (first) alone when `second` is null; `limited` when `first` alone needs no limit. */
    struct PairSources
    {
        const int16_t* first = nullptr;
        const int16_t* second = nullptr;
        bool limited = true;
    };

    /** Push: `amount` bytes of the recording pair, mixed and scaled at the recording volume
        into the capture pin's frames. */
    void pushRecording (const PairSources& pair, uint32_t amount, int32_t volume, size_t frames) noexcept;

    /** The ASIO output frames taken from the ring (one span, or two around its end) into the
        three ASIO output pairs; silence after them when they are fewer than `frames`. */
    void splitAsioOutput (std::span<const uint8_t> first, std::span<const uint8_t> second, size_t frames) noexcept;

    /** The pair of source s holding source channels 2m and 2m + 1, or nullptr when those
        channels are silent this period. */
    const int16_t* sourcePair (int source, int m) const noexcept;
    const int16_t* sourcePair (int source, int m, bool playbackSounds, bool asioSounds) const noexcept;

    /** Bus channels 2q and 2q + 1 as the sources they sum (more than two are summed in
        `scratch` first). The sources that sound this period come in the matrix's order; a
        silent one adds nothing (every partial sum is already within -32767..32767), so it is
        left out. */
    PairSources pairSources (int bus, int q, int16_t* scratch, size_t frames) const noexcept
    {
        const auto& r = resolved[soundingIndex()][size_t (bus)][size_t (q)];
        if (r.count > 2 || !plans[size_t (bus)][size_t (q)].pairwise)
            return summedPair (bus, q, scratch, frames);
        if (r.count == 0)
            return {zeroPair, nullptr, true};
        return {r.pairs[0], r.count == 2 ? r.pairs[1] : nullptr, r.count == 1 && r.firstIsLimited};
    }

    /** The pairs that need summing first: more than two sources, or a matrix that does not
        route whole pairs. */
    PairSources summedPair (int bus, int q, int16_t* scratch, size_t frames) const noexcept;

    size_t soundingIndex() const noexcept { return size_t ((playbackValid ? 1 : 0) | (asioOutputValid ? 2 : 0)); }

    /** The pair itself: a source pair when one limited source is all it has, else the sum or
        limit built in `scratch`. */
    static const int16_t* materialise (const PairSources& pair, int16_t* scratch, size_t frames) noexcept
    {
        return pair.second == nullptr && pair.limited ? pair.first : sumOrLimit (pair, scratch, frames);
    }
    static const int16_t* sumOrLimit (const PairSources& pair, int16_t* scratch, size_t frames) noexcept;

    const int16_t* mixPair (int bus, int q, int16_t* scratch, size_t frames) const noexcept
    {
        return materialise (pairSources (bus, q, scratch, frames), scratch, frames);
    }

    LiveSettings& settings;
    RoutingMatrix& matrix;
    AsioStreamContext& asio;
    RegisteredPins& pins;
    OutputPacketSets& packetSets;
    OutStream* outStream = nullptr;

    /** How a bus's channel pair is mixed under the current matrix: when the matrix routes
        source pairs to it (each source channel 2m to the even channel, 2m + 1 to the odd),
        as runs of pair samples from these sources in order; otherwise channel by channel. */
    struct PairPlan
    {
        struct Input
        {
            uint8_t source = 0;
            uint8_t pair = 0;
        };
        bool pairwise = false;
        int count = 0;
        std::array<Input, routing::sources * routing::channels> inputs;
    };

    void planPairs() noexcept;
    const int16_t* mixChannels (int bus, int q, int16_t* scratch, size_t frames) const noexcept;

    /** A pairwise plan's inputs that sound, for one case of playback and ASIO output being
        there or not. */
    struct ResolvedPair
    {
        int count = 0;
        bool firstIsLimited = true;
        std::array<const int16_t*, routing::sources * routing::channels> pairs{};
    };

    CompiledRouting routing;
    std::array<std::array<PairPlan, 3>, routing::buses> plans{};
    // Indexed by (playback sounds) | (ASIO output sounds) << 1.
    std::array<std::array<std::array<ResolvedPair, 3>, routing::buses>, 4> resolved{};
    bool playbackValid = false, asioOutputValid = false;
    unsigned asioPairsUsed = 7;

    // Mixer storage, allocated once: channel pairs of maxFrames frames for each source and
    // bus, and byte buffers for frames that wrap around a ring's end.
    std::unique_ptr<uint8_t[]> asioOutputBytes, asioInputBytes; // ring contents that wrap around
    std::unique_ptr<int16_t[]> pairStorage;
    int16_t* zeroPair = nullptr;
    int16_t* microphone = nullptr;
    int16_t* playback = nullptr;
    std::array<int16_t*, 3> asioOutput{};
    std::array<int16_t*, 3> busScratch{};
};

} // namespace tz
