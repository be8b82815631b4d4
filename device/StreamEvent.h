// The stream event: an auto-reset event the driver sets once per USB period and once more when
// it closes the stream. The program hands it over with StreamOpen.
#pragma once

#include <cstdint>
#include <memory>

namespace zel
{

class StreamEvent
{
public:
    /** A new event, initially clear; nullptr when the system has none to give. */
    static std::unique_ptr<StreamEvent> create();

    virtual ~StreamEvent() = default;

    /** Wakes one waiter; sets made while nobody waits collapse into one wake-up. */
    virtual void set() noexcept = 0;

    /** Waits without limit until the event is set, and clears it. */
    virtual void wait() noexcept = 0;

    /** Waits at most `milliseconds` (0 polls); true when the event was set (it is then clear). */
    virtual bool waitFor (int milliseconds) noexcept = 0;

    /** The value the program puts in StreamOpen's event field (on Linux the eventfd's number). */
    virtual int64_t handle() const noexcept = 0;
};

} // namespace zel
