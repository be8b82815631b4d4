#include "driver/endpoint/sim/SimRenderEndpoint.h"

#include "protocol/ControlPacket.h"

#include <cstring>

namespace tz
{
namespace
{
int32_t runPin (AudioPin& pin)
{
    for (auto state : {KsState::acquire, KsState::pause, KsState::run})
        if (const auto status = pin.setDeviceState (state); !ctl::isSuccess (status))
            return status;
    return ctl::StatusSuccess;
}
} // namespace

SimRenderEndpoint::SimRenderEndpoint (AudioFilter& f, SampleSource& s, int frameMilliseconds)
    : filter (f), source (s), frameBytes (uint32_t (int64_t (f.rate()) * frameMilliseconds / 1000 * 4)),
      samples (frameBytes / 2)
{
}

SimRenderEndpoint::~SimRenderEndpoint()
{
    close();
}

int32_t SimRenderEndpoint::open()
{
    if (pin != nullptr)
        return ctl::StatusSuccess;

    pin = filter.createPin (filters::playbackPin, queueFrames, frameBytes);
    if (pin == nullptr)
        return ctl::StatusInsufficientResources;

    service();
    const auto status = runPin (*pin);
    if (!ctl::isSuccess (status))
        pin.reset();
    return status;
}

void SimRenderEndpoint::close()
{
    if (pin == nullptr)
        return;
    pin->setDeviceState (KsState::pause);
    pin->setDeviceState (KsState::acquire);
    pin->setDeviceState (KsState::stop);
    pin.reset();
}

void SimRenderEndpoint::service() noexcept
{
    if (pin == nullptr)
        return;

    auto& queue = pin->frames();
    while (auto* done = queue.takeCompleted())
        queue.recycle (*done);

    while (auto* frame = queue.takeEmpty())
    {
        source.read (samples);
        std::memcpy (frame->data.data(), samples.data(), frameBytes);
        queue.submit (*frame, frameBytes);
    }
}

} // namespace tz
