// voicefx_bench [--vst <folder>]
//
// Cost of the voice-effects plug-in on the audio thread as a host runs it: loaded from "vst"
// beside this program (or the folder given) through the VST3 hosting, set to each of the
// thirteen presets, fed a sung vowel at 48 kHz in blocks of 32, 128 and 480 frames, once with
// the microphone's one channel and once in stereo. Blocks come at the pace of real time, as a
// sound card asks for them, so the pitch shifter's worker runs as it would.
//
// A block's processing time is the CPU time the calling thread spent in it (time spent waiting
// for a CPU on a busy machine does not count); its real-time fraction is that time over the
// block's audio time. Per block size the bench prints the mean, the 99th percentile and the
// slowest block over every preset and layout, the samples the worker delivered too late, and
// beside them the bare Rubber Band stretcher at the plug-in's settings fed the same blocks on
// the calling thread: what the audio thread would pay without the worker. A fixed amount of
// arithmetic timed the same way shows how much a busy machine spreads any block's time.
//
// Pass: the last line, `voicefx worst realtime fraction: X`, the worst 99th percentile of the
// three block sizes, is at most 0.05.
#include "dsp/ShiftEngine.h"
#include "voice_effects/VoiceEffectParameters.h"
#include "voice_effects/VoiceEffectPresets.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <pthread.h>
#include <thread>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSizes[] = {32, 128, 480};
constexpr double warmUpSeconds = 0.25;
constexpr double timedSeconds = 1.0;
constexpr int fewestTimedBlocks = 300; // so a 99th percentile is not the slowest block alone

