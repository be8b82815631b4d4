/*
 * Sizes a pin's frames, walks the pin up through acquire and pause to run on open and back down to
 * stop on close; a null pin marks the endpoint as closed.
 */
#include "driver/endpoint/sim/SimPinEndpoint.h"

#include "protocol/ControlPacket.h"

namespace tz
{

// At 48000 Hz, 10 ms gives 480 stereo frames: 1920 bytes, 960 samples.
SimPinEndpoint::SimPinEndpoint (AudioFilter& f, int id, int frameMilliseconds)
    : frameBytes (uint32_t (int64_t (f.rate()) * frameMilliseconds / 1000 * 4)), samples (frameBytes / 2), filter (f),
      pinId (id)
{
}

SimPinEndpoint::~SimPinEndpoint()
{
    close();
}

int32_t SimPinEndpoint::open()
{
    if (pin != nullptr)
        return ctl::StatusSuccess;

    pin = filter.createPin (pinId, queueFrames, frameBytes);
    if (pin == nullptr)
        return ctl::StatusInsufficientResources;

    // The derived class's service() queues the first frames before the pin is told to run.
    service();
    for (auto state : {KsState::acquire, KsState::pause, KsState::run})
        if (const auto status = pin->setDeviceState (state); !ctl::isSuccess (status))
        {
            pin.reset();
            return status;
        }
    return ctl::StatusSuccess;
}

void SimPinEndpoint::close()
{
    if (pin == nullptr)
        return;
    pin->setDeviceState (KsState::pause);
    pin->setDeviceState (KsState::acquire);
    pin->setDeviceState (KsState::stop);
    pin.reset();
}

} // namespace tz
