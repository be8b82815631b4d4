// What the private control interface asks of the device beyond its context: the steps that
// touch the USB device, the engines and the filter factories, and that must therefore be
// serialised with the device's own start, stop and power changes.
#pragma once

#include <cstdint>

namespace tz
{

class DeviceOperations
{
public:
    virtual ~DeviceOperations() = default;

    /** Stops both engines, sets the device's sampling frequency, restarts the engines and
        exchanges the audio filter for the one of `rate`. False when the device refused the rate:
        then the engines run on at the old rate and the caller commits nothing. A device that is
        not started (added, or stopped) changes nothing and returns true: the caller commits
        and persists the rate, and the next start applies it. */
    virtual bool changeSampleRate (int32_t rate) = 0;

    /** Sets the stopped flag and stops both engines. */
    virtual void stopStreaming() = 0;
};

} // namespace tz
