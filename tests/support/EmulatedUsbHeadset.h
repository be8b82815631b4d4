// A USB headset emulated in user space for the libusb backend's tests: umockdev presents it in a
// private sysfs and /dev (the test runs with libumockdev-preload, so libusb sees this device and
// no other), and this process answers libusb's usbdevfs ioctls on umockdev's handler thread.
//
// Control requests are answered by the simulated headset (its descriptors, rates and vendor
// requests). Isochronous transfers are held as the device received them until the test runs the
// device's clock: completeTransfers() finishes the oldest held transfers of an endpoint, IN
// packets full of microphone samples, OUT packets recorded byte for byte. Faults: failed
// transfers, stalled control requests, a kernel driver that will not let go, and removal with
// transfers in flight.
#pragma once

#include "driver/sound/SampleSource.h"
#include "driver/usb/sim/SimulatedUac1Device.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace zeltest
{

struct EmulatedHeadsetModel
{
    uint16_t vendorId = 0x3206;
    uint16_t productId = 0x6002;
    std::string product = "ZEL USB Audio";
    bool monoCapture = false;        // its capture format has one channel
    int16_t microphoneSample = 1000; // every sample the microphone sends
};

class EmulatedUsbHeadset
{
public:
    static constexpr uint8_t bus = 1;
    static constexpr uint8_t address = 5;
    static constexpr uint8_t playbackEndpoint = 0x01;
    static constexpr uint8_t captureEndpoint = 0x81;

    /** Whether libumockdev-preload is loaded (the test's environment must set LD_PRELOAD). */
    static bool preloadActive();

    /** The testbed, empty. */
    EmulatedUsbHeadset();
    ~EmulatedUsbHeadset();

    EmulatedUsbHeadset (const EmulatedUsbHeadset&) = delete;
    EmulatedUsbHeadset& operator= (const EmulatedUsbHeadset&) = delete;

    /** The headset appears at bus 1 address 5, its two streaming interfaces bound to the
        kernel's sound driver. */
    void plug (const EmulatedHeadsetModel& model = {});

    /** Pulled out: held transfers complete as the kernel completes them at a disconnect, new
        ones are refused, and the removal is announced. */
    void unplug();

    // The device's clock.
    /** Completes up to `count` of the endpoint's oldest held transfers; returns how many. */
    int completeTransfers (uint8_t endpoint, int count);
    int heldTransfers (uint8_t endpoint) const;

    // Faults.
    /** The next `count` transfers of the endpoint complete with this URB status (-EPROTO...),
        or with `packetsOnly` complete with every packet failing so (-EPIPE: a stall). */
    void failNextTransfers (uint8_t endpoint, int count, int urbStatus, bool packetsOnly = false);
    /** Control requests with this bRequest stall. */
    void stallControlRequest (uint8_t request);
    /** The kernel's driver refuses to be detached from interfaces. */
    void holdKernelDriver (bool hold);

    // What the device saw.
    std::vector<int16_t> playedSamples() const;
    std::vector<uint32_t> outPacketLengths() const;
    int alternateSetting (uint8_t interfaceNumber) const;
    bool kernelDriverBound (uint8_t interfaceNumber) const;
    bool claimed (uint8_t interfaceNumber) const;
    int clearedHalts (uint8_t endpoint) const;
    tz::SimulatedUac1Device& headset() { return *sim; }

private:
    struct HeldUrb
    {
        UMockdevIoctlData* urb = nullptr;        // with its buffer resolved as a child
        UMockdevIoctlData* bufferData = nullptr; // owned by `urb`
        uint8_t* buffer = nullptr;
        unsigned long clientAddress = 0;
    };

    static int onIoctl (UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
    bool handle (UMockdevIoctlClient* client);
    bool submit (UMockdevIoctlClient* client);
    void finishIso (HeldUrb& held, int status);
    void finishControl (HeldUrb& held);
    std::string devicePath() const;

    UMockdevTestbed* testbed = nullptr;
    UMockdevIoctlBase* handler = nullptr;

    std::unique_ptr<tz::SampleSource> silence;
    std::unique_ptr<tz::SampleSink> nowhere;
    std::unique_ptr<tz::SimulatedUac1Device> sim;
    EmulatedHeadsetModel model;
    std::vector<uint8_t> deviceDescriptor, configuration;

    mutable std::mutex lock; // everything below; the handler thread and the test both use it
    std::map<uint8_t, std::deque<HeldUrb>> held;
    std::deque<HeldUrb> reapable;
    struct Failure
    {
        int count = 0;
        int status = 0;
        bool packetsOnly = false;
    };
    std::map<uint8_t, Failure> failures;
    std::vector<uint8_t> stalledRequests;
    std::map<uint8_t, int> alternates, halts;
    std::map<uint8_t, bool> kernelBound, claimedInterfaces;
    bool kernelDriverHeld = false;
    bool gone = false;
    std::vector<uint8_t> played;
    std::vector<uint32_t> outLengths;
};

} // namespace zeltest
