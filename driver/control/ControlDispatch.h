// The driver's dispatch of the three private control codes for one device. Requests arrive
// on the callers' threads, several at once; each command checks the caller's lengths against
// the fields it reads and writes before it touches a buffer.
//
// Removal closes the gate: it waits for the requests in dispatch, completes every held
// StreamHold, and from then on every request (and every late cancellation) fails without
// touching the device's state, which the device may free right after.
#pragma once

#include "driver/control/AsioStreamRequests.h"
#include "driver/control/DeviceOperations.h"
#include "driver/control/PassthroughRequests.h"
#include "driver/control/SettingsRequests.h"
#include "driver/core/DeviceContext.h"
#include "driver/kernel/Clock.h"
#include "driver/kernel/IoRequest.h"
#include "driver/kernel/RegistryStore.h"

#include <shared_mutex>

namespace tz
{

class ControlDispatch : public ControlDispatcher
{
public:
    ControlDispatch (DeviceContext& device, RegistryStore& store, Clock& clock, DeviceOperations& operations);

    int32_t dispatch (IoRequest& request) override;

    /** Close of the ASIO stream, for start-up. */
    void closeStream();

    /** The device is going away: waits for the requests in dispatch, closes the stream,
        completes the held requests with StatusDeviceNotConnected and fails every later one. */
    void deviceRemoved();

    bool isRemoved() const;

    /** Held StreamHold requests (for tests and the host's status). */
    size_t heldRequests() const;

private:
    static void holdCancelled (IoRequest& request, void* context);

    DeviceContext& device;
    AsioStreamRequests stream;
    SettingsRequests settings;
    PassthroughRequests passthrough;

    mutable std::shared_mutex gate; // shared by requests and cancellations, exclusive for removal
    bool removed = false;
};

} // namespace tz
