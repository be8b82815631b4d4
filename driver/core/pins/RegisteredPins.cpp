/*
 * Fills, empties and queries the two pin slots, each call holding just the lock of the slot
 * concerned.
 */
#include "driver/core/pins/RegisteredPins.h"

namespace tz
{

void RegisteredPins::registerPin (AudioPin& pin) noexcept
{
    auto& slot = slotFor (pin);
    SpinLockGuard guard (slot.lock);
    slot.pin = &pin;
    pin.running = true;
}

void RegisteredPins::unregisterPin (AudioPin& pin) noexcept
{
    auto& slot = slotFor (pin);
    SpinLockGuard guard (slot.lock);
    // Another instance may have registered since; its registration stays.
    if (slot.pin == &pin)
        slot.pin = nullptr;
    // Cleared even when the slot belongs to another pin by now, and still under the lock.
    pin.running = false;
}

bool RegisteredPins::hasRenderPin() const noexcept
{
    SpinLockGuard guard (render.lock);
    return render.pin != nullptr;
}

bool RegisteredPins::hasCapturePin() const noexcept
{
    SpinLockGuard guard (capture.lock);
    return capture.pin != nullptr;
}

} // namespace tz
