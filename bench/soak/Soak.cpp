// An hour of use in a few minutes' code: the real tolvar-zel host with its simulated device and
// the program's audio path (the engine on the in-process ASIO driver with the noise reducer, an
// effect graph, the equaliser and the virtual surround on, no window) while the device goes
// through what a user and the system do to it: rate, ASIO buffer and USB buffer changes,
// surprise removal and re-arrival, low power and back, and device events.
//
// After every change the loop must come back by itself, and a known signal on the simulated
// microphone must be found again, sample for sample and in order, at the recording side. The
// noise reducer is switched off for the few seconds of that check, as no noise reducer leaves a
// signal sample-exact; it runs for the rest of every cycle.
//
// The host's and this program's resident memory, open descriptors and threads are sampled after
// every cycle; the run fails when any of them keeps growing.
//
//   soak [--seconds N] [--only TEXT]   (default 120 s; --only: just the changes whose name holds TEXT)
//
// The last line is "soak: passed" or "soak: FAILED (<why>)"; the exit code follows it.
#include "base/ProgramFolder.h"
#include "engine/internal/InternalPluginFormat.h"
#include "engine/manager/MyASIOAudioIODevice.h"
#include "engine/manager/SpecialAudioMgr.h"
#include "engine/plugins/ComponentPlugins.h"
#include "tests/support/HostControl.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/TestWav.h"
#include "tests/support/TolvarHost.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

using namespace zel;
namespace fs = std::filesystem;

namespace
{
//==============================================================================
// The known signal: a pseudo-random sequence in which every three consecutive samples tell the
// position, looped by the simulated microphone. Its samples stay within +-16000: the engine reads
// a 16-bit sample s as s / 32768 and writes x as x * 32767 rounded, which gives back every s of
// that range unchanged (and takes one step off larger ones).
constexpr long patternLength = 48000L * 8;
constexpr int checkFrames = 24000; // exact frames in a row that pass a check
constexpr int checkSeconds = 15;   // how long a check may wait for the loop to come back

int16_t patternSample (long i)
{
    auto x = (uint64_t)i * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 32;
    return (int16_t)((long)(x % 32001) - 16000);
}

class Pattern
{
public:
    Pattern()
    {
        samples.resize ((size_t)patternLength);
        for (long i = 0; i < patternLength; ++i)
            samples[(size_t)i] = patternSample (i);

        positions.reserve ((size_t)patternLength);
        for (long i = 0; i < patternLength; ++i)
            positions.emplace (key (at (i), at (i + 1), at (i + 2)), i);
    }

    int16_t at (long i) const { return samples[(size_t)(i % patternLength)]; }

    std::optional<long> find (int16_t a, int16_t b, int16_t c) const
    {
        const auto it = positions.find (key (a, b, c));
        if (it == positions.end())
            return std::nullopt;
        return it->second;
    }

private:
    static uint64_t key (int16_t a, int16_t b, int16_t c)
    {
        return ((uint64_t)(uint16_t)a << 32) | ((uint64_t)(uint16_t)b << 16) | (uint64_t)(uint16_t)c;
    }

    std::vector<int16_t> samples;
    std::unordered_map<uint64_t, long> positions;
};

//==============================================================================
// What the host records at the recording endpoint, read as the host writes it. What has been
// read is given back to the file system, so an hour's run does not fill the disk.
class GrowingRecording
{
public:
    explicit GrowingRecording (fs::path fileToRead) : file (std::move (fileToRead)) {}
    ~GrowingRecording()
    {
        if (fd >= 0)
            ::close (fd);
    }

