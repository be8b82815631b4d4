// The driver entry: what the driver keeps for all its devices. It holds the service key (where
// the persisted settings live) and the clock, adds devices, and runs the shutdown handler on
// every device that registered for shutdown notification at its start.
#pragma once

#include "driver/device/DriverDevice.h"
#include "driver/kernel/Clock.h"
#include "driver/kernel/RegistryStore.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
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

    /** The marker value a device's start-up leaves in its hardware key (here the one store the
        host keeps): markerName with the product's own text for the product's own USB IDs and
        the other text for any other device. */
    static constexpr std::string_view markerName = "DeviceFamily";
    static constexpr std::string_view markerOwnProduct = "zel";
    static constexpr std::string_view markerOtherProduct = "oem";
    static constexpr uint16_t ownVendorId = 0x3206, ownProductId = 0x6002;

    /** Writes the marker for a device with these IDs; a failure is ignored, as every registry
        failure at start-up. */
    void markDevice (uint16_t vendorId, uint16_t productId);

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
