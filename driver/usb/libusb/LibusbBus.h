// The USB bus as libusb sees it: one libusb context, the thread that handles its events (and
// so runs every transfer completion and hot-plug callback), finding USB audio devices, opening
// the one the driver streams on, and hot-plug notices.
#pragma once

#include "driver/usb/libusb/LibusbUac1Device.h"
#include "driver/usb/libusb/Uac1Layout.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct libusb_context;
struct libusb_device;

namespace tz
{

class SystemThread;

/** One USB device as the bus found it, without claiming anything. */
struct FoundUsbDevice
{
    UsbLocation location;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string product;     // empty when it cannot be read (no permission, say)
    std::string openProblem; // why it cannot be opened, or empty
    Uac1Layout layout;
    std::vector<int> kernelDriven; // its streaming interfaces that a kernel driver holds now
};

/** Why opening the device at `where` failed (a libusb_error), as the user reads it. */
std::string describeOpenError (int error, UsbLocation where);

class LibusbBus
{
public:
    class HotplugListener
    {
    public:
        virtual ~HotplugListener() = default;
        /** A device the driver could stream on arrived. On the event thread: note it, no more. */
        virtual void arrived (UsbLocation where) = 0;
        /** A device left (any device: compare the location). On the event thread. */
        virtual void left (UsbLocation where) = 0;
    };

    /** Kernel priority of the event thread, which runs the streaming completions. */
    static constexpr int eventPriority = 28;

    /** Nothing, with `error` set, when libusb cannot start. */
    static std::unique_ptr<LibusbBus> create (bool anyUac1, UsbLog log, std::string& error);

    /** Stops hot-plug notices and the event thread. Devices opened here must be gone. */
    ~LibusbBus();

    LibusbBus (const LibusbBus&) = delete;
    LibusbBus& operator= (const LibusbBus&) = delete;

    /** Every USB device with an audio interface or our IDs, matched or not. `openDevices`
        also reads product strings and who holds the interfaces (opening, not claiming). */
    std::vector<FoundUsbDevice> probe (bool openDevices);

    /** Opens the first device the driver can stream on and claims its streaming interfaces;
        nothing, with `error` set, if there is none or it cannot be had. */
    std::unique_ptr<LibusbUac1Device> openFirst (std::string& error);

    /** Opens the usable device at `where`. */
    std::unique_ptr<LibusbUac1Device> open (UsbLocation where, std::string& error);

    /** Starts hot-plug notices; false when the platform has none. The listener must outlive
        the bus. */
    bool watch (HotplugListener& listener);

private:
    LibusbBus (libusb_context* context, bool anyUac1, UsbLog log);

    FoundUsbDevice describe (libusb_device* device, bool open);
    std::unique_ptr<LibusbUac1Device> openDevice (libusb_device* device, const FoundUsbDevice& found,
                                                  std::string& error);
    static int hotplugEvent (libusb_context* context, libusb_device* device, int event, void* self);

    libusb_context* const context;
    const bool anyUac1;
    const UsbLog log;
    HotplugListener* listener = nullptr;
    int hotplugHandle = 0;
    bool hotplugRegistered = false;
    std::atomic<bool> running{true};
    std::unique_ptr<SystemThread> eventThread;
};

} // namespace tz
