/*
 * Opens one filter pin, lets the subclass service it once and raises it state by state to run,
 * dropping the pin if a step fails.
 */
#include "driver/endpoint/PinEndpoint.h"

#include "protocol/ControlPacket.h"

namespace tz
{

// At 48000 Hz and 10 ms: 480 stereo frames of 4 bytes, so frameBytes is 1920 and samples holds 960
// values.
PinEndpoint::PinEndpoint (AudioFilter& f, int id, int frameMilliseconds, int frames)
    : frameBytes (uint32_t (int64_t (f.rate()) * frameMilliseconds / 1000 * 4)), samples (frameBytes / 2), filter (f),
      pinId (id), queueFrames (frames)
{
}

PinEndpoint::~PinEndpoint()
{
    close();
}

int32_t PinEndpoint::open()
{
    if (pin != nullptr)
        return ctl::StatusSuccess;

    pin = filter.createPin (pinId, queueFrames, frameBytes);
    if (pin == nullptr)
        return ctl::StatusInsufficientResources;

    // Gives the subclass a chance to queue frames before the pin starts.
    service();
    for (auto state : {KsState::acquire, KsState::pause, KsState::run})
        if (const auto status = pin->setDeviceState (state); !ctl::isSuccess (status))
        {
            pin.reset();
            return status;
        }
    return ctl::StatusSuccess;
}

void PinEndpoint::close()
{
    if (pin == nullptr)
        return;
    pin->setDeviceState (KsState::pause);
    pin->setDeviceState (KsState::acquire);
    pin->setDeviceState (KsState::stop);
    pin.reset();
}

} // namespace tz