    /** The left channel of the frames written since the last call. */
    std::vector<int16_t> readNew()
    {
        std::vector<int16_t> left;
        if (fd < 0 && (fd = ::open (file.c_str(), O_RDONLY | O_CLOEXEC)) < 0)
            return left;

        std::vector<uint8_t> bytes (1 << 16);
        for (;;)
        {
            const auto n = ::pread (fd, bytes.data(), bytes.size(), offset);
            if (n <= 0)
                break;

            pending.insert (pending.end(), bytes.begin(), bytes.begin() + n);
            offset += n;
        }

        size_t used = 0;
        if (!headerSkipped)
        {
            if (pending.size() < wavHeaderBytes)
                return left;
            used = wavHeaderBytes;
            headerSkipped = true;
        }

        for (; used + 4 <= pending.size(); used += 4)
        {
            int16_t l = 0;
            std::memcpy (&l, pending.data() + used, 2);
            left.push_back (l);
        }
        pending.erase (pending.begin(), pending.begin() + (long)used);

        if (offset > (off_t)(1 << 24))
            ::fallocate (fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, offset & ~(off_t)0xFFFF);
        return left;
    }

private:
    static constexpr size_t wavHeaderBytes = 44;
    fs::path file;
    int fd = -1;
    off_t offset = 0;
    bool headerSkipped = false;
    std::vector<uint8_t> pending;
};

//==============================================================================
struct Resources
{
    long residentKiB = 0, descriptors = 0, threads = 0;
};

Resources resourcesOf (pid_t pid)
{
    Resources r;
    const auto proc = fs::path ("/proc") / std::to_string (pid);
    std::ifstream status (proc / "status");
    for (std::string line; std::getline (status, line);)
    {
        if (line.rfind ("VmRSS:", 0) == 0)
            r.residentKiB = std::atol (line.c_str() + 6);
        else if (line.rfind ("Threads:", 0) == 0)
            r.threads = std::atol (line.c_str() + 8);
    }
    std::error_code ec;
    for (auto it = fs::directory_iterator (proc / "fd", ec); !ec && it != fs::directory_iterator(); it.increment (ec))
        ++r.descriptors;
    return r;
}

/** Growth from cycle to cycle: descriptors and threads may not end any later cycle above what
    they were once the first cycles settled; memory may not climb steadily (the least-squares
    slope over the cycles after the warm-up) by more than a small allowance. */
class GrowthWatch
{
public:
    explicit GrowthWatch (std::string whoseName) : who (std::move (whoseName)) {}

    void sample (const Resources& r) { samples.push_back (r); }

    std::string verdict() const
    {
        if (samples.size() < warmUp + 3)
            return {};

        const auto& base = samples[warmUp];
        long maxDescriptors = 0, maxThreads = 0;
        for (size_t i = 0; i <= warmUp; ++i)
        {
            maxDescriptors = std::max (maxDescriptors, samples[i].descriptors);
            maxThreads = std::max (maxThreads, samples[i].threads);
        }

        // Every value of the last three cycles above all of the settled ones: still growing.
        auto grows = [&] (auto field, long ceiling)
        {
            for (size_t i = samples.size() - 3; i < samples.size(); ++i)
                if (samples[i].*field <= ceiling)
                    return false;
            return true;
        };

        if (grows (&Resources::descriptors, maxDescriptors))
            return who + "'s open descriptors grew from " + std::to_string (base.descriptors) + " to " +
                   std::to_string (samples.back().descriptors);
        if (grows (&Resources::threads, maxThreads))
            return who + "'s threads grew from " + std::to_string (base.threads) + " to " +
                   std::to_string (samples.back().threads);

        const auto slope = memorySlopeKiB();
        const auto rise = samples.back().residentKiB - base.residentKiB;
        if (slope > 64.0 && rise > 8 * 1024)
            return who + "'s resident memory grew by " + std::to_string (rise) + " KiB (" +
                   std::to_string ((int)slope) + " KiB a cycle)";
        return {};
    }

    double memorySlopeKiB() const
    {
        if (samples.size() < warmUp + 3)
            return 0.0;
        double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (size_t i = warmUp; i < samples.size(); ++i, ++n)
        {
            const double x = (double)i, y = (double)samples[i].residentKiB;
            sx += x, sy += y, sxx += x * x, sxy += x * y;
        }
        const auto d = n * sxx - sx * sx;
        return d == 0.0 ? 0.0 : (n * sxy - sx * sy) / d;
    }

