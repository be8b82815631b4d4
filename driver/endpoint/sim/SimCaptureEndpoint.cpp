#include "driver/endpoint/sim/SimCaptureEndpoint.h"

#include "protocol/ControlPacket.h"

#include <cstring>

namespace tz
{

SimCaptureEndpoint::SimCaptureEndpoint (AudioFilter& f, SampleSink& s, int frameMilliseconds)
    : filter (f), sink (s), frameBytes (uint32_t (int64_t (f.rate()) * frameMilliseconds / 1000 * 4)),
      samples (frameBytes / 2)
{
}

SimCaptureEndpoint::~SimCaptureEndpoint()
{
    close();
}

int32_t SimCaptureEndpoint::open()
{
    if (pin != nullptr)
        return ctl::StatusSuccess;

    pin = filter.createPin (filters::recordingPin, queueFrames, frameBytes);
    if (pin == nullptr)
        return ctl::StatusInsufficientResources;

    service();
    for (auto state : {KsState::acquire, KsState::pause, KsState::run})
        if (const auto status = pin->setDeviceState (state); !ctl::isSuccess (status))
        {
            pin.reset();
            return status;
        }
    return ctl::StatusSuccess;
}

void SimCaptureEndpoint::close()
{
    if (pin == nullptr)
        return;
    pin->setDeviceState (KsState::pause);
    pin->setDeviceState (KsState::acquire);
    pin->setDeviceState (KsState::stop);
    pin.reset();
}

void SimCaptureEndpoint::service() noexcept
{
    if (pin == nullptr)
        return;

    auto& queue = pin->frames();
    while (auto* done = queue.takeCompleted())
    {
        const uint32_t filled = done->offset < frameBytes ? done->offset : frameBytes;
        std::memcpy (samples.data(), done->data.data(), filled);
        sink.write ({samples.data(), filled / 2});
        queue.recycle (*done);
    }

    while (auto* frame = queue.takeEmpty())
        queue.submit (*frame, frameBytes);
}

} // namespace tz
