/*
 * Keeps the list of devices to notify at system shutdown, and writes the marker that tells the
 * product's own USB IDs from others. Devices enter and leave the list under their own lock, from
 * their start and removal.
 */
#include "driver/device/Driver.h"

#include <algorithm>

namespace tz
{

Driver::Driver (RegistryStore& serviceKey, Clock& clock) : store (serviceKey), time (clock) {}

Driver::~Driver() = default;

std::unique_ptr<DriverDevice> Driver::addDevice (UsbDevice& usb, FilterFactories& factories)
{
    return std::make_unique<DriverDevice> (*this, usb, factories);
}

void Driver::shutdown()
{
    // The list is copied because DriverDevice::start() calls registerShutdown() with its device
    // lock held; calling devices under shutdownLock would take the two locks in opposite order and
    // could deadlock.
    std::vector<DriverDevice*> devices;
    {
        std::lock_guard lock (shutdownLock);
        devices = shutdownList;
    }
    for (auto* device : devices)
        device->shutdown();
}

void Driver::markDevice (uint16_t vendorId, uint16_t productId)
{
    const bool own = vendorId == ownVendorId && productId == ownProductId;
    store.writeString (markerName, own ? markerOwnProduct : markerOtherProduct);
}

void Driver::registerShutdown (DriverDevice& device)
{
    std::lock_guard lock (shutdownLock);
    if (std::find (shutdownList.begin(), shutdownList.end(), &device) == shutdownList.end())
        shutdownList.push_back (&device);
}

void Driver::unregisterShutdown (DriverDevice& device)
{
    std::lock_guard lock (shutdownLock);
    shutdownList.erase (std::remove (shutdownList.begin(), shutdownList.end(), &device), shutdownList.end());
}

} // namespace tz