    const Resources& first() const { return samples.front(); }
    const Resources& last() const { return samples.back(); }

private:
    static constexpr size_t warmUp = 3;
    std::string who;
    std::vector<Resources> samples;
};

//==============================================================================
// The effect graph: the microphone straight to outputs 1-2 (the recording side), and a noise
// reducer node of the graph's own on a branch into outputs 3-4, which the playback path then
// replaces, so the node runs in every block without touching what is checked.
class EffectGraph
{
public:
    EffectGraph()
    {
        using IO = juce::AudioProcessorGraph::AudioGraphIOProcessor;
        graph.setPlayConfigDetails (4, 4, 48000.0, SpecialAudioMgr::maxBlockSamples);
        const auto input = graph.addNode (std::make_unique<IO> (IO::audioInputNode))->nodeID;
        const auto output = graph.addNode (std::make_unique<IO> (IO::audioOutputNode))->nodeID;
        graph.addConnection ({{input, 0}, {output, 0}});
        graph.addConnection ({{input, 0}, {output, 1}});

        InternalPluginFormat internal;
        juce::String error;
        if (auto node = internal.createInstanceFromDescription (internal.getAllTypes()[2], 48000.0,
                                                                SpecialAudioMgr::maxBlockSamples, error))
        {
            const auto id = graph.addNode (std::move (node))->nodeID;
            graph.addConnection ({{input, 0}, {id, 0}});
            graph.addConnection ({{id, 0}, {output, 2}});
            hasNode = true;
        }
        player.setProcessor (&graph);
    }

    ~EffectGraph() { player.setProcessor (nullptr); }

    juce::AudioProcessorGraph graph;
    juce::AudioProcessorPlayer player;
    bool hasNode = false;
};

//==============================================================================
/** Follows the known signal through a recording: exact frames in order, gaps where frames were
    lost or silence came between, jumps back, and samples that belong nowhere. */
class SignalFollower
{
public:
    explicit SignalFollower (const Pattern& p) : pattern (p) {}

    void follow (const std::vector<int16_t>& fresh)
    {
        window.insert (window.end(), fresh.begin(), fresh.end());

        size_t i = 0;
        for (; i < window.size(); ++i)
        {
            if (expected >= 0 && window[i] == pattern.at (expected))
            {
                ++expected;
                ++exact;
                continue;
            }

            if (window[i] == 0) // silence the loop put in: where the signal goes on tells the rest
            {
                silent = true;
                continue;
            }

            if (i + 2 >= window.size())
                break; // the rest needs the next frames

            const auto at = pattern.find (window[i], window[i + 1], window[i + 2]);
            if (!at)
            {
                if (expected >= 0) // before the first frame: the tail of what the loop held
                {
                    if (stray < (long)strayExamples.size())
                        strayExamples[(size_t)stray] = {window[i], pattern.at (expected)};
                    ++stray;
                }
                continue;
            }

            if (expected >= 0)
            {
                const auto ahead = ((*at - expected) % patternLength + patternLength) % patternLength;
                if (ahead > patternLength / 2)
                    back += patternLength - ahead;
                if (ahead != 0 || silent)
                    ++gapCount;
            }
            silent = false;
            expected = *at + 1;
            ++exact;
        }
        window.erase (window.begin(), window.begin() + (long)i);
    }

    long exactFrames() const { return exact; }
    long gaps() const { return gapCount; }
    long framesBack() const { return back; }
    long strays() const { return stray; }

    /** The first samples that were not the signal's, beside what the signal had next. */
    std::string strayReport() const
    {
        std::string text;
        for (long k = 0; k < std::min<long> (stray, (long)strayExamples.size()); ++k)
            text += " " + std::to_string (strayExamples[(size_t)k].first) + "/" +
                    std::to_string (strayExamples[(size_t)k].second);
        return text;
    }

private:
    const Pattern& pattern;
    std::vector<int16_t> window;
    long expected = -1; // the pattern position the next frame must carry, -1 before the first
    long exact = 0, gapCount = 0, back = 0, stray = 0;
    bool silent = false;
    std::array<std::pair<int16_t, int16_t>, 8> strayExamples{};
};

//==============================================================================
class Soak
{
public:
    Soak (int secondsToRun, std::string onlyChangesNamed) : seconds (secondsToRun), only (std::move (onlyChangesNamed))
    {
    }

