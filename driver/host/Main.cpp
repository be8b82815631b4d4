// tolvar-zel as a host process: the driver with a USB headset (real over libusb, or simulated),
// reachable by ZEL Audio through the device interfaces it publishes in the run folder. Signals
// stand in for what the system would do to the device (see --help); a real device's arrival and
// removal raise them too.
#include "driver/channel/ChannelHost.h"
#include "driver/core/settings/PersistedSettings.h"
#include "driver/device/Driver.h"
#include "driver/host/HostOptions.h"
#include "driver/host/PluggedDevice.h"
#include "driver/host/SystemAudioBackend.h"
#include "driver/host/UsbBackends.h"
#include "driver/kernel/linux/KeyFileRegistryStore.h"
#include "driver/kernel/linux/MonotonicClock.h"

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
using namespace tz;

// The one list of signals the host takes. main() blocks this set and run() waits on the same set:
// a signal blocked but not waited for would stay pending unseen, and one waited for but not
// blocked could still end the process by its default action. In glibc SIGRTMIN is a function call,
// not a constant, so the set is built at run time.
sigset_t handledSignals()
{
    sigset_t set;
    sigemptyset (&set);
    for (int s : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2, SIGRTMIN, SIGRTMIN + 1, SIGRTMIN + 2, SIGRTMIN + 3, SIGRTMIN + 4})
        sigaddset (&set, s);
    return set;
}

void say (const std::string& line)
{
    std::printf ("tolvar-zel: %s\n", line.c_str());
    // Stdout is fully buffered when it is a pipe or a file; without the flush a process reading it
    // would not see the line until the buffer filled.
    std::fflush (stdout);
}

void warn (const std::string& line)
{
    std::fprintf (stderr, "tolvar-zel: %s\n", line.c_str());
}

// "vendor requests 0x41=2 0x42=130": the counts of the vendor requests that reached the device
// since it arrived, by bRequest, those never sent left out.
std::string vendorRequestLine (PluggedDevice* device)
{
    if (device == nullptr)
        return "vendor requests (no device)";

    std::string line = "vendor requests";
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
    for (int request = 0; request < 256; ++request)
        if (const auto count = device->headset().vendorRequestCount (uint8_t (request)); count > 0)
        {
            // The longest item is a space, 0xff, an equals sign and a 20-digit count: 26
            // characters and the terminator, which fit in 40.
            char item[40];
            std::snprintf (item, sizeof (item), " 0x%02x=%llu", request, (unsigned long long)count);
            line += item;
        }
    return line;
}

