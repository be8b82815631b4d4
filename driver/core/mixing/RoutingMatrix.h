// The routing matrix: 324 32-bit entries; a non-zero entry adds source channel j into
// destination channel i of bus d. Entry index = d * 108 + i * 18 + s * 6 + j with buses
// d (0 recording, 1 ASIO input, 2 headphones), sources s (0 system playback, 1 ASIO output,
// 2 device input) and channels i, j 0..5. The mixer rebuilds it from the switches at the
// start of every period; RoutingSet/RoutingGet copy it in and out under its lock.
#pragma once

#include "driver/kernel/SpinLock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

namespace tz
{

namespace routing
{
constexpr int buses = 3, sources = 3, channels = 6;
constexpr int entries = buses * channels * sources * channels; // 324
constexpr size_t bytes = entries * 4;                          // 1296

enum Bus
{
    recordingBus = 0,
    asioInputBus = 1,
    headphoneBus = 2
};

enum Source
{
    systemPlayback = 0,
    asioOutput = 1,
    deviceInput = 2
};

constexpr int index (int bus, int busChannel, int source, int sourceChannel) noexcept
{
    return bus * 108 + busChannel * 18 + source * 6 + sourceChannel;
}
} // namespace routing

using RoutingEntries = std::array<int32_t, routing::entries>;

struct RoutingSwitches
{
    bool asioRunning = false;
    bool monitor = false;
    bool processMusic = false;

    bool operator== (const RoutingSwitches&) const = default;
};

/** The matrix the switches call for (the rebuild table). */
RoutingEntries buildRouting (const RoutingSwitches& switches) noexcept;

/** For each bus channel, its sources in the order the mixer adds them: by source channel,
    then source. The order only matters through saturation. */
struct CompiledRouting
{
    struct Input
    {
        uint8_t source = 0;
        uint8_t channel = 0;
    };

    struct Channel
    {
        std::array<Input, routing::sources * routing::channels> inputs{};
        int count = 0;
    };

    std::array<std::array<Channel, routing::channels>, routing::buses> bus{};
};

CompiledRouting compileRouting (const RoutingEntries& entries) noexcept;

class RoutingMatrix
{
public:
    /** The period's first step: clears the matrix and sets it from the switches, updating the
        compiled form the mixer uses. When neither the switches changed nor a matrix was
        written since the last rebuild, the matrix already is that result and nothing is done
        (false is returned). */
    bool rebuild (const RoutingSwitches& switches, CompiledRouting& compiled) noexcept;

    /** RoutingGet: the 1296 bytes, little-endian; false if `out` is too short. */
    bool copyOut (std::span<uint8_t> out) const noexcept;

    /** RoutingSet: takes 1296 bytes; false (and no change) if `in` is too short. */
    bool copyIn (std::span<const uint8_t> in) noexcept;

    RoutingEntries entries() const noexcept;

private:
    mutable SpinLock lock;
    RoutingEntries matrix{};
    std::atomic<bool> written{false};
    bool built = false; // the period's own: only the period handler reads and writes these two
    RoutingSwitches lastSwitches;
};

} // namespace tz