    int run()
    {
        if (!zeltest::TolvarHost::isBuilt())
            return fail ("tolvar-zel is not built (" + zeltest::TolvarHost::program().string() + ")");

        host.useWavFiles();
        zeltest::writeWav (host.micFile(), 48000, (int)(patternLength / 48000),
                           [this] (long i)
                           {
                               const auto s = pattern.at (i) / 32767.0;
                               return std::pair{s, s};
                           });
        zeltest::writeWav (
            host.playbackFile(), 48000, 4,
            [] (long i)
            {
                const auto t = (double)i / 48000.0;
                return std::pair{0.2 * std::sin (2.0 * M_PI * 1000.0 * t), 0.2 * std::sin (2.0 * M_PI * 300.0 * t)};
            });
        if (!host.start())
            return fail ("the host did not come up: " + host.output());

        loadComponentPlugins();
        if (!eqInstance || !denoiseInstanceD)
            return fail ("the product plug-ins did not load from " +
                         ProgramFolder::get().getFullPathName().toStdString() + "/comps");

        configureDevice();
        engine.addAudioCallback (&effectGraph.player);
        engine.playbackEnabled = true;
        engine.surroundMode = 1;
        engine.eqEnabled = true;
        engine.denoiseEnabled = true;

        if (const auto error = engine.initialiseDefaultDevice(); error.isNotEmpty())
            return finish (fail ("the engine did not open: " + error.toStdString()));

        if (!check ("start"))
            return finish (1);

        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (seconds);
        int cycle = 0;
        while (std::chrono::steady_clock::now() < end)
        {
            for (const auto& change : changes())
            {
                if (!only.empty() && change.name.find (only) == std::string::npos)
                    continue;
                change.apply();
                if (!check (change.name))
                    return finish (1);
                if (std::chrono::steady_clock::now() >= end)
                    break;
            }

            ++cycle;
            zeltest::pumpFor (500); // what finished with the changes lets go before the sample
            hostResources.sample (resourcesOf (host.processId()));
            ownResources.sample (resourcesOf (::getpid()));
            std::printf ("cycle %d: %d checks passed, %ld dropouts; host %ld KiB, %ld fds, %ld threads; program %ld "
                         "KiB, %ld fds, "
                         "%ld threads\n",
                         cycle, checksPassed, dropouts, hostResources.last().residentKiB,
                         hostResources.last().descriptors, hostResources.last().threads,
                         ownResources.last().residentKiB, ownResources.last().descriptors, ownResources.last().threads);
            std::fflush (stdout);

            for (const auto* watch : {&hostResources, &ownResources})
                if (const auto why = watch->verdict(); !why.empty())
                    return finish (fail (why));
        }

        std::printf ("soak: %d cycles, %d checks passed in %d s; %ld dropouts in the checks\n", cycle, checksPassed,
                     seconds, dropouts);
        if (cycle > 0)
            std::printf ("soak: host memory %ld -> %ld KiB, program memory %ld -> %ld KiB\n",
                         hostResources.first().residentKiB, hostResources.last().residentKiB,
                         ownResources.first().residentKiB, ownResources.last().residentKiB);
        return finish (0);
    }

private:
    struct Change
    {
        std::string name;
        std::function<void()> apply;
    };

    std::vector<Change> changes()
    {
        auto setting = [this] (ctl::SettingsSubCode code, int value)
        { return [this, code, value] { control().settingsSet (code, value); }; };

        return {
            {"rate 44100", setting (ctl::SetSampleRate, 44100)},
            {"ASIO buffer 64", setting (ctl::SetAsioBuffer, 64)},
            {"rate 96000", setting (ctl::SetSampleRate, 96000)},
            {"USB buffer 1", setting (ctl::SetUsbBuffer, 1)},
            {"ASIO buffer 256", setting (ctl::SetAsioBuffer, 256)},
            {"rate 48000", setting (ctl::SetSampleRate, 48000)},
            {"USB buffer 8", setting (ctl::SetUsbBuffer, 8)},
            {"surprise removal and arrival",
             [this]
             {
                 host.unplug();
                 zeltest::pumpFor (1000);
                 host.plugIn();
                 reconnect();
             }},
            {"low power and back",
             [this]
             {
                 host.powerDown();
                 zeltest::pumpFor (1000);
                 host.powerUp();
             }},
            {"device event", [this] { host.raiseDeviceEvent(); }},
            {"ASIO buffer 128, USB buffer 5",
             [this]
             {
                 control().settingsSet (ctl::SetAsioBuffer, 128);
                 control().settingsSet (ctl::SetUsbBuffer, 5);
             }},
        };
    }

