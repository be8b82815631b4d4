/*
 * Owns the libusb context and the thread that handles its events, and finds and opens USB audio
 * devices through them. describe reads a device's descriptors and has its layout worked out;
 * probe, open and the hot-plug callback all decide by that result. Opening goes on through
 * openDevice, which hands the libusb handle to a LibusbUac1Device and has it claim its interfaces.
 * Hot-plug callbacks reach the listener given to watch, and the destructor takes everything down
 * in the reverse order.
 */
#include "driver/usb/libusb/LibusbBus.h"

#include "driver/kernel/SystemThread.h"

#include <libusb.h>

#include <algorithm>
#include <cstdio>

namespace tz
{

namespace
{
constexpr uint8_t audioClass = 0x01;

/** Whether any interface of the configuration is an audio one. */
bool hasAudioInterface (const libusb_config_descriptor& config)
{
    // All alternate settings are looked at, not just the first, and one audio class match is
    // enough.
    for (int i = 0; i < config.bNumInterfaces; ++i)
        for (int a = 0; a < config.interface[i].num_altsetting; ++a)
            if (config.interface[i].altsetting[a].bInterfaceClass == audioClass)
                return true;
    return false;
}

/** The event sources libusb watches, as descriptors. */
std::vector<int> pollDescriptors (libusb_context* context)
{
    std::vector<int> fds;
    // libusb returns a null-terminated array that the caller must free, or null where it has no
    // such descriptors; the list is then empty.
    if (const libusb_pollfd** all = libusb_get_pollfds (context))
    {
        for (auto** p = all; *p != nullptr; ++p)
            fds.push_back ((*p)->fd);
        libusb_free_pollfds (all);
    }
    return fds;
}

} // namespace

std::string describeOpenError (int error, UsbLocation where)
{
    if (error == LIBUSB_ERROR_ACCESS)
        return "no permission on " + where.node() +
               " (install the udev rule from the README, then plug the device in again)";
    if (error == LIBUSB_ERROR_NO_DEVICE)
        return "the device left before it could be opened";
    return std::string ("the device cannot be opened (") + libusb_error_name (error) + ")";
}

//==============================================================================
std::unique_ptr<LibusbBus> LibusbBus::create (bool anyUac1, UsbLog log, std::string& error)
{
    libusb_context* context = nullptr;
    if (const int r = libusb_init (&context); r != 0)
    {
        error = std::string ("libusb cannot start (") + libusb_error_name (r) + ")";
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot be used here.
    return std::unique_ptr<LibusbBus> (new LibusbBus (context, anyUac1, std::move (log)));
}

LibusbBus::LibusbBus (libusb_context* c, bool any, UsbLog l) : context (c), anyUac1 (any), log (std::move (l))
{
    // The members that the loop reads are initialised before this body runs, so the thread may
    // start at once.
    eventThread = std::make_unique<SystemThread> (
        [this]
        {
            while (running.load())
            {
                // 100000 microseconds: even with no USB traffic the loop looks at running about
                // ten times a second.
                timeval wait{0, 100000};
                libusb_handle_events_timeout_completed (context, &wait, nullptr);
            }
        },
        eventPriority);
}

LibusbBus::~LibusbBus()
{
    // The order matters. Notices stop first, then the flag is cleared before the interrupt, so
    // that a woken loop sees it and ends. The thread goes before libusb_exit, because its loop
    // uses the context.
    if (hotplugRegistered)
        libusb_hotplug_deregister_callback (context, hotplugHandle);
    running = false;
    libusb_interrupt_event_handler (context);
    eventThread.reset();
    libusb_exit (context);
}

//==============================================================================
FoundUsbDevice LibusbBus::describe (libusb_device* device, bool openIt)
{
    // Filled in step by step: an early return hands back what is known so far, with the reason in
    // layout.whyNot or openProblem.
    FoundUsbDevice found;
    found.location = {libusb_get_bus_number (device), libusb_get_device_address (device)};

    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor (device, &descriptor) != 0)
    {
        found.layout.whyNot = "its device descriptor cannot be read";
        return found;
    }
    found.vendorId = descriptor.idVendor;
    found.productId = descriptor.idProduct;

    libusb_config_descriptor* config = nullptr;
    // A device that is not configured has no active descriptor; the first configuration, index 0,
    // is read instead.
    if (libusb_get_active_config_descriptor (device, &config) != 0 &&
        libusb_get_config_descriptor (device, 0, &config) != 0)
    {
        found.layout.whyNot = "its configuration cannot be read";
        return found;
    }
    // Both results are taken from config before it is freed.
    const bool audio = hasAudioInterface (*config);
    found.layout = findUac1Layout (found.vendorId, found.productId, *config, anyUac1);
    libusb_free_config_descriptor (config);
    // With whyNot empty and no usable layout, probe leaves the device out of its list.
    if (!audio && !found.layout.usable() && found.vendorId != ownModelVendorId)
        found.layout.whyNot.clear(); // not an audio device at all: not worth a line

    if (!openIt || (!audio && found.vendorId != ownModelVendorId))
        return found;

    // Opening claims nothing: it reads the product string and who holds the interfaces.
    libusb_device_handle* handle = nullptr;
    if (const int r = libusb_open (device, &handle); r != 0)
    {
        found.openProblem = describeOpenError (r, found.location);
        return found;
    }
    // A string index of 0 means that the device has no product string.
    if (descriptor.iProduct != 0)
    {
        unsigned char text[128] = {};
        // n is the number of characters, or a negative error, which leaves product empty.
        if (const int n = libusb_get_string_descriptor_ascii (handle, descriptor.iProduct, text, sizeof (text)); n > 0)
            found.product.assign (reinterpret_cast<const char*> (text), size_t (n));
    }
    // libusb answers 1 for a bound kernel driver, 0 for none and a negative value for an error, so
    // an error counts as not held.
    if (found.layout.usable())
        for (const auto* stream : {&found.layout.playback, &found.layout.capture})
            if (libusb_kernel_driver_active (handle, stream->interfaceNumber) == 1)
                found.kernelDriven.push_back (stream->interfaceNumber);
    libusb_close (handle);
    return found;
}

std::vector<FoundUsbDevice> LibusbBus::probe (bool openDevices)
{
    std::vector<FoundUsbDevice> all;
    libusb_device** list = nullptr;
    // On failure count is negative: the loop does not run, and there is no list to free.
    const auto count = libusb_get_device_list (context, &list);
    for (ssize_t i = 0; i < count; ++i)
    {
        auto found = describe (list[i], openDevices);
        // Kept are the usable devices and those with a reason why they are not.
        if (found.layout.usable() || !found.layout.whyNot.empty())
            all.push_back (std::move (found));
    }
    if (count >= 0)
        libusb_free_device_list (list, 1);
    return all;
}

std::unique_ptr<LibusbUac1Device> LibusbBus::openDevice (libusb_device* device, const FoundUsbDevice& found,
                                                         std::string& error)
{
    // The handle's usbfs descriptor is the event source that opening adds.
    const auto before = pollDescriptors (context);
    libusb_device_handle* handle = nullptr;
    if (const int r = libusb_open (device, &handle); r != 0)
    {
        error = describeOpenError (r, found.location);
        return nullptr;
    }
    // Stays -1 if no new descriptor shows up; crash_release::remember ignores a negative one, and
    // the device still opens.
    int deviceFd = -1;
    for (const int fd : pollDescriptors (context))
        if (std::find (before.begin(), before.end(), fd) == before.end())
            deviceFd = fd;

    // From here the device object owns the handle. If claiming fails, its destructor closes it on
    // the return.
    auto opened = std::make_unique<LibusbUac1Device> (handle, found.layout, found.location, found.vendorId,
                                                      found.productId, log, deviceFd);
    if (!opened->claimStreamingInterfaces (error))
    {
        error = opened->name() + ": " + error;
        return nullptr;
    }
    return opened;
}

std::unique_ptr<LibusbUac1Device> LibusbBus::openFirst (std::string& error)
{
    // A default-made location stands for any device.
    return open ({}, error);
}

std::unique_ptr<LibusbUac1Device> LibusbBus::open (UsbLocation where, std::string& error)
{
    libusb_device** list = nullptr;
    const auto count = libusb_get_device_list (context, &list);
    std::unique_ptr<LibusbUac1Device> opened;
    // Preset for the case that nothing matches, and left in place when opening succeeds. Callers
    // must therefore judge by the returned pointer and not by error.
    error = "no USB audio device the driver can stream on";
    // A device that fails to open does not end the search. The next usable one is tried, and error
    // keeps the last failure.
    for (ssize_t i = 0; i < count && opened == nullptr; ++i)
    {
        const UsbLocation at{libusb_get_bus_number (list[i]), libusb_get_device_address (list[i])};
        if (where != UsbLocation{} && at != where)
            continue;
        const auto found = describe (list[i], false);
        if (found.layout.usable())
            opened = openDevice (list[i], found, error);
    }
    // The list can go while a device is open, since an open handle holds its own reference to the
    // device.
    if (count >= 0)
        libusb_free_device_list (list, 1);
    return opened;
}

//==============================================================================
bool LibusbBus::watch (HotplugListener& l)
{
    if (!libusb_has_capability (LIBUSB_CAP_HAS_HOTPLUG))
        return false;
    // Set before registering, because the event thread may run the callback as soon as the
    // registration stands.
    listener = &l;
    // Without the enumerate flag, devices that are already plugged in are not reported; callers
    // find those with probe or open.
    const int r = libusb_hotplug_register_callback (
        context, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, LIBUSB_HOTPLUG_NO_FLAGS,
        LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
        [] (libusb_context* c, libusb_device* d, libusb_hotplug_event e, void* self)
        { return hotplugEvent (c, d, int (e), self); },
        this, &hotplugHandle);
    hotplugRegistered = r == LIBUSB_SUCCESS;
    return hotplugRegistered;
}

int LibusbBus::hotplugEvent (libusb_context*, libusb_device* device, int event, void* self)
{
    auto& bus = *static_cast<LibusbBus*> (self);
    const UsbLocation where{libusb_get_bus_number (device), libusb_get_device_address (device)};
    // Departures are passed on unfiltered. Arrivals are described without opening, since reading
    // strings needs a blocking transfer, which has no place in a hot-plug callback.
    if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT)
        bus.listener->left (where);
    else if (bus.describe (device, false).layout.usable())
        bus.listener->arrived (where);
    return 0; // stay registered
}

} // namespace tz
