/*
 * Turns the three switches into a table of which source channels feed which bus channels, and into
 * the short input list per bus channel that is derived from it. The rebuild step produces both,
 * and skips the work while neither the switches nor the table changed. copyIn, copyOut and entries
 * reach the same table under the spin lock; a table stored by copyIn also raises a flag, so it
 * lasts only until the next rebuild replaces it.
 */
#include "driver/core/mixing/RoutingMatrix.h"

#include "protocol/ControlPacket.h"

namespace tz
{

RoutingEntries buildRouting (const RoutingSwitches& sw) noexcept
{
    using namespace routing;
    RoutingEntries m{};
    // Routes to the same bus channel add up as inputs rather than replace each other. Routing
    // asioOutput 3 to headphoneBus 1 sets entry 216 + 18 + 6 + 3 = 243.
    auto route = [&m] (int bus, int busChannel, int source, int sourceChannel)
    { m[size_t (index (bus, busChannel, source, sourceChannel))] = 1; };

    if (sw.asioRunning)
    {
        route (recordingBus, 0, asioOutput, 0);
        route (recordingBus, 1, asioOutput, 1);
        route (asioInputBus, 0, deviceInput, 0);
        route (asioInputBus, 1, deviceInput, 1);

        if (sw.monitor)
        {
            route (headphoneBus, 0, asioOutput, 0);
            route (headphoneBus, 1, asioOutput, 1);
        }
        if (sw.processMusic)
        {
            route (asioInputBus, 2, systemPlayback, 0);
            route (asioInputBus, 3, systemPlayback, 1);
            route (headphoneBus, 0, asioOutput, 2);
            route (headphoneBus, 1, asioOutput, 3);
        }
        else
        {
            route (headphoneBus, 0, systemPlayback, 0);
            route (headphoneBus, 1, systemPlayback, 1);
        }
    }
    else
    {
        route (recordingBus, 0, deviceInput, 0);
        route (recordingBus, 1, deviceInput, 1);
        route (headphoneBus, 0, systemPlayback, 0);
        route (headphoneBus, 1, systemPlayback, 1);

        if (sw.monitor)
        {
            route (headphoneBus, 0, deviceInput, 0);
            route (headphoneBus, 1, deviceInput, 1);
        }
    }
    return m;
}

CompiledRouting compileRouting (const RoutingEntries& m) noexcept
{
    using namespace routing;
    CompiledRouting c;
    for (int d = 0; d < buses; ++d)
        for (int i = 0; i < channels; ++i)
        {
            auto& target = c.bus[size_t (d)][size_t (i)];
            // The source channel is the outer loop because it leads the summing order: with all
            // three switches on, headphone channel 0 lists asioOutput 0, then asioOutput 2. At
            // most 18 inputs can be found, which is the array's size.
            for (int j = 0; j < channels; ++j)
                for (int s = 0; s < sources; ++s)
                    if (m[size_t (index (d, i, s, j))] != 0)
                        target.inputs[size_t (target.count++)] = {uint8_t (s), uint8_t (j)};
        }
    return c;
}

bool RoutingMatrix::rebuild (const RoutingSwitches& switches, CompiledRouting& compiled) noexcept
{
    // A plain load first: the exchange (a locked operation) only when a matrix was written.
    const bool wasWritten = written.load (std::memory_order_relaxed) && written.exchange (false);
    if (!wasWritten && built && switches == lastSwitches)
        return false;

    built = true;
    lastSwitches = switches;
    const auto fresh = buildRouting (switches);
    {
        // The flag was cleared before this write, so a copyIn that lands in between raises it
        // again and the next call rebuilds.
        SpinLockGuard guard (lock);
        matrix = fresh;
    }
    compiled = compileRouting (fresh);
    return true;
}

bool RoutingMatrix::copyOut (std::span<uint8_t> out) const noexcept
{
    if (out.size() < routing::bytes)
        return false;
    // One copy under the lock keeps the output from mixing two tables, and the lock is free again
    // while the bytes are written.
    const auto snapshot = entries();
    for (size_t k = 0; k < snapshot.size(); ++k)
        ctl::writeI32 (out, k * 4, snapshot[k]);
    return true;
}

bool RoutingMatrix::copyIn (std::span<const uint8_t> in) noexcept
{
    if (in.size() < routing::bytes)
        return false;
    RoutingEntries incoming{};
    for (size_t k = 0; k < incoming.size(); ++k)
        incoming[k] = ctl::readI32 (in, k * 4).value_or (0);

    SpinLockGuard guard (lock);
    matrix = incoming;
    written = true;
    return true;
}

RoutingEntries RoutingMatrix::entries() const noexcept
{
    SpinLockGuard guard (lock);
    return matrix;
}

} // namespace tz
