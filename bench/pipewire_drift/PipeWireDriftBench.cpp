// The device as a PipeWire sink and source for a long while with its clock off: a private
// PipeWire server and session manager, the host with its simulated headset running
// `--clock-ppm` (200) faster than the system clock that drives the server's graph, and an
// application playing into the sink and another recording from the source the whole time.
//
// Prints, every ten seconds, each side's ring fill, the controller's target and correction
// (the resampler's rate, in ppm), and the dropouts; at the end the worst distance of the fill
// from its target once settled, the added latency (the fill the controller holds), the dropouts,
// and the host's processor use idle (nodes up, nobody playing) and streaming.
//
// Passes (exit 0) when neither side dropped out and both fills stayed within 20 ms of their
// targets after the first minute (the loop's settling); fails (exit 1) otherwise, and (exit 2)
// when PipeWire or the host cannot run here.
//
//   pipewire_drift_bench [--minutes N | --seconds N] [--ppm N] [--latency FRAMES]
#include "driver/sound/WavFile.h"
#include "tests/support/PrivatePipeWire.h"
#include "tests/support/TestWav.h"
#include "tests/support/TolvarHost.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
using zeltest::PrivatePipeWire;
using zeltest::TolvarHost;

struct Side
{
    bool streaming = false;
    double fill = 0, target = 0, ppm = 0;
    unsigned long long underruns = 0, overflows = 0, skips = 0;

    unsigned long long dropouts() const { return underruns + overflows + skips; }
};

/** One side's part of the host's report: "sink streaming fill 43.1 ms target 43.0 ms rate
    +200.0 ppm underruns 0 overflows 0 skips 0". */
bool parseSide (const std::string& text, const char* name, Side& side)
{
    const auto at = text.find (std::string (name) + " ");
    if (at == std::string::npos)
        return false;
    char state[16] = {};
    const int n =
        std::sscanf (text.c_str() + at + std::strlen (name) + 1,
                     "%15s fill %lf ms target %lf ms rate %lf ppm underruns %llu overflows %llu skips %llu", state,
                     &side.fill, &side.target, &side.ppm, &side.underruns, &side.overflows, &side.skips);
    side.streaming = std::string (state) == "streaming";
    return n == 7;
}

