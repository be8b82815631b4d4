// The driver entry: what the driver keeps for all its devices. It holds the service key (where
// the persisted settings live) and the clock, adds devices, and runs the shutdown handler on
// every device that registered for shutdown notification at its start.
#pragma once

#include "driver/device/DriverDevice.h"
#include "driver/kernel/Clock.h"
#include "driver/kernel/RegistryStore.h"

#include <memory>
#include <mutex>
#include <vector>

namespace tz
{

class Driver
{
public:
    /** The service key and the clock must outlive the driver; the devices must not. */
    Driver (RegistryStore& serviceKey, Clock& clock);
    ~Driver();

    Driver (const Driver&) = delete;
    Driver& operator= (const Driver&) = delete;

    /** Add: a new device on `usb`, whose filter factories appear through `factories`. */
    std::unique_ptr<DriverDevice> addDevice (UsbDevice& usb, FilterFactories& factories);

    /** The shutdown handler: every registered device saves and stops. */
    void shutdown();

    RegistryStore& serviceKey() noexcept { return store; }
    Clock& clock() noexcept { return time; }

private:
    friend class DriverDevice;
    void registerShutdown (DriverDevice& device);
    void unregisterShutdown (DriverDevice& device);

    RegistryStore& store;
    Clock& time;

    std::mutex shutdownLock;
    std::vector<DriverDevice*> shutdownList;
};

} // namespace tz