// Sets up the parts in order of dependence, then serves signals until SIGTERM or SIGINT. It
// returns 1 when the settings folder, the run folder, the USB backend or the system audio cannot
// be used; a missing device is no failure.
int run (const HostOptions& options)
{
    KeyFileRegistryStore store (options.stateFolder.empty() ? KeyFileRegistryStore::defaultPath()
                                                            : options.stateFolder / "tolvar-zel-service.conf",
                                warn);
    if (const auto problem = store.folderProblem(); !problem.empty())
    {
        warn (problem + ": the device settings cannot be kept there");
        return 1;
    }

    const auto runFolder = options.runFolder.empty() ? ChannelHost::defaultRunFolder() : options.runFolder;
    std::string whyNot;
    auto host = ChannelHost::create (runFolder, &whyNot);
    if (host == nullptr)
    {
        warn ("the run folder " + runFolder.string() + " cannot be used: " + whyNot);
        return 1;
    }
    // Saved before the loadSettings calls below, which supply the rate for the system audio and
    // for each plugIn.
    if (options.rate)
        saveRate (store, *options.rate);

    MonotonicClock clock;
    Driver driver (store, clock);

    std::string note;
    auto backend = chooseUsbBackend (
        options, [] (std::string_view line) { warn (std::string (line)); }, note);
    // A note can come with a usable backend, as when the simulated headset stands in, so only the
    // null pointer ends the host.
    if (!note.empty())
        warn (note);
    if (backend == nullptr)
        return 1;

    std::string error;
    auto systemAudio = chooseSystemAudio (options, loadSettings (store).rate, say, error);
    if (systemAudio == nullptr)
    {
        warn (error);
        return 1;
    }

    // Nothing when the backend has no device now (a real one may arrive later).
    auto arrive = [&]() -> std::unique_ptr<PluggedDevice>
    {
        // A simulated headset's own clock starts at the rate the driver will set.
        std::string problem;
        auto headset = backend->plugIn (options, loadSettings (driver.serviceKey()).rate, problem);
        if (!problem.empty())
            warn (problem);
        if (headset == nullptr)
            return nullptr;
        problem.clear();
        auto device =
            std::make_unique<PluggedDevice> (options, std::move (headset), *host, driver, *systemAudio, problem);
        if (!problem.empty())
            warn (problem);
        return device;
    };

    auto statusLine = [&] (PluggedDevice& d)
    {
        char status[768];
        std::snprintf (status, sizeof (status),
                       "device %s (%s) at %d Hz in %s, settings in %s, system audio %s, pid %d",
                       options.instanceId.c_str(), d.headset().description().c_str(),
                       d.device().context()->currentRate.load(), runFolder.c_str(), store.path().c_str(),
                       systemAudio->name().c_str(), int (::getpid()));
        return std::string (status);
    };

    auto device = arrive();
    // This is still the text from chooseSystemAudio: the simulation can return a backend and yet
    // report trouble with its recording file. arrive() keeps its own problem string and prints
    // that itself.
    if (!error.empty())
        warn (error);

    if (device != nullptr)
        say (statusLine (*device));
    else
        say ("no device yet, waiting for one (" + std::string (backend->name()) + ") in " + runFolder.string() +
             ", pid " + std::to_string (::getpid()));

    const auto signals = handledSignals();
    // Signals are taken one at a time in ordinary code on this thread, not in a handler, so a
    // branch may lock, allocate and join threads, and an arrival cannot overlap a removal.
    for (;;)
    {
        int signal = 0;
        if (sigwait (&signals, &signal) != 0)
            continue;

        if (signal == SIGTERM || signal == SIGINT)
        {
            // The device goes before the system audio, because its SystemAudioStack holds a
            // reference to that backend and services the backend's endpoints on a thread.
            // Resetting both here also puts the "shut down" line after their teardown.
            driver.shutdown();
            device.reset();
            systemAudio.reset();
            say ("shut down");
            return 0;
        }
        if (signal == SIGUSR1 && device != nullptr)
        {
            device->surpriseRemove();
            // The destructor calls removeDevice() again, which returns at once because
            // surpriseRemove() has already set the removed flag.
            device.reset();
            say ("device removed");
        }
        else if (signal == SIGUSR2 && device == nullptr)
        {
            // Reached only without a device, so a repeated SIGUSR2 cannot plug in a second one.
            // When arrive() finds nothing, the host goes on waiting and a later SIGUSR2 tries
            // again.
            device = arrive();
            if (device != nullptr)
            {
                say ("device arrived");
                say (statusLine (*device));
            }
        }
        else if (signal == SIGRTMIN && device != nullptr)
        {
            device->device().setPower (false);
            say ("device in low power");
        }
        else if (signal == SIGRTMIN + 1 && device != nullptr)
        {
            device->device().setPower (true);
            say ("device at full power");
        }
        else if (signal == SIGRTMIN + 2 && device != nullptr)
        {
            if (!device->headset().raiseDeviceEvent())
                warn ("only the simulated device reports events on request");
        }
        else if (signal == SIGRTMIN + 3)
        {
            say (vendorRequestLine (device.get()));
        }
        else if (signal == SIGRTMIN + 4)
        {
            const auto state = device != nullptr ? device->systemAudio().report() : std::string ("(no device)");
            // With the simulation and no device this reads "system audio sim: (no device)"; with a
            // device whose endpoints report nothing it is just "system audio sim".
            say ("system audio " + systemAudio->name() + (state.empty() ? "" : ": " + state));
        }
    }
}
} // namespace

int main (int argc, char** argv)
{
    const auto parsed = tz::parseHostOptions (std::vector<std::string> (argv + 1, argv + argc));
    if (!parsed.error.empty())
    {
        std::fprintf (stderr, "tolvar-zel: %s\n\n%s", parsed.error.c_str(), tz::hostUsage().c_str());
        // Exit code 2 sets a bad command line apart from the 1 that run() returns on failure.
        return 2;
    }
    if (parsed.options.showHelp)
    {
        std::printf ("%s", tz::hostUsage().c_str());
        return 0;
    }
    // Runs before the signals are blocked, so Ctrl-C still ends a probe in the ordinary way.
    if (parsed.options.probe)
        return tz::printUsbProbe (parsed.options);

    // Every thread the host starts inherits the mask, so the signals arrive only at sigwait.
    const auto signals = handledSignals();
    pthread_sigmask (SIG_BLOCK, &signals, nullptr);
    // A write to a connection whose other end has closed then fails with EPIPE instead of ending
    // the process.
    std::signal (SIGPIPE, SIG_IGN);

    return run (parsed.options);
}
