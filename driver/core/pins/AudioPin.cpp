/*
 * Ties a pin's lifetime and device state to the registry: a requested state is looked up in the
 * transition table, the registry acts on it, and the pin then takes the new state.
 */
#include "driver/core/pins/AudioPin.h"

#include "driver/core/pins/RegisteredPins.h"
#include "protocol/ControlPacket.h"

namespace tz
{

AudioPin::AudioPin (int id, RegisteredPins& slots, int queueFrames, uint32_t frameBytes,
                    std::atomic<int>* instanceCount)
    : pinId (id), registry (slots), instances (instanceCount), queue (queueFrames, frameBytes)
{
}

AudioPin::~AudioPin()
{
    // Unregistering comes before the count drops, since from then on createPin may open another
    // instance, and before the queue member is destroyed, which happens after this body.
    registry.unregisterPin (*this);
    if (instances != nullptr)
        --*instances;
}

int32_t AudioPin::setDeviceState (KsState requested) noexcept
{
    const auto t = pinTransition (current, requested);
    if (!t.allowed)
        return ctl::StatusInvalidDeviceRequest;

    // The registry is called while current still holds the old state.
    if (t.action == PinTransition::Action::registerPin)
        registry.registerPin (*this);
    else if (t.action == PinTransition::Action::unregisterPin)
        registry.unregisterPin (*this);

    current = t.next;
    return ctl::StatusSuccess;
}

} // namespace tz
