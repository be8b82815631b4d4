// asioloop: checks the audio path without the program's window. It opens the program's ASIO
// driver against the running tolvar-zel host, loops inputs 1-2 (the microphone) back to
// outputs 1-2 (the recording endpoint), and prints once a second what went through.
//
//   asioloop [--seconds N] [--run-dir FOLDER]
#include "AsioLoopback.h"
#include "device/DeviceDiscovery.h"
#include "protocol/ControlPacket.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

using namespace zel;

namespace
{
std::atomic<bool> interrupted{false};
volatile std::sig_atomic_t endingSignal = 0;

// How long the driver may take to stop and close after SIGINT or SIGTERM. Its requests wait at
// most their time limit, but a stalled driver must not hold the tool even that long.
constexpr unsigned closeGraceSeconds = 1;

void endNow (int)
{
    ::_exit (128 + endingSignal);
}

// The first signal lets the loop close the driver in order; a second one, or a close that takes
// longer than the grace, ends the process at once (the driver closes the stream itself when the
// connection goes).
void onSignal (int signal)
{
    if (interrupted.exchange (true))
        ::_exit (128 + signal);

    endingSignal = signal;
    ::alarm (closeGraceSeconds);
}

void handleSignal (int signal, void (*handler) (int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset (&action.sa_mask);
    ::sigaction (signal, &action, nullptr);
}

constexpr int maxUsbBuffer = 8;

// The driver's packets per USB transfer, read from the device information; 0 when unknown.
int readUsbBuffer()
{
    const auto path = zel::findDeviceInterface();
    const auto controlPath = path ? zel::buildControlPath (*path) : std::nullopt;
    auto channel = controlPath ? zel::openControlChannel (*controlPath, zel::ChannelFlavour::plain) : nullptr;

    if (channel == nullptr)
        return 0;

    ctl::SettingsPacket reply{};
    if (!ctl::isSuccess (channel->request (ctl::IoctlDeviceSettings, ctl::makeSettingsGet (ctl::GetDeviceInfo), reply)))
        return 0;

    // A value no device setting has would make nonsense of the late-period count.
    const auto usbBuffer = ctl::decodeDeviceInfo (reply).usbBuffer;
    return usbBuffer >= 1 && usbBuffer <= maxUsbBuffer ? usbBuffer : 0;
}

int usage()
{
    std::fprintf (stderr, "usage: asioloop [--seconds N] [--run-dir FOLDER]\n"
                          "Loops ASIO inputs 1-2 back to outputs 1-2 through the running tolvar-zel host\n"
                          "and prints buffers, dropouts and latency once a second.\n"
                          "Without --seconds it runs until interrupted.\n");
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    int seconds = 0;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];

        if (arg == "--seconds" && i + 1 < argc)
            seconds = std::atoi (argv[++i]);
        else if (arg == "--run-dir" && i + 1 < argc)
            ::setenv ("TOLVAR_ZEL_RUN_DIR", argv[++i], 1);
        else
            return usage();
    }

    handleSignal (SIGINT, onSignal);
    handleSignal (SIGTERM, onSignal);
    handleSignal (SIGALRM, endNow);

    AsioLoopback loop (size_t (1) << 22);
    const auto error = loop.open();

    if (!error.empty())
    {
        std::fprintf (stderr, "asioloop: %s\n", error.c_str());
        return 1;
    }

    // One USB period brings packets-per-transfer milliseconds of frames; a read that brings
    // more shows the buffer thread was late for a period.
    const auto usbBuffer = std::max (1, readUsbBuffer());
    loop.setPeriodBytes ((int (loop.sampleRate()) + 999) / 1000 * usbBuffer * 12);

    std::printf ("asioloop: %.0f Hz, buffer %d frames, latency in %d / out %d frames (%.2f / %.2f ms)\n",
                 loop.sampleRate(), loop.bufferSize(), loop.inputLatency(), loop.outputLatency(),
                 1000.0 * loop.inputLatency() / loop.sampleRate(), 1000.0 * loop.outputLatency() / loop.sampleRate());

    if (!loop.start())
    {
        std::fprintf (stderr, "asioloop: the driver did not start\n");
        return 1;
    }

    const auto begin = std::chrono::steady_clock::now();
    int elapsed = 0;

    while (!interrupted && (seconds <= 0 || elapsed < seconds))
    {
        std::this_thread::sleep_until (begin + std::chrono::seconds (elapsed + 1));
        ++elapsed;

        const auto f = loop.figures();
        const auto times = loop.stepTimes();
        std::printf ("%4ds  buffers %llu  dropouts %llu (late periods %llu, dropped in %llu B, out %llu, "
                     "writes refused by the driver %llu, bad replies %llu)  step p50 %.1f us p99 %.1f us\n",
                     elapsed, (unsigned long long)f.buffers,
                     (unsigned long long)(f.latePeriods + f.outputBuffersDropped + f.outputWritesRefused +
                                          f.badReadReplies + (f.inputBytesDropped > 0 ? 1 : 0)),
                     (unsigned long long)f.latePeriods, (unsigned long long)f.inputBytesDropped,
                     (unsigned long long)f.outputBuffersDropped, (unsigned long long)f.outputWritesRefused,
                     (unsigned long long)f.badReadReplies, AsioLoopback::percentile (times, 0.5) / 1000.0,
                     AsioLoopback::percentile (times, 0.99) / 1000.0);
        std::fflush (stdout);

        if (f.resetRequests > 0)
        {
            std::printf ("asioloop: the driver asked for a reset (stream closed: rate or buffer size changed, "
                         "or the device went away)\n");
            break;
        }
    }

    loop.close();
    return 0;
}