double threadSeconds()
{
    timespec t{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1.0e-9;
}

struct Figures
{
    double mean = 0, p99 = 0, slowest = 0;
};

Figures summarise (std::vector<double> fractions)
{
    if (fractions.empty())
        return {};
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

int timedBlocks (int block)
{
    return std::max (fewestTimedBlocks, (int)(timedSeconds * rate / block));
}

/** Prepares the plug-in for this preset the way a preset load does: values first, then prepare. */
void usePreset (juce::AudioPluginInstance& plugin, int channels, int block, const zeldsp::VoiceEffectSettings& settings)
{
    plugin.releaseResources();
    plugin.setPlayConfigDetails (channels, channels, rate, block);
    plugin.prepareToPlay (rate, block);
    const auto values = voiceeffects::toNormalised (settings);
    for (size_t i = 0; i < values.size(); ++i)
        plugin.getParameters()[(int)i]->setValue (values[i]);
    // The processor hears of new values with its next block.
    juce::AudioBuffer<float> silence (channels, block);
    silence.clear();
    juce::MidiBuffer midi;
    plugin.processBlock (silence, midi);
    plugin.releaseResources();
    plugin.prepareToPlay (rate, block);
}

/** Samples in runs of at least 8 exact zeros: the voice never pauses, so once the latency has
    passed these are shifted voice the worker delivered too late. */
long zeroRuns (const float* x, int n, int& run)
{
    long zeros = 0;
    for (int i = 0; i < n; ++i)
    {
        run = x[i] == 0.0f ? run + 1 : 0;
        zeros += run == 8 ? 8 : run > 8 ? 1 : 0;
    }
    return zeros;
}

struct Run
{
    std::vector<double> fractions;
    long lateSamples = 0;
};

Run timePreset (juce::AudioPluginInstance& plugin, int channels, int block)
{
    juce::AudioBuffer<float> buffer (channels, block);
    juce::MidiBuffer midi;
    double phase = 0;
    const auto blockTime = std::chrono::duration<double> (block / rate);
    auto due = std::chrono::steady_clock::now();
    const auto warmUp = (int)(warmUpSeconds * rate / block);
    const auto timed = timedBlocks (block);
    Run run;
    run.fractions.reserve ((size_t)timed);
    int zeros = 0;
    for (int n = 0; n < warmUp + timed; ++n)
    {
        due += std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockTime);
        std::this_thread::sleep_until (due);
        fillVoice (buffer, phase);
        const auto start = threadSeconds();
        plugin.processBlock (buffer, midi);
        const auto fraction = (threadSeconds() - start) / (block / rate);
        if (n >= warmUp)
            run.fractions.push_back (fraction);
        if ((long)n * block > plugin.getLatencySamples() + (long)(0.05 * rate))
            run.lateSamples += zeroRuns (buffer.getReadPointer (0), block, zeros);
    }
    return run;
}

/** The stretcher alone, fed the voice in blocks on this thread, as the plug-in's worker feeds it. */
std::vector<double> timeBareStretcher (int block, const zeldsp::VoiceEffectSettings& settings)
{
    const auto engine = zeldsp::engineFor (settings.pitchSemitones, settings.formantSemitones);
    const auto pitch = std::pow (2.0, settings.pitchSemitones / 12.0);
    RubberBand::RubberBandStretcher stretcher ((size_t)rate, 1, zeldsp::stretcherOptions (engine), 1.0, pitch);
    stretcher.setMaxProcessSize (zeldsp::shiftPieceLength);
    if (engine == zeldsp::ShiftEngine::fine)
        stretcher.setFormantScale (std::pow (2.0, settings.formantSemitones / 12.0) / pitch);
    else if (settings.formantSemitones == settings.pitchSemitones)
        stretcher.setFormantOption (RubberBand::RubberBandStretcher::OptionFormantShifted);

    juce::AudioBuffer<float> buffer (1, block);
    std::vector<float> out (4096);
    double phase = 0;
    const auto warmUp = (int)(warmUpSeconds * rate / block);
    const auto timed = timedBlocks (block);
    std::vector<double> fractions;
    for (int n = 0; n < warmUp + timed; ++n)
    {
        fillVoice (buffer, phase);
        const auto start = threadSeconds();
        for (int done = 0; done < block; done += zeldsp::shiftPieceLength)
        {
            const float* at = buffer.getReadPointer (0, done);
            stretcher.process (&at, (size_t)std::min (zeldsp::shiftPieceLength, block - done), false);
            for (int available; (available = stretcher.available()) > 0;)
            {
                float* to = out.data();
                stretcher.retrieve (&to, (size_t)std::min (available, (int)out.size()));
            }
        }
        if (n >= warmUp)
            fractions.push_back ((threadSeconds() - start) / (block / rate));
    }
    return fractions;
}

/** The machine's own spread: a fixed amount of arithmetic per block, timed the same way. Its
    99th percentile against its mean shows what a busy or shared machine adds to any block. */
Figures timeFixedWork()
{
    std::vector<float> signal (32, 0.1f);
    float z1 = 0, z2 = 0;
    std::vector<double> fractions;
    for (int n = 0; n < 20000; ++n)
    {
        const auto start = threadSeconds();
        for (int pass = 0; pass < 20; ++pass)
            for (auto& x : signal)
            {
                const auto y = 0.2f * x + z1;
                z1 = 0.3f * x - 0.1f * y + z2;
                z2 = 0.2f * x - 0.05f * y;
                x = y + 0.1f;
            }
        fractions.push_back ((threadSeconds() - start) / (32 / rate));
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

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("vst");
    if (argc == 3 && juce::String (argv[1]) == "--vst")
        folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]);
    const auto bundle = folder.getChildFile ("ZEL Voice Effects.vst3");
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    juce::String error;
    auto plugin = found.isEmpty() ? nullptr : format.createInstanceFromDescription (*found[0], rate, 480, error);
    if (plugin == nullptr)
    {
        std::fprintf (stderr, "voicefx_bench: cannot load %s %s\n", bundle.getFullPathName().toRawUTF8(),
                      error.toRawUTF8());
        return 1;
    }

    // Blocks are asked for by a real-time thread, as a sound card's are, where the system allows it.
    sched_param priority{};
    priority.sched_priority = 10;
    const auto realtime = pthread_setschedparam (pthread_self(), SCHED_FIFO, &priority) == 0;
    printLoad ("at start");
    std::printf ("blocks processed on a %s thread\n",
                 realtime ? "real-time (SCHED_FIFO)" : "normal (SCHED_FIFO refused)");
    std::printf ("latency per preset at 48 kHz and 480-frame blocks:\n");
    for (const auto& preset : voiceeffects::voiceEffectPresets())
    {
        usePreset (*plugin, 1, 480, preset.settings);
        std::printf ("  %-18s %5d samples (%.1f ms)\n", preset.id, plugin->getLatencySamples(),
                     plugin->getLatencySamples() / rate * 1000.0);
    }

    std::printf ("real-time fraction per block (1.0 = all of the block's time), every preset, mono and stereo\n");
    std::printf ("%6s %9s %9s %9s %12s | %-13s %9s %9s %9s\n", "frames", "mean", "p99", "slowest", "late samples",
                 "bare stretcher", "mean", "p99", "slowest");
    double worstP99 = 0;
    for (const auto block : blockSizes)
    {
        std::vector<double> all, bare;
        long late = 0;
        for (const auto& preset : voiceeffects::voiceEffectPresets())
        {
            for (const auto channels : {1, 2})
            {
                usePreset (*plugin, channels, block, preset.settings);
                const auto run = timePreset (*plugin, channels, block);
                all.insert (all.end(), run.fractions.begin(), run.fractions.end());
                late += run.lateSamples;
            }
            if (preset.settings.pitchSemitones != 0.0f || preset.settings.formantSemitones != 0.0f)
            {
                const auto f = timeBareStretcher (block, preset.settings);
                bare.insert (bare.end(), f.begin(), f.end());
            }
        }
        const auto plug = summarise (all);
        const auto alone = summarise (bare);
        std::printf ("%6d %9.5f %9.5f %9.5f %12ld | %-13s %9.5f %9.5f %9.5f\n", block, plug.mean, plug.p99,
                     plug.slowest, late, "", alone.mean, alone.p99, alone.slowest);
        worstP99 = std::max (worstP99, plug.p99);
    }
    const auto machine = timeFixedWork();
    std::printf (
        "machine reference, fixed work per 32-frame block: mean %.5f, p99 %.5f (%.1fx its mean), slowest %.5f\n",
        machine.mean, machine.p99, machine.p99 / machine.mean, machine.slowest);
    printLoad ("at end");
    plugin->releaseResources();
    plugin.reset();
    std::printf ("voicefx worst realtime fraction: %.5f\n", worstP99);
    return 0;
}
