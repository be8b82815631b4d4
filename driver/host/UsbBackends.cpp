/*
 * Provides the headset the driver runs on, either simulated or a real one over libusb, and decides
 * between them once at start. The host calls plugIn for each arrival and owns the headset it gets;
 * the backend stays for the whole run. With libusb, the bus's event thread compares arrivals and
 * departures with the location of the plugged device and turns them into SIGUSR2 and SIGUSR1, so
 * plugging and removal happen on the host's main thread. That location is the one value the two
 * threads share here, and it is atomic.
 */
#include "driver/host/UsbBackends.h"

#include "driver/host/AudioSources.h"
#include "driver/usb/libusb/LibusbBus.h"
#include "driver/usb/sim/SimulatedUac1Device.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace tz
{

namespace
{
// Pads each id to four hex digits, so 0x3206 and 0x6002 give "3206:6002": nine characters and the
// terminator.
std::string hexIds (uint16_t vendorId, uint16_t productId)
{
    char text[16];
    std::snprintf (text, sizeof (text), "%04x:%04x", vendorId, productId);
    return text;
}

//==============================================================================
class SimulatedHeadset : public HostHeadset
{
public:
    // The source and the sink share one error string, and trouble with either does not stop the
    // construction. They are made first because the simulated device is given references to both.
    SimulatedHeadset (const HostOptions& options, int32_t rate, std::string& error)
        : microphone (makeSource (options.microphone, rate, error)),
          headphones (makeSink (options.headphonesWav, rate, error))
    {
        SimDeviceConfig config;
        config.vendorId = options.vendorId;
        config.productId = options.productId;
        config.product = options.product;
        config.interfaceCount = options.interfaceCount;
        config.sampleRate = rate;
        config.clockPpm = options.clockPpm;
        sim = std::make_unique<SimulatedUac1Device> (config, *microphone, *headphones);
        // The simulated clock runs from here until stop(), which PluggedDevice calls after the
        // driver's device is gone.
        sim->startRealTime();
        text = "simulated " + options.product + ", " + hexIds (options.vendorId, options.productId);
    }

    UsbDevice& usb() noexcept override { return *sim; }
    std::string description() const override { return text; }
    void unplug() override { sim->surpriseRemove(); }
    void stop() override { sim->stopRealTime(); }
    bool raiseDeviceEvent() override
    {
        sim->raiseDeviceEvent();
        return true;
    }
    uint64_t vendorRequestCount (uint8_t request) const override { return sim->vendorRequestCount (request); }

private:
    std::unique_ptr<SampleSource> microphone;
    std::unique_ptr<SampleSink> headphones;
    // Declared after the microphone and the headphones so that it is destroyed before them; it
    // refers to both.
    std::unique_ptr<SimulatedUac1Device> sim;
    std::string text;
};

class SimulatedBackend : public UsbBackend
{
public:
    std::string_view name() const noexcept override { return "sim"; }
    std::unique_ptr<HostHeadset> plugIn (const HostOptions& options, int32_t rate, std::string& error) override
    {
        return std::make_unique<SimulatedHeadset> (options, rate, error);
    }
};

//==============================================================================
/** Where the plugged device sits, packed for the event thread to compare (0: none). */
using PackedLocation = std::atomic<uint32_t>;

// Bit 16 is set in every packed location, so even bus 0, address 0 differs from the 0 that means
// no device. Bus 3, address 7 gives 0x10307.
uint32_t pack (UsbLocation where) noexcept
{
    return 0x10000u | uint32_t (where.bus) << 8 | where.address;
}

// While this object lives, the backend's plugged value holds its location, and the destructor
// clears it. The value belongs to the backend, which must therefore outlive the headset.
class RealHeadset : public HostHeadset
{
public:
    RealHeadset (std::unique_ptr<LibusbUac1Device> d, UsbLocation where, PackedLocation& plugged)
        : device (std::move (d)), plugged (plugged)
    {
        plugged = pack (where);
    }

    ~RealHeadset() override { plugged = 0; }

    UsbDevice& usb() noexcept override { return *device; }
    // Built at each call because the detached interfaces are asked for anew. A capture side with
    // one channel gets " (mono)", and the kernel driver's part is left out when nothing was
    // detached.
    std::string description() const override
    {
        const auto& layout = device->layout();
        auto text = device->name() + ", " + kindName (layout.kind) + ", playback on interface " +
                    std::to_string (layout.playback.interfaceNumber) + ", capture on interface " +
                    std::to_string (layout.capture.interfaceNumber) + (layout.capture.channels == 1 ? " (mono)" : "");
        if (const auto detached = device->detachedInterfaces(); !detached.empty())
            text += ", taken from the kernel's driver: " + detached;
        return text;
    }
    uint64_t vendorRequestCount (uint8_t request) const override { return device->vendorRequestCount (request); }

private:
    std::unique_ptr<LibusbUac1Device> device;
    PackedLocation& plugged;
};

class LibusbBackend : public UsbBackend, private LibusbBus::HotplugListener
{
public:
    LibusbBackend (std::unique_ptr<LibusbBus> b, HostLog l) : bus (std::move (b)), log (std::move (l))
    {
        // Without notices the backend still works: a device present now can be opened, and a
        // SIGUSR2 sent by hand makes the host try again.
        if (!bus->watch (*this))
            log ("libusb has no hot-plug notices here: devices plugged in later are not seen");
    }

    // The bus's event thread calls back into this object: it stops first.
    ~LibusbBackend() override { bus.reset(); }

    std::string_view name() const noexcept override { return "libusb"; }

    // Opens whatever device the bus offers first; the options and the rate are not used. On
    // failure nothing is marked as plugged, so the next arrival notice still raises a signal.
    std::unique_ptr<HostHeadset> plugIn (const HostOptions&, int32_t, std::string& error) override
    {
        std::string why;
        auto device = bus->openFirst (why);
        if (device == nullptr)
        {
            error = why;
            return nullptr;
        }
        const auto where = device->location();
        return std::make_unique<RealHeadset> (std::move (device), where, plugged);
    }

private:
    // On the event thread: only signals, which the host's main loop takes in turn.
    void arrived (UsbLocation) override
    {
        // An arrival is passed on only while no headset exists, so a second device does not
        // disturb the first. One noticed before the host's first plugIn leaves a SIGUSR2 pending,
        // which the main loop ignores if that plugIn succeeded. The signal carries no location:
        // plugIn chooses the device again.
        if (plugged.load() == 0)
            ::kill (::getpid(), SIGUSR2);
    }
    void left (UsbLocation where) override
    {
        // Only the departure of the plugged device counts; other devices may leave unnoticed. With
        // no headset the value is 0, which no packed location equals.
        if (plugged.load() == pack (where))
            ::kill (::getpid(), SIGUSR1);
    }

    PackedLocation plugged{0};
    std::unique_ptr<LibusbBus> bus;
    HostLog log;
};
} // namespace

//==============================================================================
std::unique_ptr<UsbBackend> chooseUsbBackend (const HostOptions& options, HostLog log, std::string& note)
{
    // An explicit choice of the simulation returns before libusb is touched.
    if (options.usb == HostOptions::UsbChoice::sim)
        return std::make_unique<SimulatedBackend>();

    std::string error;
    // The log is copied here and not moved, since the backend at the end still needs it.
    auto bus = LibusbBus::create (options.anyUac1, log, error);
    if (bus == nullptr)
    {
        // Asked for by name, libusb has no substitute: the null pointer makes the host exit with
        // the reason in note. The automatic choice falls back to the simulation instead.
        if (options.usb == HostOptions::UsbChoice::libusb)
        {
            note = error;
            return nullptr;
        }
        note = error + "; the simulated headset stands in";
        return std::make_unique<SimulatedBackend>();
    }

    // Only the automatic choice needs a usable device now. With libusb asked for by name the
    // backend is returned without one, and the host waits for an arrival.
    if (options.usb == HostOptions::UsbChoice::automatic)
    {
        bool present = false;
        for (const auto& found : bus->probe (false))
            present = present || found.layout.usable();
        if (!present)
        {
            note = "no USB audio device the driver can stream on: the simulated headset stands in";
            // The bus is destroyed on this return, so a real device plugged in later does not
            // replace the simulated one during this run.
            return std::make_unique<SimulatedBackend>();
        }
    }
    return std::make_unique<LibusbBackend> (std::move (bus), std::move (log));
}

// Lists what the bus finds on stdout, with log lines and errors on stderr. Finding no device still
// returns 0; only a bus that cannot be created returns 1.
int printUsbProbe (const HostOptions& options)
{
    std::string error;
    // A string_view need not end in a null character, so its length is passed to the format.
    auto bus = LibusbBus::create (
        options.anyUac1,
        [] (std::string_view line) { std::fprintf (stderr, "tolvar-zel: %.*s\n", int (line.size()), line.data()); },
        error);
    if (bus == nullptr)
    {
        std::fprintf (stderr, "tolvar-zel: %s\n", error.c_str());
        return 1;
    }

    const auto found = bus->probe (true);
    if (found.empty())
        std::printf ("no USB audio devices\n");
    for (const auto& d : found)
    {
        std::printf ("%s %s (%s) %s\n", d.location.text().c_str(), hexIds (d.vendorId, d.productId).c_str(),
                     d.product.empty() ? "product unknown" : d.product.c_str(), d.location.node().c_str());
        // A device the driver cannot stream on is listed with the reason, and its interface
        // details are skipped.
        if (!d.layout.usable())
        {
            std::printf ("  not used: %s\n", d.layout.whyNot.c_str());
            continue;
        }
        const auto& l = d.layout;
        std::printf ("  %s: playback interface %d alternate setting %d endpoint %02x (%d bytes), capture interface "
                     "%d alternate setting %d endpoint %02x (%d bytes, %s)\n",
                     kindName (l.kind), l.playback.interfaceNumber, l.playback.alternateSetting, l.playback.endpoint,
                     l.playback.maxPacketBytes, l.capture.interfaceNumber, l.capture.alternateSetting,
                     l.capture.endpoint, l.capture.maxPacketBytes, l.capture.channels == 1 ? "mono" : "stereo");
        // A device that cannot be opened shows only that problem; whether the kernel's driver
        // holds its interfaces is told only for the others.
        if (!d.openProblem.empty())
            std::printf ("  cannot be opened: %s\n", d.openProblem.c_str());
        else if (d.kernelDriven.empty())
            std::printf ("  no kernel driver holds its streaming interfaces\n");
        else
        {
            // For interfaces 1 and 2 the pieces join to "the kernel's driver holds interface 1 2:
            // streaming detaches it until the host exits".
            std::printf ("  the kernel's driver holds interface");
            for (const int number : d.kernelDriven)
                std::printf (" %d", number);
            std::printf (": streaming detaches it until the host exits\n");
        }
    }
    return 0;
}

} // namespace tz
