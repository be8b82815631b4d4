// Faults a test injects into the simulated device.
#include "driver/usb/sim/SimulatedUac1Device.h"

#include "protocol/ControlPacket.h"

namespace tz
{
// runInterval spends one count on each IN transfer it finds at the head of the queue, completing
// it with this status and zero length. A count of 0 ends the failures.
void SimulatedUac1Device::failNextInTransfers (int count, int32_t status)
{
    std::lock_guard lock (stateMutex);
    failInCount = count;
    failInStatus = status;
}

// Replaces the length of the next IN packet filled, once; 0 leaves the real byte count.
void SimulatedUac1Device::reportNextInPacketLength (uint32_t length)
{
    std::lock_guard lock (stateMutex);
    hostileLength = length;
}

void SimulatedUac1Device::setEndpointStalled (uint8_t endpoint, bool stalled)
{
    std::lock_guard lock (stateMutex);
    (endpoint == captureEndpoint ? inStalled : outStalled) = stalled;
}

// A nonzero status answers each control request until 0 is set again.
void SimulatedUac1Device::failControlTransfers (int32_t status)
{
    std::lock_guard lock (stateMutex);
    controlFailure = status;
}

void SimulatedUac1Device::surpriseRemove()
{
    std::array<Completion, 2 * queueCapacity> pending{};
    size_t count = 0;
    {
        std::lock_guard lock (stateMutex);
        removed = true;
        for (auto* q : {&inQueue, &outQueue})
            while (auto* r = q->pop())
                pending[count++] = {r, ctl::StatusDeviceNotConnected};
    }
    // Completed after the lock is released, so a completion can call back into the device.
    for (size_t i = 0; i < count; ++i)
        pending[i].request->complete (pending[i].status);
}

void SimulatedUac1Device::raiseDeviceEvent()
{
    std::lock_guard lock (stateMutex);
    deviceEvent = true;
}

} // namespace tz
