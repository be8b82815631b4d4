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
// The buffer thread's ways of reaching the driver run one after the other with the same
// settings, each against a host started for it, and each gets a line: p50 and p99 as fractions
// of the buffer period, dropouts, the processor time of host and program together while the
// stream is open but stopped (idle) and while it runs, and the load average at its end. The
// ways: affinity (the program's default: buffer thread and the host's threads serving it on one
// processor, ASIO_BENCH_CPU, else the last one), plain (each thread on any processor), slot (the
// shared request slot), spin (looking for the stream event ahead of its time) and combinations
// joined by "+"; a way without "affinity" pins nothing.
//
// A last line, "floor", is no way of the driver but the machine's own: a real-time thread that
// only wakes at each buffer period's deadline, with its wake-up delays and the wake-ups later
// than a whole period in the same columns.
//
// ASIO_BENCH_SECONDS overrides the run time of each way, ASIO_BENCH_WAYS the ways (separated
// by spaces, default "affinity plain slot+affinity slot spin slot+spin floor"), ASIO_BENCH_CPU the
// processor of affinity; ASIO_BENCH_STAND_IN (set) runs against the stand-in driver even when
// the host is built, which times from the stream event itself; ZEL_BENCH_HOST_ARGS adds
// arguments for the host.
#include "PacedStreamDriver.h"

#include "AsioLoopback.h"
#include "device/asio/RealtimeThread.h"
#include "driver/channel/ChannelHost.h"
#include "protocol/ControlPacket.h"
#include "tests/support/HostControl.h"
#include "tests/support/TolvarHost.h"
#include "tests/support/WaitUntil.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace zel;

