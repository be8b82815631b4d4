// asio_loop_bench: 60 s of loopback through the program's ASIO driver at 48 kHz with 32-frame
// buffers, on the real-time clock. Prints the dropouts (periods the driver found the program's
// frames missing), the p50/p99 time from the stream event to the StreamWrite reaching the
// driver, and that p99 as a fraction of the buffer period (last line).
//
// With tolvar-zel built beside this program, the bench starts it with its simulated device in a
// private run folder, sets 48 kHz and 32 frames through the control channel and measures there;
// the driver host does not report its missing periods or event times, so dropouts are then the
// periods the program saw itself late for, and the time runs from the buffer thread's wake-up
// to the StreamWrite's completion. Without the host, a stand-in driver on a real-time period
// clock in this process serves the same channel, and both figures are measured at the driver.
//
// ASIO_BENCH_SECONDS overrides the run time; ZEL_BENCH_HOST_ARGS adds arguments for the host.
#include "PacedStreamDriver.h"

#include "AsioLoopback.h"
#include "device/asio/RealtimeThread.h"
#include "driver/channel/ChannelHost.h"
#include "protocol/ControlPacket.h"
#include "tests/support/HostControl.h"
#include "tests/support/TolvarHost.h"
#include "tests/support/WaitUntil.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace zel;

namespace
{
constexpr int rate = 48000;
constexpr int bufferFrames = 32;
constexpr int standInUsbBuffer = 5; // the driver's default packets per transfer

struct Result
{
    std::string driverKind;
    uint64_t buffers = 0, periods = 0, dropouts = 0;
    std::vector<int64_t> latencies;
    std::vector<int64_t> stepTimes; // buffer thread: wake-up to last request done
};

std::filesystem::path makeTempFolder()
{
    char pattern[] = "/tmp/asio-bench-XXXXXX";
    if (::mkdtemp (pattern) == nullptr)
        return {};
    return pattern;
}

int runSeconds()
{
    if (const char* s = std::getenv ("ASIO_BENCH_SECONDS"))
        return std::max (1, std::atoi (s));
    return 60;
}

void loopFor (AsioLoopback& loop, int seconds)
{
    for (int s = 0; s < seconds; ++s)
    {
        std::this_thread::sleep_for (std::chrono::seconds (1));
        if (loop.figures().resetRequests > 0)
        {
            std::printf ("the driver asked for a reset after %d s\n", s + 1);
            break;
        }
    }
}

//==============================================================================
bool runAgainstStandIn (Result& result, int seconds)
{
    const auto folder = makeTempFolder();
    ::setenv ("TOLVAR_ZEL_RUN_DIR", folder.c_str(), 1);

    PacedStreamDriver driver (rate, bufferFrames, standInUsbBuffer, size_t (seconds + 5) * 1000);

    // A driver serves a stream request in the calling thread's context, at its priority; the
    // channel host's threads inherit real-time scheduling from here to stand in for that.
    promoteCurrentThreadToRealtime();
    auto host = tz::ChannelHost::create (folder);
    if (host == nullptr)
        return false;

    auto device = host->publishDevice ("0001", "tolvar-zel-service", driver);
    if (device == nullptr || !device->addInterface ("wave48000") || !device->addInterface ("xmosctl"))
        return false;

    std::atomic<bool> stopPeriods{false};
    std::thread periods ([&] { driver.runPeriods (stopPeriods); });

    bool ok = false;
    {
        AsioLoopback loop (size_t (seconds + 5) * 1000);
        const auto error = loop.open();

        if (error.empty() && loop.start())
        {
            loopFor (loop, seconds);
            result.buffers = loop.figures().buffers;
            result.stepTimes = loop.stepTimes();
            loop.close();
            ok = true;
        }
        else
        {
            std::fprintf (stderr, "asio_loop_bench: %s\n", error.c_str());
        }
    }

    stopPeriods = true;
    periods.join();
    device.reset();
    host.reset();
    std::filesystem::remove_all (folder);

    result.driverKind = "stand-in driver (tolvar-zel not built), USB buffer " + std::to_string (standInUsbBuffer);
    result.periods = driver.periods();
    result.dropouts = driver.missingPeriods();
    result.latencies = driver.writeLatencies();
    return ok;
}

//==============================================================================
bool runAgainstHost (Result& result, int seconds)
{
    std::vector<std::string> extraArguments;
    if (const char* extra = std::getenv ("ZEL_BENCH_HOST_ARGS"))
    {
        std::istringstream words (extra);
        for (std::string w; words >> w;)
            extraArguments.push_back (w);
    }

    zeltest::TolvarHost host (extraArguments);
    if (!host.start())
    {
        std::fprintf (stderr, "asio_loop_bench: the host published no device\n%s", host.output().c_str());
        return false;
    }

    zeltest::HostControl control (host.runFolder());
    bool ok = false;
    control.settingsSet (ctl::SetSampleRate, rate);
    control.settingsSet (ctl::SetAsioBuffer, bufferFrames);

    // A rate change replaces the audio filter; the control filter stays.
    ctl::DeviceInfo info;
    zeltest::waitUntil (
        [&]
        {
            info = control.deviceInfo();
            return info.sampleRate == rate && info.asioBuffer == bufferFrames;
        },
        2);

    AsioLoopback loop (size_t (seconds + 5) * 2000);
    const auto error = loop.open();
    loop.setPeriodBytes (rate / 1000 * std::max (1, info.usbBuffer) * 12);

    if (error.empty() && loop.start())
    {
        const auto begin = std::chrono::steady_clock::now();
        loopFor (loop, seconds);
        const auto f = loop.figures();
        result.buffers = f.buffers;
        result.dropouts = f.latePeriods + f.outputBuffersDropped + f.outputWritesRefused;
        result.periods = uint64_t (std::chrono::duration<double> (std::chrono::steady_clock::now() - begin).count() *
                                   1000.0 / std::max (1, info.usbBuffer));
        result.latencies = loop.stepTimes();
        result.stepTimes = result.latencies;
        loop.close();
        ok = true;
    }
    else
    {
        std::fprintf (stderr, "asio_loop_bench: %s\n", error.c_str());
    }

    result.driverKind = "tolvar-zel with its simulated device, USB buffer " + std::to_string (info.usbBuffer) +
                        " (dropouts: periods the program was late for; times: wake-up to write done)";
    host.stop();
    return ok;
}
} // namespace

