// The streaming pins' device-state changes: which changes are allowed and whether the pin
// joins (registers) or leaves (unregisters) the mixer. Only a running pin takes part in
// mixing.
#pragma once

#include <cstdint>

namespace tz
{

// Ordered from idle to streaming; pinTransition lets a pin climb or descend one step at a time,
// except that acquire may go straight to run.
enum class KsState : int32_t
{
    stop = 0,
    acquire = 1,
    pause = 2,
    run = 3
};

struct PinTransition
{
    enum class Action
    {
        none,
        registerPin,
        unregisterPin
    };

    // A default-constructed transition is a refusal. Its next is stop whatever the pin's state
    // was, so test allowed before using it.
    bool allowed = false; // otherwise STATUS_INVALID_DEVICE_REQUEST
    Action action = Action::none;
    KsState next = KsState::stop;
};

constexpr PinTransition pinTransition (KsState from, KsState to) noexcept
{
    using A = PinTransition::Action;
    constexpr PinTransition no{};
    auto ok = [] (A action, KsState next) { return PinTransition{true, action, next}; };

    switch (from)
    {
    case KsState::stop:
        if (to == KsState::stop)
            return ok (A::none, KsState::stop);
        if (to == KsState::acquire)
            return ok (A::none, KsState::acquire);
        return no;

    case KsState::acquire:
        // Registration happens only on entering run, so the pin normally holds no slot here;
        // unregisterPin leaves a slot held by another pin alone.
        if (to == KsState::stop)
            return ok (A::unregisterPin, KsState::stop);
        if (to == KsState::acquire)
            return ok (A::none, KsState::acquire);
        if (to == KsState::pause)
            return ok (A::none, KsState::pause);
        // Whatever is not stop, acquire or pause is taken as run.
        return ok (A::registerPin, KsState::run);

    case KsState::pause:
        if (to == KsState::acquire)
            return ok (A::unregisterPin, KsState::acquire);
        if (to == KsState::pause)
            return ok (A::none, KsState::pause);
        if (to == KsState::run)
            return ok (A::registerPin, KsState::run);
        return no;

    case KsState::run:
        // Pause is the only way down: run to stop takes pause, acquire, stop.
        if (to == KsState::pause)
            return ok (A::unregisterPin, KsState::pause);
        if (to == KsState::run)
            return ok (A::none, KsState::run);
        return no;
    }
    // Reached only when from is none of the four enumerators.
    return no;
}

} // namespace tz