namespace
{
constexpr int rate = 48000;
constexpr int bufferFrames = 32;
constexpr int standInUsbBuffer = 5; // the driver's default packets per transfer
constexpr int idleSeconds = 3;

struct Result
{
    std::string driverKind;
    uint64_t buffers = 0, periods = 0, dropouts = 0;
    std::vector<int64_t> latencies;
    std::vector<int64_t> stepTimes; // buffer thread: wake-up to last request done
    double idleCpu = 0, runCpu = 0; // host and program together, percent of one processor
    bool slotUsed = false;
};

/** Processor time of this process and (when given) of the host, in seconds. */
double processorSeconds (pid_t host)
{
    rusage own{};
    ::getrusage (RUSAGE_SELF, &own);
    double seconds =
        double (own.ru_utime.tv_sec + own.ru_stime.tv_sec) + double (own.ru_utime.tv_usec + own.ru_stime.tv_usec) / 1e6;

    if (host > 0)
    {
        std::ifstream stat ("/proc/" + std::to_string (host) + "/stat");
        std::string text ((std::istreambuf_iterator<char> (stat)), std::istreambuf_iterator<char>());
        // Fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
        std::istringstream fields (text.substr (text.rfind (')') + 2));
        std::string field;
        unsigned long long ticks = 0;
        for (int i = 1; i <= 13 && fields >> field; ++i)
            if (i >= 12)
                ticks += std::stoull (field);
        seconds += double (ticks) / double (::sysconf (_SC_CLK_TCK));
    }
    return seconds;
}

/** Runs `what` and returns the processor time it took as percent of one processor. */
template <typename Body> double processorPercent (pid_t host, Body&& what)
{
    const auto cpuBefore = processorSeconds (host);
    const auto before = std::chrono::steady_clock::now();
    what();
    const auto wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - before).count();
    return 100.0 * (processorSeconds (host) - cpuBefore) / std::max (wall, 1e-3);
}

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

        if (error.empty())
            result.idleCpu =
                processorPercent (0, [] { std::this_thread::sleep_for (std::chrono::seconds (idleSeconds)); });

        if (error.empty() && loop.start())
        {
            result.runCpu = processorPercent (0, [&] { loopFor (loop, seconds); });
            result.slotUsed = loop.usesRequestSlot();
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

    if (error.empty())
        result.idleCpu = processorPercent (host.processId(),
                                           [] { std::this_thread::sleep_for (std::chrono::seconds (idleSeconds)); });

    if (error.empty() && loop.start())
    {
        const auto begin = std::chrono::steady_clock::now();
        result.runCpu = processorPercent (host.processId(), [&] { loopFor (loop, seconds); });
        result.slotUsed = loop.usesRequestSlot();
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

/** Sets the environment both sides read for one way; false for a word that names none. */
/** The machine's own floor: a real-time thread (pinned as affinity pins the buffer thread)
    that only sleeps to the next buffer period's deadline, as nothing but the scheduler and the
    timer stand between it and its wake-up. Latencies are wake-up delays after each deadline;
    dropouts are wake-ups later than a whole period. No loop of the driver can do better. */
bool runFloor (Result& result, int seconds)
{
    result.driverKind = "none: a real-time thread waking at each buffer period's deadline";
    const char* chosen = std::getenv ("ASIO_BENCH_CPU");
    const long processor = chosen != nullptr ? std::atol (chosen) : std::max (0L, ::sysconf (_SC_NPROCESSORS_ONLN) - 1);
    const auto period = std::chrono::nanoseconds (int64_t (1e9 * bufferFrames / rate));
    const auto wakes = size_t (seconds) * size_t (rate / bufferFrames);
    result.latencies.reserve (wakes);

    std::thread sleeper (
        [&]
        {
            if (!promoteCurrentThreadToRealtime())
                result.driverKind += " (real-time refused)";
            cpu_set_t only;
            CPU_ZERO (&only);
            CPU_SET (int (processor), &only);
            ::pthread_setaffinity_np (::pthread_self(), sizeof (only), &only);

            auto deadline = std::chrono::steady_clock::now();
            for (size_t i = 0; i < wakes; ++i)
            {
                deadline += period;
                std::this_thread::sleep_until (deadline);
                const auto late = (std::chrono::steady_clock::now() - deadline).count();
                result.latencies.push_back (late);
                result.dropouts += late > period.count() ? 1 : 0;
            }
        });
    sleeper.join();
    result.buffers = wakes;
    result.stepTimes = result.latencies;
    return true;
}

bool selectWay (const std::string& way)
{
    std::string loop;
    bool affinity = false;
    std::istringstream words (way);
    for (std::string word; std::getline (words, word, '+');)
    {
        if (word == "slot" || word == "spin")
            loop += (loop.empty() ? "" : ",") + word;
        else if (word == "affinity")
            affinity = true;
        else if (word != "plain")
            return false;
    }

    ::setenv ("ZEL_ASIO_LOOP", loop.c_str(), 1);
    // The program and the host started for the way read the same setting.
    if (!affinity)
        ::setenv ("ZEL_ASIO_CPU", "none", 1);
    else if (const char* chosen = std::getenv ("ASIO_BENCH_CPU"))
        ::setenv ("ZEL_ASIO_CPU", chosen, 1);
    else
        ::unsetenv ("ZEL_ASIO_CPU");
    return true;
}
} // namespace

int main()
{
    const int seconds = runSeconds();
    const char* waysText = std::getenv ("ASIO_BENCH_WAYS");
    std::istringstream waysWords (waysText != nullptr ? waysText
                                                      : "affinity plain slot+affinity slot spin slot+spin floor");
    std::vector<std::string> ways;
    for (std::string w; waysWords >> w;)
        ways.push_back (w);

    const double periodMicros = 1e6 * bufferFrames / rate;
    std::printf ("run: %d s per way at %d Hz, buffer %d frames (period %.1f us)\n", seconds, rate, bufferFrames,
                 periodMicros);

    struct Line
    {
        std::string way;
        Result result;
        double load = 0;
    };
    std::vector<Line> lines;

    for (const auto& way : ways)
    {
        if (way != "floor" && !selectWay (way))
        {
            std::fprintf (stderr, "asio_loop_bench: no way called %s\n", way.c_str());
            return 2;
        }

        Result result;
        const bool ok = way == "floor" ? runFloor (result, seconds)
                        : zeltest::TolvarHost::isBuilt() && std::getenv ("ASIO_BENCH_STAND_IN") == nullptr
                            ? runAgainstHost (result, seconds)
                            : runAgainstStandIn (result, seconds);
        if (!ok)
            return 1;

        double loads[1] = {};
        ::getloadavg (loads, 1);
        lines.push_back ({way, std::move (result), loads[0]});
        const auto& r = lines.back().result;

        const double p50 = double (AsioLoopback::percentile (r.latencies, 0.50)) / 1000.0;
        const double p99 = double (AsioLoopback::percentile (r.latencies, 0.99)) / 1000.0;
        std::printf ("\n[%s]%s\n", way.c_str(),
                     way.find ("slot") != std::string::npos && !r.slotUsed ? " (slot refused: socket)" : "");
        std::printf ("driver: %s\n", r.driverKind.c_str());
        std::printf ("buffers switched: %llu, USB periods: %llu\n", (unsigned long long)r.buffers,
                     (unsigned long long)r.periods);
        std::printf ("dropouts: %llu\n", (unsigned long long)r.dropouts);
        if (way == "floor")
            std::printf ("wake-up after the deadline: p50 %.1f us, p99 %.1f us (%zu wake-ups)\n", p50, p99,
                         r.latencies.size());
        else
        {
            std::printf ("stream event to StreamWrite: p50 %.1f us, p99 %.1f us (%zu writes)\n", p50, p99,
                         r.latencies.size());
            std::printf ("buffer thread wake-up to write done: p50 %.1f us, p99 %.1f us\n",
                         double (AsioLoopback::percentile (r.stepTimes, 0.50)) / 1000.0,
                         double (AsioLoopback::percentile (r.stepTimes, 0.99)) / 1000.0);
        }
        std::printf ("processor (host + program): idle %.1f %%, running %.1f %%; load average %.2f\n", r.idleCpu,
                     r.runCpu, lines.back().load);
        std::fflush (stdout);
    }

    std::printf ("\n%-16s %8s %8s %9s %9s %9s %6s\n", "way", "p50/per", "p99/per", "dropouts", "idle cpu", "run cpu",
                 "load");
    for (const auto& line : lines)
    {
        const auto& r = line.result;
        std::printf ("%-16s %8.3f %8.3f %9llu %8.1f%% %8.1f%% %6.2f\n", line.way.c_str(),
                     double (AsioLoopback::percentile (r.latencies, 0.50)) / 1000.0 / periodMicros,
                     double (AsioLoopback::percentile (r.latencies, 0.99)) / 1000.0 / periodMicros,
                     (unsigned long long)r.dropouts, r.idleCpu, r.runCpu, line.load);
    }

    // The last line: the first way's p99 as a fraction of the period (the default way's, unless
    // ASIO_BENCH_WAYS says otherwise).
    if (!lines.empty())
        std::printf ("asio p99/period: %.3f\n",
                     double (AsioLoopback::percentile (lines.front().result.latencies, 0.99)) / 1000.0 / periodMicros);
    return 0;
}