/** Asks the host for its report and reads both sides from it. */
bool report (const TolvarHost& host, Side& sink, Side& source)
{
    const auto before = host.output().size();
    host.signal (SIGRTMIN + 4);
    for (int i = 0; i < 200; ++i)
    {
        const auto out = host.output();
        const auto at = out.find ("system audio pipewire: ", before);
        if (at != std::string::npos && out.find ('\n', at) != std::string::npos)
        {
            const auto line = out.substr (at, out.find ('\n', at) - at);
            return parseSide (line, "sink", sink) && parseSide (line, "source", source);
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return false;
}

/** The process's processor time so far, in seconds (user and system). */
double processorSeconds (pid_t pid)
{
    std::ifstream in ("/proc/" + std::to_string (pid) + "/stat");
    std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    std::istringstream rest (text.substr (text.rfind (')') + 2));
    std::vector<std::string> fields; // from the third on: utime is the 14th, stime the 15th
    for (std::string field; rest >> field;)
        fields.push_back (field);
    if (fields.size() < 13)
        return 0;
    return double (std::stoll (fields[14 - 3]) + std::stoll (fields[15 - 3])) / double (::sysconf (_SC_CLK_TCK));
}

/** The host's processor use while `work` runs for `seconds`, in percent of one processor. */
template <typename Work> double processorUse (pid_t pid, double seconds, Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    const double before = processorSeconds (pid);
    work();
    const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    (void)seconds;
    return 100.0 * (processorSeconds (pid) - before) / wall;
}
} // namespace

int main (int argc, char** argv)
{
    int seconds = 600, ppm = 200, latency = 1024;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string name = argv[i];
        const int value = std::atoi (argv[i + 1]);
        if (name == "--minutes")
            seconds = value * 60;
        else if (name == "--seconds")
            seconds = value;
        else if (name == "--ppm")
            ppm = value;
        else if (name == "--latency")
            latency = value;
    }
    seconds = std::max (seconds, 30);

    if (!PrivatePipeWire::isInstalled() || !TolvarHost::isBuilt())
    {
        std::printf ("pipewire, wireplumber, pw-cat or tolvar-zel missing\n");
        return 2;
    }

    PrivatePipeWire pipewire;
    if (!pipewire.start())
    {
        std::printf ("PipeWire does not start here:\n%s\n", pipewire.log().c_str());
        return 2;
    }
    TolvarHost host (
        {"--system-audio", "pipewire", "--clock-ppm", std::to_string (ppm), "--rate", "48000", "--mic", "tone"});
    const std::string sink = std::string ("tolvar-zel.") + TolvarHost::instanceId + ".sink";
    const std::string source = std::string ("tolvar-zel.") + TolvarHost::instanceId + ".source";
    if (!host.start() || !pipewire.waitForNode (sink) || !pipewire.waitForNode (source))
    {
        std::printf ("the host does not come up as a PipeWire device:\n%s\n", host.output().c_str());
        return 2;
    }
    std::printf ("device clock %+d ppm against the graph's, %d s streaming, applications at %d frames a cycle\n", ppm,
                 seconds, latency);

    const int idleSeconds = std::min (10, seconds / 6);
    const double idleUse = processorUse (host.processId(), idleSeconds,
                                         [&] { std::this_thread::sleep_for (std::chrono::seconds (idleSeconds)); });

    // A quiet tone long enough for the whole run, so that one player streams throughout.
    const auto music = host.folder() / "music.wav";
    zeltest::writeWav (music, 48000, seconds + 5,
                       [] (long n)
                       {
                           const double v = 0.1 * std::sin (2 * M_PI * 440 * double (n) / 48000);
                           return std::pair{v, v};
                       });
    const auto recording = host.folder() / "recording.wav";
    const std::vector<std::string> cycle{"--latency", std::to_string (latency)};
    const pid_t player = pipewire.play (music, sink, cycle);
    const pid_t recorder = pipewire.record (recording, source, 48000, cycle);

    Side worstSink, worstSource, lastSink, lastSource; // worst: largest |fill - target| once settled
    double worstSinkError = 0, worstSourceError = 0;
    bool answered = true;
    const double streamingUse =
        processorUse (host.processId(), seconds,
                      [&]
                      {
                          for (int t = 10; t <= seconds; t += 10)
                          {
                              std::this_thread::sleep_for (std::chrono::seconds (10));
                              Side s, r;
                              if (!report (host, s, r))
                              {
                                  answered = false;
                                  continue;
                              }
                              std::printf ("%5d s  sink %s fill %6.1f ms target %6.1f ms rate %+7.1f ppm "
                                           "dropouts %llu | source %s fill %6.1f ms target %6.1f ms rate %+7.1f "
                                           "ppm dropouts %llu\n",
                                           t, s.streaming ? "on " : "off", s.fill, s.target, s.ppm, s.dropouts(),
                                           r.streaming ? "on " : "off", r.fill, r.target, r.ppm, r.dropouts());
                              std::fflush (stdout);
                              if (t > 60)
                              {
                                  worstSinkError = std::max (worstSinkError, std::abs (s.fill - s.target));
                                  worstSourceError = std::max (worstSourceError, std::abs (r.fill - r.target));
                              }
                              lastSink = s;
                              lastSource = r;
                          }
                      });

    PrivatePipeWire::finish (recorder, 10, true);
    PrivatePipeWire::finish (player, 1, true);
    std::filesystem::remove (recording);

    const auto sinkDropouts = lastSink.dropouts();
    const auto sourceDropouts = lastSource.dropouts();
    std::printf ("\nsink:   worst |fill - target| after the first minute %.1f ms, dropouts %llu, correction %+.1f "
                 "ppm, added latency %.1f ms (the fill held, one cycle of %d frames included)\n",
                 worstSinkError, sinkDropouts, lastSink.ppm, lastSink.target, latency);
    std::printf ("source: worst |fill - target| after the first minute %.1f ms, dropouts %llu, correction %+.1f "
                 "ppm, added latency %.1f ms\n",
                 worstSourceError, sourceDropouts, lastSource.ppm, lastSource.target);
    std::printf ("host processor use: idle %.2f %%, streaming %.2f %% (of one processor)\n", idleUse, streamingUse);

    const bool pass = answered && lastSink.streaming && lastSource.streaming && sinkDropouts == 0 &&
                      sourceDropouts == 0 && worstSinkError < 20 && worstSourceError < 20;
    std::printf ("%s\n", pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}
