// Cost of the voice-effects plug-in as a host runs it: loaded from "vst" beside this program
// through the VST3 hosting, set to each of the thirteen presets, fed a sung vowel in 10 ms blocks
// at 48 kHz, once with the microphone's one channel and once in stereo.
//
// Each case runs a warm-up, then times every block. A block's processing time is the CPU time
// the processing thread spent on it (the host calls the plug-in on that thread), so time the
// thread spent waiting for a CPU on a busy machine does not count. The real-time fraction is
// that time over the block's audio time: the mean, the 99th percentile and the slowest block are
// printed; the last line is the slowest block of the worst preset.
//
// On a shared machine a single block can still be slowed many times over by what the thread
// does not see (a switch to another thread and back, a virtual CPU held by its host), so the
// bench also prints the load average, how often the slowest block was switched out, and the
// same timing of a fixed amount of arithmetic per block as the machine's own reference.
#include "base/ProgramFolder.h"
#include "voice_effects/VoiceEffectParameters.h"
#include "voice_effects/VoiceEffectPresets.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 480;
constexpr double blockSeconds = block / rate;
constexpr int warmUpBlocks = 200;
constexpr int timedBlocks = 1500;

double threadSeconds()
{
    timespec t{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1.0e-9;
}

struct Figures
{
    double mean, p99, slowest;
    long slowestPreemptions = 0; // times the thread was switched out during the slowest block
};

long involuntarySwitches()
{
    rusage usage{};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
}

Figures summarise (std::vector<double> fractions)
{
    double total = 0;
    for (auto f : fractions)
        total += f;
    std::sort (fractions.begin(), fractions.end());
    const auto n = fractions.size();
    return {total / (double)n, fractions[(size_t)(0.99 * (double)(n - 1))], fractions.back()};
}

/** A vowel on a gliding 150 Hz fundamental, the same in every channel. */
void fillVoice (juce::AudioBuffer<float>& buffer, double& phase)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        phase += 2.0 * juce::MathConstants<double>::pi * 150.0 / rate;
        double v = 0;
        for (int h = 1; h <= 12; ++h)
            v += std::sin (h * phase) / h;
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.setSample (ch, i, (float)(0.1 * v));
    }
}

Figures timePreset (juce::AudioPluginInstance& plugin, int channels, const zeldsp::VoiceEffectSettings& settings)
{
    plugin.releaseResources();
    plugin.setPlayConfigDetails (channels, channels, rate, block);
    plugin.prepareToPlay (rate, block);
    const auto values = voiceeffects::toNormalised (settings);
    for (size_t i = 0; i < values.size(); ++i)
        plugin.getParameters()[(int)i]->setValue (values[i]);

    juce::AudioBuffer<float> buffer (channels, block);
    juce::MidiBuffer midi;
    double phase = 0;
    for (int n = 0; n < warmUpBlocks; ++n)
    {
        fillVoice (buffer, phase);
        plugin.processBlock (buffer, midi);
    }

    std::vector<double> fractions;
    fractions.reserve (timedBlocks);
    long slowestPreemptions = 0;
    double slowest = -1;
    for (int n = 0; n < timedBlocks; ++n)
    {
        fillVoice (buffer, phase);
        const auto switches = involuntarySwitches();
        const auto start = threadSeconds();
        plugin.processBlock (buffer, midi);
        const auto fraction = (threadSeconds() - start) / blockSeconds;
        if (fraction > slowest)
        {
            slowest = fraction;
            slowestPreemptions = involuntarySwitches() - switches;
        }
        fractions.push_back (fraction);
    }

    auto figures = summarise (fractions);
    figures.slowestPreemptions = slowestPreemptions;
    return figures;
}

/** The machine's own spread: a fixed amount of arithmetic per block, timed the same way. Its
    slowest block against its mean shows what a busy or shared machine adds to any block. */
Figures timeFixedWork()
{
    std::vector<float> signal ((size_t)block, 0.1f);
    float z1 = 0, z2 = 0;
    std::vector<double> fractions;
    constexpr int blocks = 10 * timedBlocks; // as long as the presets' timed blocks together
    fractions.reserve (blocks);
    for (int n = 0; n < warmUpBlocks + blocks; ++n)
    {
        const auto start = threadSeconds();
        for (int pass = 0; pass < 200; ++pass)
            for (auto& x : signal)
            {
                const auto y = 0.2f * x + z1;
                z1 = 0.3f * x - 0.1f * y + z2;
                z2 = 0.2f * x - 0.05f * y;
                x = y + 0.1f;
            }
        if (n >= warmUpBlocks)
            fractions.push_back ((threadSeconds() - start) / blockSeconds);
    }
    return summarise (fractions);
}

void printLoad (const char* when)
{
    double load[3]{};
    if (getloadavg (load, 3) == 3)
        std::printf ("load average %s: %.2f %.2f %.2f (%d CPUs)\n", when, load[0], load[1], load[2],
                     juce::SystemStats::getNumCpus());
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;

    const auto bundle = zel::ProgramFolder::file ("vst/ZEL Voice Effects.vst3");
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    juce::String error;
    auto plugin = found.isEmpty() ? nullptr : format.createInstanceFromDescription (*found[0], rate, block, error);
    if (plugin == nullptr)
    {
        std::fprintf (stderr, "voicefx_bench: cannot load %s %s\n", bundle.getFullPathName().toRawUTF8(),
                      error.toRawUTF8());
        return 1;
    }

    printLoad ("at start");
    std::printf ("real-time fraction per 10 ms block at 48 kHz (1.0 = all of the block's time)\n");
    std::printf ("%-18s %-8s %9s %9s %9s\n", "preset", "layout", "mean", "p99", "slowest");
    double worst = 0, worstMean = 0, worstP99 = 0;
    long worstPreemptions = 0;
    for (const auto& preset : voiceeffects::voiceEffectPresets())
        for (const auto channels : {1, 2})
        {
            const auto f = timePreset (*plugin, channels, preset.settings);
            std::printf ("%-18s %-8s %9.5f %9.5f %9.5f\n", preset.id, channels == 1 ? "mono" : "stereo", f.mean, f.p99,
                         f.slowest);
            if (f.slowest > worst)
                worstPreemptions = f.slowestPreemptions;
            worst = std::max (worst, f.slowest);
            worstMean = std::max (worstMean, f.mean);
            worstP99 = std::max (worstP99, f.p99);
        }
    std::printf ("latency %d samples (%.1f ms)\n", plugin->getLatencySamples(),
                 plugin->getLatencySamples() / rate * 1000);
    std::printf ("worst preset's mean %.5f, 99th percentile %.5f\n", worstMean, worstP99);
    std::printf ("the slowest block was preempted %ld times while it ran\n", worstPreemptions);
    const auto machine = timeFixedWork();
    std::printf ("machine reference, fixed work per block: mean %.5f, p99 %.5f, slowest %.5f (%.0fx its mean)\n",
                 machine.mean, machine.p99, machine.slowest, machine.slowest / machine.mean);
    printLoad ("at end");
    plugin->releaseResources();
    plugin.reset();
    std::printf ("voicefx worst realtime fraction: %.5f\n", worst);
    return 0;
}
