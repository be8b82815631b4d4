// A kernel event object (notification or synchronisation type) for passive-level waits:
// the watchdog's stop signal, a control request waiting for its completion.
#pragma once

#include <chrono>
#include <memory>

namespace tz
{

class KernelEvent
{
public:
    enum class Type
    {
        notification,   // stays set until reset
        synchronisation // a successful wait resets it
    };

    explicit KernelEvent (Type type = Type::notification);
    ~KernelEvent();

    KernelEvent (const KernelEvent&) = delete;
    KernelEvent& operator= (const KernelEvent&) = delete;

    void set() noexcept;
    void reset() noexcept;
    bool isSet() const noexcept;

    /** Returns true when the event was set, false when the time ran out. */
    bool wait (std::chrono::nanoseconds timeout) noexcept;
    void wait() noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace tz
