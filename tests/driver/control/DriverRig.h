// A driver with one started device on the simulated headset, its time advanced by the test:
// the real driver entry, device start-up and control dispatch, the key-file settings store in
// a temporary folder. Control requests are handed to the dispatch as TestRequest objects, a
// small stand-in for the channel's requests that records how each one completed.
#pragma once

#include "../kernel/TempFolder.h"
#include "driver/device/Driver.h"
#include "driver/kernel/linux/KeyFileRegistryStore.h"
#include "driver/kernel/sim/ManualClock.h"
#include "driver/sound/SignalSinks.h"
#include "driver/sound/SignalSources.h"
#include "driver/usb/sim/SimulatedUac1Device.h"
#include "protocol/ControlPacket.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tz::test
{

class CountingEvent : public EventReference
{
public:
    explicit CountingEvent (std::shared_ptr<std::atomic<int>> counter) : sets (std::move (counter)) {}
    void set() noexcept override { ++*sets; }

private:
    std::shared_ptr<std::atomic<int>> sets;
};

/** One control request: the caller's bytes, a zero-filled reply of the caller's length, and
    an event the caller may attach under a handle. */
class TestRequest : public IoRequest
{
public:
    TestRequest (uint32_t controlCode, std::vector<uint8_t> inputBytes, size_t outputLength)
        : code (controlCode), in (std::move (inputBytes)), out (outputLength, 0)
    {
    }

    uint32_t controlCode() const noexcept override { return code; }
    std::span<const uint8_t> input() const noexcept override { return in; }
    std::span<uint8_t> output() noexcept override { return out; }

    std::unique_ptr<EventReference> referenceEvent (int64_t handle) override
    {
        if (handle != eventHandle || eventHandle == 0)
            return nullptr;
        return std::make_unique<CountingEvent> (eventSets);
    }

    void markPending (CancelRoutine routine, void* context) override
    {
        cancelRoutine = routine;
        cancelContext = context;
    }

    void complete (int32_t status) override
    {
        if (!completion)
            completion = status;
    }

    /** What the transport does when the caller cancels or goes away. */
    void cancel()
    {
        if (cancelRoutine != nullptr)
            cancelRoutine (*this, cancelContext);
    }

    int32_t field (size_t offset) const { return ctl::readI32 (out, offset).value_or (-1); }

    const uint32_t code;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    int64_t eventHandle = 0;
    std::shared_ptr<std::atomic<int>> eventSets = std::make_shared<std::atomic<int>> (0);
    CancelRoutine cancelRoutine = nullptr;
    void* cancelContext = nullptr;
    std::optional<int32_t> completion;
};

/** The device as the driver sees it: every call goes on to the simulated headset, and the
    ones that order matters for are logged ("rate <endpoint>", "submit <endpoint>"). */
class LoggingUsbDevice : public UsbDevice
{
public:
    explicit LoggingUsbDevice (UsbDevice& lower) : device (lower) {}

    int32_t controlTransfer (const ControlSetup& setup, std::span<uint8_t> data, std::chrono::milliseconds timeout,
                             uint32_t& transferred) override
    {
        if (setup.request == 0x01 && setup.value == 0x0100) // SET_CUR of the sampling frequency
            note ("rate " + std::to_string (setup.index));
        return device.controlTransfer (setup, data, timeout, transferred);
    }
    int32_t setConfiguration (uint8_t value) override { return device.setConfiguration (value); }
    int32_t selectInterface (uint8_t number, uint8_t alternate) override
    {
        return device.selectInterface (number, alternate);
    }
    int32_t resetPipe (uint8_t endpoint) override { return device.resetPipe (endpoint); }
    void submitIsochronous (UsbRequest& request) override
    {
        note ("submit " + std::to_string (request.endpoint()));
        device.submitIsochronous (request);
    }
    void cancel (UsbRequest& request) override { device.cancel (request); }

    std::vector<std::string> log() const
    {
        std::lock_guard lock (mutex);
        return entries;
    }
    void clearLog()
    {
        std::lock_guard lock (mutex);
        entries.clear();
    }

private:
    void note (std::string entry)
    {
        std::lock_guard lock (mutex);
        entries.push_back (std::move (entry));
    }

    UsbDevice& device;
    mutable std::mutex mutex;
    std::vector<std::string> entries;
};

/** Filter factories as a set of names, with a count of every creation. */
class RecordingFactories : public FilterFactories
{
public:
    bool create (const FilterFactory& factory) override
    {
        ++created;
        return names.insert (factory.referenceString).second;
    }
    void destroy (const FilterFactory& factory) override { names.erase (factory.referenceString); }

    std::set<std::string> names;
    int created = 0;
};

/** The name of the audio filter's device interface at `rate`. */
inline std::string audioInterface (int32_t rate)
{
    return FilterFactory::of (audioFilterDescriptor (rate), rate).referenceString;
}

inline std::vector<uint8_t> packet (std::initializer_list<int32_t> fields, size_t length)
{
    std::vector<uint8_t> bytes (length, 0);
    size_t at = 0;
    for (auto f : fields)
    {
        ctl::writeI32 (bytes, at, f);
        at += 4;
    }
    return bytes;
}

class DriverRig
{
public:
    explicit DriverRig (SimDeviceConfig config = {}, bool startNow = true)
        : store (folder.path() / "state" / "tolvar-zel-service.conf"), sim (config, microphone, headphones),
          driver (store, clock)
    {
        device = driver.addDevice (usb, factories);
        if (startNow)
            device->start();
    }

    ~DriverRig()
    {
        device.reset();
        sim.stopRealTime();
    }

    DeviceContext& context() { return *device->context(); }

    int32_t dispatch (TestRequest& r) { return device->controlDispatcher().dispatch (r); }

    // Stream commands, with the program's buffer sizes.
    TestRequest stream (int32_t command, int32_t token, size_t length = ctl::stream::shortLength)
    {
        return TestRequest (ctl::IoctlAsioStream, packet ({command, token}, length), length);
    }

    /** Opens a stream with an event; the token, or 0 when the open failed. */
    int32_t open (std::shared_ptr<std::atomic<int>>* eventSets = nullptr)
    {
        auto r = TestRequest (ctl::IoctlAsioStream, packet ({ctl::StreamOpen, 0, 7, 0}, ctl::stream::openLength),
                              ctl::stream::openLength);
        r.eventHandle = 7;
        if (eventSets != nullptr)
            *eventSets = r.eventSets;
        return dispatch (r) == ctl::StatusSuccess ? r.field (ctl::stream::openReplyToken) : 0;
    }

    int32_t command (int32_t command, int32_t token)
    {
        auto r = stream (command, token);
        return dispatch (r);
    }

    int32_t settingsSet (int32_t subCode, int32_t value, int32_t second = 0)
    {
        TestRequest r (ctl::IoctlDeviceSettings, packet ({ctl::SettingsSet, subCode, value, second}, 128), 128);
        return dispatch (r);
    }

    TestRequest settingsGet (int32_t subCode)
    {
        TestRequest r (ctl::IoctlDeviceSettings, packet ({ctl::SettingsGet, subCode}, 128), 128);
        dispatch (r);
        return r;
    }

    ctl::DeviceInfo info()
    {
        auto r = settingsGet (ctl::GetDeviceInfo);
        return ctl::decodeDeviceInfo (r.out);
    }

    ctl::MixerState mixer()
    {
        auto r = settingsGet (ctl::GetMixerState);
        return ctl::decodeMixerState (r.out);
    }

    /** Runs the device for `ms` milliseconds of its own time (periods complete here). */
    void run (int ms) { sim.advance (std::chrono::milliseconds (ms)); }

    TempFolder folder;
    KeyFileRegistryStore store;
    ManualClock clock;
    ToneSource microphone{440.0, 48000, 8000};
    NullSink headphones;
    SimulatedUac1Device sim;
    LoggingUsbDevice usb{sim};
    RecordingFactories factories;
    Driver driver;
    std::unique_ptr<DriverDevice> device;
};

} // namespace tz::test