    zeltest::HostControl& control()
    {
        if (hostControl == nullptr || !hostControl->isOpen())
            reconnect();
        return *hostControl;
    }

    void reconnect()
    {
        hostControl.reset();
        hostControl = std::make_unique<zeltest::HostControl> (host.runFolder());
    }

    void configureDevice()
    {
        // The program's output at full level on the recording side; music through the program.
        control().settingsSet (ctl::SetSwitchProcessMusic, 1);
        control().settingsSet (ctl::SetVolume, ctl::VolumeRecMain, 100);
        control().settingsSet (ctl::SetAsioBuffer, 128);
    }

    /** The loop back and the known signal found again: checkFrames frames recorded after the
        change, each exactly the pattern's, in order. Frames the loop lost on the way (a dropout:
        the signal goes on further along, or silence comes between) are counted, not failed: the
        real-time figures are the benchmarks' business. A frame out of order (the signal going
        back) or a sample that is not the signal's fails. */
    bool check (const std::string& after)
    {
        // What was recorded before the change, or denoised before the check, is not evidence.
        engine.denoiseEnabled = false;
        zeltest::pumpFor (300);
        recording.readNew();

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (checkSeconds);
        SignalFollower follower (pattern);
        while (follower.exactFrames() < checkFrames && std::chrono::steady_clock::now() < deadline)
        {
            zeltest::pumpFor (50);
            follower.follow (recording.readNew());
        }
        engine.denoiseEnabled = true;

        dropouts += follower.gaps();
        const auto strayAllowance = 2 * follower.gaps() + 2; // a triple can straddle a gap
        if (follower.exactFrames() < checkFrames || follower.framesBack() > 0 || follower.strays() > strayAllowance)
        {
            std::printf ("check after %s failed: %ld exact frames of %d within %d s, %ld gaps, %ld frames out of "
                         "order, %ld samples not the signal's\n",
                         after.c_str(), follower.exactFrames(), checkFrames, checkSeconds, follower.gaps(),
                         follower.framesBack(), follower.strays());
            if (follower.strays() > 0)
                std::printf ("  not the signal's (recorded/expected):%s\n", follower.strayReport().c_str());
            return false;
        }
        ++checksPassed;
        return true;
    }

    int fail (const std::string& why)
    {
        failure = why;
        return 1;
    }

    int finish (int result)
    {
        engine.closeAudioDevice();
        engine.removeAudioCallback (&effectGraph.player);
        unloadComponentPlugins();
        hostControl.reset();
        host.stop();

        if (result == 0)
            std::printf ("soak: passed\n");
        else
            std::printf ("soak: FAILED (%s)\n", failure.empty() ? "a check failed" : failure.c_str());
        return result;
    }

    const int seconds;
    const std::string only;
    Pattern pattern;
    zeltest::TolvarHost host;
    std::unique_ptr<zeltest::HostControl> hostControl;
    GrowingRecording recording{host.recordingFile()};
    SpecialAudioMgr engine;
    EffectGraph effectGraph;
    GrowthWatch hostResources{"the host"}, ownResources{"the program"};
    int checksPassed = 0;
    long dropouts = 0;
    std::string failure;
};
} // namespace

int main (int argc, char** argv)
{
    int seconds = 120;
    std::string only;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::max (1, std::atoi (argv[++i]));
        else if (std::strcmp (argv[i], "--only") == 0 && i + 1 < argc)
            only = argv[++i];
        else
        {
            std::fprintf (stderr, "usage: soak [--seconds N] [--only <part of a change's name>]\n");
            return 2;
        }
    }

    juce::ScopedJuceInitialiser_GUI juce;
    return Soak (seconds, only).run();
}