int main()
{
    const int seconds = runSeconds();
    Result result;
    const bool ok =
        zeltest::TolvarHost::isBuilt() ? runAgainstHost (result, seconds) : runAgainstStandIn (result, seconds);
    if (!ok)
        return 1;

    const double periodMicros = 1e6 * bufferFrames / rate;
    const double p50 = double (AsioLoopback::percentile (result.latencies, 0.50)) / 1000.0;
    const double p99 = double (AsioLoopback::percentile (result.latencies, 0.99)) / 1000.0;

    std::printf ("driver: %s\n", result.driverKind.c_str());
    std::printf ("run: %d s at %d Hz, buffer %d frames (period %.1f us)\n", seconds, rate, bufferFrames, periodMicros);
    std::printf ("buffers switched: %llu, USB periods: %llu\n", (unsigned long long)result.buffers,
                 (unsigned long long)result.periods);
    std::printf ("dropouts: %llu\n", (unsigned long long)result.dropouts);
    std::printf ("stream event to StreamWrite: p50 %.1f us, p99 %.1f us (%zu writes)\n", p50, p99,
                 result.latencies.size());
    std::printf ("buffer thread wake-up to write done: p50 %.1f us, p99 %.1f us\n",
                 double (AsioLoopback::percentile (result.stepTimes, 0.50)) / 1000.0,
                 double (AsioLoopback::percentile (result.stepTimes, 0.99)) / 1000.0);
    std::printf ("asio p99/period: %.3f\n", p99 / periodMicros);
    return 0;
}
