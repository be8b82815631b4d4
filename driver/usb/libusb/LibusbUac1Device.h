// The USB seam over libusb-1.0: one opened USB audio device. It claims the two streaming
// interfaces of its layout (detaching the kernel's driver from those two only, and giving them
// back when it lets go), passes control requests through, maps the driver's alternate setting 1
// onto the layout's, and runs isochronous transfers on a fixed set of libusb transfers.
//
// Transfer slots: each submitted UsbRequest borrows a preallocated libusb transfer and its
// bounce buffer until it completes, so nothing is allocated once streaming runs. Packets go on
// the wire back to back as libusb lays them out; they are copied from and to the request's own
// packet offsets, and a mono microphone is widened to the stereo frames the driver expects.
// Completions arrive on the bus's event thread in the order the device completes them.
//
// Errors a real bus produces (a failed or stalled transfer, a device gone mid-transfer) become
// the driver's status codes and one log line per run of the same error on an endpoint.
#pragma once

#include "driver/kernel/SpinLock.h"
#include "driver/usb/UsbDevice.h"
#include "driver/usb/libusb/Uac1Layout.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct libusb_device_handle;
struct libusb_transfer;

namespace tz
{

/** Where a device sits: bus number and address, as in /dev/bus/usb/BBB/AAA. */
struct UsbLocation
{
    uint8_t bus = 0;
    uint8_t address = 0;

    bool operator== (const UsbLocation&) const = default;
    std::string text() const; // "1-5"
    std::string node() const; // "/dev/bus/usb/001/005"
};

/** Where the USB backend's log lines go; called from any thread, the event thread included. */
using UsbLog = std::function<void (std::string_view)>;

class LibusbUac1Device : public UsbDevice
{
public:
    /** Transfers in flight at once (the engines keep at most a dozen). */
    static constexpr size_t transferSlots = 32;
    static constexpr size_t slotBufferBytes = size_t (UsbRequest::maxPackets) * 1024;

    /** Takes the handle; claims nothing yet. `deviceFd` is the handle's usbfs descriptor, for
        giving detached interfaces back at a crash (-1: not known). */
    LibusbUac1Device (libusb_device_handle* handle, Uac1Layout layout, UsbLocation where, uint16_t vendorId,
                      uint16_t productId, UsbLog log, int deviceFd = -1);

    /** Cancels what is still in flight, waits for it (bounded), and gives the interfaces back. */
    ~LibusbUac1Device() override;

    LibusbUac1Device (const LibusbUac1Device&) = delete;
    LibusbUac1Device& operator= (const LibusbUac1Device&) = delete;

    /** Detaches the kernel's driver from the two streaming interfaces and claims them. On
        failure everything taken is given back and `error` says what stood in the way. */
    bool claimStreamingInterfaces (std::string& error);

    /** Releases the streaming interfaces and hands back those the kernel's driver had. */
    void releaseStreamingInterfaces();

    // UsbDevice
    int32_t controlTransfer (const ControlSetup& setup, std::span<uint8_t> data, std::chrono::milliseconds timeout,
                             uint32_t& transferred) override;
    int32_t setConfiguration (uint8_t configurationValue) override;
    int32_t selectInterface (uint8_t interfaceNumber, uint8_t alternateSetting) override;
    int32_t resetPipe (uint8_t endpointAddress) override;
    void submitIsochronous (UsbRequest& request) override;
    void cancel (UsbRequest& request) override;

    const Uac1Layout& layout() const noexcept { return streams; }
    /** For log lines and the status line: "3206:6002 at 1-5". */
    const std::string& name() const noexcept { return deviceName; }
    UsbLocation location() const noexcept { return where; }

    /** Vendor requests that reached the device with this bRequest (answered or not). */
    uint64_t vendorRequestCount (uint8_t request) const noexcept;

    /** The interfaces whose kernel driver this device detached (and will give back). */
    std::string detachedInterfaces() const;

private:
    struct Slot
    {
        LibusbUac1Device* owner = nullptr;
        libusb_transfer* transfer = nullptr;
        std::unique_ptr<uint8_t[]> buffer;
        UsbRequest* request = nullptr; // guarded by slotLock
        bool mono = false;             // a mono capture transfer, widened on completion
    };

    static void transferDone (libusb_transfer* transfer);
    void finish (Slot& slot) noexcept;
    Slot* bind (UsbRequest& request) noexcept;
    void unbind (Slot& slot) noexcept;
    const Uac1Stream* streamFor (uint8_t endpoint) const noexcept;
    void noteError (uint8_t endpoint, int kind, const char* what) noexcept;
    void noteSuccess (uint8_t endpoint) noexcept;
    void say (const char* format, ...) const noexcept __attribute__ ((format (printf, 2, 3)));

    libusb_device_handle* const handle;
    const int deviceFd;
    const Uac1Layout streams;
    const UsbLocation where;
    const std::string deviceName;
    const UsbLog log;

    std::array<Slot, transferSlots> slots;
    SpinLock slotLock; // the slots' request bindings; held for a few instructions, or a cancel
    std::atomic<int> inFlight{0};

    std::atomic<bool> gone{false};               // the device answered that it is no longer there
    std::array<bool, 2> claimed{};               // playback, capture
    std::array<bool, 2> detached{};              // the kernel's driver was detached from it
    std::array<std::atomic<int>, 2> lastError{}; // per stream: the error last logged, 0 after a success
    std::array<std::atomic<uint64_t>, 256> vendorRequests{};
};

} // namespace tz
