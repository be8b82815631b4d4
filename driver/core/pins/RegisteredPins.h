// The device's two pin slots: the running render pin and the running capture pin, each
// under its own spin lock. The mixer holds a slot's lock across its work on that pin, so it
// sees either no pin or a running one.
#pragma once

#include "driver/core/pins/AudioPin.h"
#include "driver/kernel/SpinLock.h"

namespace tz
{

class RegisteredPins
{
public:
    void registerPin (AudioPin& pin) noexcept;

    /** Empties the pin's slot only if the slot still holds this very pin. */
    void unregisterPin (AudioPin& pin) noexcept;

    /** Runs `work` on the registered pin of the slot under the slot's lock; false if empty. */
    template <typename Work> bool withRenderPin (Work&& work) noexcept { return withPin (render, work); }

    template <typename Work> bool withCapturePin (Work&& work) noexcept { return withPin (capture, work); }

    bool hasRenderPin() const noexcept;
    bool hasCapturePin() const noexcept;

private:
    struct Slot
    {
        mutable SpinLock lock;
        AudioPin* pin = nullptr;
    };

    template <typename Work> static bool withPin (Slot& slot, Work& work) noexcept
    {
        SpinLockGuard guard (slot.lock);
        if (slot.pin == nullptr)
            return false;
        work (*slot.pin);
        return true;
    }

    Slot& slotFor (const AudioPin& pin) noexcept { return pin.isCapture() ? capture : render; }

    Slot render, capture;
};

} // namespace tz
