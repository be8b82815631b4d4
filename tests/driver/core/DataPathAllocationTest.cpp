// Proves that periods and USB completions allocate nothing: every allocation of the process
// is counted while the simulated device runs the streams with everything switched on.
#include "tests/driver/core/EngineFixture.h"
#include "tests/support/AllocationWatch.h"

namespace tz
{
namespace
{
class DataPath : public test::EngineFixture
{
};

// Completed frames are recycled before the empty ones are submitted, so a frame finished in the
// last round is queued again in this one and neither pin runs dry.
void feed (AudioPin& render, AudioPin& capture)
{
    while (auto* f = render.frames().takeCompleted())
        render.frames().recycle (*f);
    while (auto* f = render.frames().takeEmpty())
        render.frames().submit (*f, render.frames().frameBytes());
    while (auto* f = capture.frames().takeCompleted())
        capture.frames().recycle (*f);
    while (auto* f = capture.frames().takeEmpty())
        capture.frames().submit (*f, capture.frames().frameBytes());
}
} // namespace

TEST_F (DataPath, PeriodsAndCompletionsAllocateNothing)
{
    setDeviceRate (96000);
    device.applyStreamFormat ({96000, 512, 8});
    for (auto* s : {&device.live.switchMonitor, &device.live.switchProcessMusic, &device.live.switchMic6DB,
                    &device.live.switchLrReverse})
        *s = 1;
    ASSERT_TRUE (device.asioStream.claimToken (5));
    device.asioStream.markOpen (nullptr);
    device.asioStream.start();

    AudioPin render (AudioPin::renderPinId, device.pins, 4, 7680);
    AudioPin capture (AudioPin::capturePinId, device.pins, 4, 7680);
    for (auto* pin : {&render, &capture})
    {
        pin->setDeviceState (KsState::acquire);
        pin->setDeviceState (KsState::run);
    }

    // Both buffers are allocated before counting starts. `read` has the size of the whole ring, so
    // popping everything queued fits.
    std::vector<uint8_t> write (6144), read (AsioStreamContext::ringBytes);
    auto exchange = [&]
    {
        feed (render, capture);
        while (device.asioStream.writeWithLatencyLimit (write))
        {
        }
        device.asioStream.fromDevice.pop ({read.data(), device.asioStream.fromDevice.fill()});
    };

    device.startEngines();
    // Ten rounds, 40 ms of device time, run uncounted so that allocations made while the streams
    // start up do not spoil the result.
    for (int i = 0; i < 10; ++i)
    {
        exchange();
        sim.advance (std::chrono::milliseconds (4));
    }

    const auto periodsBefore = sim.counters().inTransfersCompleted;
    const long allocationsBefore = zeltest::processAllocations();
    for (int i = 0; i < 100; ++i)
    {
        exchange();
        sim.advance (std::chrono::milliseconds (4));
    }
    // The difference is taken before the expectations, whose own allocations would otherwise be
    // counted.
    const long allocations = zeltest::processAllocations() - allocationsBefore;

    // Zero allocations would prove nothing if the streams stood still, so the transfers and both
    // pin positions must have moved.
    EXPECT_GT (sim.counters().inTransfersCompleted - periodsBefore, 90u);
    EXPECT_GT (render.position(), 0u);
    EXPECT_GT (capture.position(), 0u);
    EXPECT_EQ (allocations, 0);
}

} // namespace tz
