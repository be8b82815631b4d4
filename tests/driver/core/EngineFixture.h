// The driver core against the simulated device on a clock the test advances: both
// streaming interfaces selected, the engines created, the device clock at a chosen rate.
#pragma once

#include "driver/core/DeviceContext.h"
#include "driver/kernel/sim/ManualClock.h"
#include "driver/sound/SignalSinks.h"
#include "driver/usb/sim/SimulatedUac1Device.h"
#include "tests/support/WaitUntil.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace tz::test
{

/** Every sample the same value. */
class ConstantSource : public SampleSource
{
public:
    explicit ConstantSource (int16_t v) : value (v) {}
    void read (std::span<int16_t> stereo) noexcept override
    {
        for (auto& s : stereo)
            s = value;
    }
    int16_t value;
};

using zeltest::waitUntil;

class EngineFixture : public ::testing::Test
{
protected:
    EngineFixture()
    {
        EXPECT_EQ (sim.setConfiguration (1), 0);
        EXPECT_EQ (sim.selectInterface (1, 1), 0);
        EXPECT_EQ (sim.selectInterface (2, 1), 0);
        device.createEngines (sim, clock);
    }

    void setDeviceRate (int32_t rate)
    {
        for (uint8_t endpoint : {uint8_t (0x01), uint8_t (0x81)})
        {
            uint8_t data[3]{uint8_t (rate), uint8_t (rate >> 8), uint8_t (rate >> 16)};
            uint32_t n = 0;
            ASSERT_EQ (sim.controlTransfer ({0x22, 0x01, 0x0100, endpoint}, data, std::chrono::milliseconds (1000), n),
                       0);
        }
    }

    /** Advances the watchdog's clock 2 ms at a time until `condition` holds; returns the
        milliseconds taken, or -1 after 80 ms. Whenever a whole watchdog interval has passed it
        waits for the watchdog to act (begin its next wait) before going on. */
    int watchdogMillisecondsUntil (const std::function<bool()>& condition)
    {
        constexpr int step = 2, limit = 80;
        const int interval = (int)InEngine::watchdogInterval.count();
        int sinceWait = 0;
        for (int ms = 0; ms < limit; ms += step)
        {
            if (condition())
                return ms;
            EXPECT_TRUE (waitUntil ([this] { return clock.waiterCount() > 0; }));
            const auto begun = clock.delaysBegun();
            clock.advance (std::chrono::milliseconds (step));
            sinceWait += step;
            if (sinceWait >= interval)
            {
                waitUntil ([&] { return clock.delaysBegun() > begun || condition(); });
                sinceWait = 0;
            }
        }
        return condition() ? limit : -1;
    }

    ConstantSource microphone{1000};
    MemorySink headphones{1 << 20};
    SimulatedUac1Device sim{SimDeviceConfig{}, microphone, headphones};
    ManualClock clock;
    DeviceContext device; // declared last: its engines stop before the device goes away
};

} // namespace tz::test
