// The audio engine's cost and the whole loop's steadiness.
//
// Callback cost: SpecialAudioMgr driven block by block on a hand-driven device at 48 kHz,
//    buffer 128, with the noise reducer, the equaliser (both loaded from "comps" beside this
//    program) and the virtual 7.1 on, and an empty effect graph played by JUCE's graph player.
//    Every callback is timed; the figure is the mean over the buffer period (p99 and the slowest
//    beside it).
// Full loop: the real tolvar-zel host with its simulated device in real time, the engine on
//    the in-process ASIO driver at buffer 64 with everything on, for 60 s. Dropouts are the
//    buffers the driver dropped on either side, the overloads it reported and the restarts the
//    device needed. Skipped while the host is not built.
//
// The last line is the callback cost figure.
#include "base/ProgramFolder.h"
#include "engine/manager/MyASIOAudioIODevice.h"
#include "engine/manager/SpecialAudioMgr.h"
#include "engine/plugins/ComponentPlugins.h"
#include "tests/support/EmptyEffectGraph.h"
#include "tests/support/HostControl.h"
#include "tests/support/ManualDeviceType.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/TestWav.h"
#include "tests/support/TolvarHost.h"
#include "tests/support/WaitUntil.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace zel;

namespace
{
constexpr double rate = 48000.0;
constexpr int costBlock = 128;
constexpr int warmUpBlocks = 500;
constexpr int timedBlocks = 20000;
constexpr int loopBlock = 64;
constexpr int loopSeconds = 60;

class DrivenEngine final : public SpecialAudioMgr
{
public:
    explicit DrivenEngine (zeltest::ManualDeviceOptions& optionsToUse) : options (optionsToUse) {}

protected:
    void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types) override
    {
        types.add (std::make_unique<zeltest::ManualDeviceType> (options).release());
    }

private:
    zeltest::ManualDeviceOptions& options;
};

/** A second callback that only counts the samples the engine ran. */
class SampleCounter final : public juce::AudioIODeviceCallback
{
public:
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                           int numSamples, const juce::AudioIODeviceCallbackContext&) override
    {
        for (int c = 0; c < numOutputs; ++c)
            juce::FloatVectorOperations::clear (outputs[c], numSamples);

        samples += numSamples;
    }

    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    std::atomic<long> samples{0};
};

void switchEverythingOn (SpecialAudioMgr& engine)
{
    engine.playbackEnabled = true;
    engine.surroundMode = 1;
    engine.denoiseEnabled = true;
    engine.eqEnabled = true;
}

double percentile (std::vector<double> values, double fraction)
{
    std::sort (values.begin(), values.end());
    return values[std::min (values.size() - 1, (size_t)(fraction * (double)values.size()))];
}

// Callback cost: the mean callback time over the buffer period.
double measureCallbackCost()
{
    zeltest::ManualDeviceOptions options;
    options.sampleRate = rate;
    options.bufferSize = costBlock;
    DrivenEngine engine (options);
    zeltest::EmptyEffectGraph effectGraph;
    engine.addAudioCallback (&effectGraph.player);
    switchEverythingOn (engine);

    if (const auto error = engine.initialiseDefaultDevice(); error.isNotEmpty())
    {
        std::printf ("callback cost: could not open the driven device: %s\n", error.toRawUTF8());
        return 0.0;
    }

    auto& device = dynamic_cast<zeltest::ManualDevice&> (*engine.getCurrentAudioDevice());

    // Microphone: a tone in noise; playback: two tones.
    juce::Random random (3);
    std::vector<zeltest::Channels> inputs (64, zeltest::Channels (4, std::vector<float> (costBlock)));
    long n = 0;
    for (auto& block : inputs)
        for (int i = 0; i < costBlock; ++i, ++n)
        {
            const auto t = (double)n / rate;
            block[0][(size_t)i] =
                (float)(0.3 * std::sin (2.0 * M_PI * 440.0 * t)) + 0.05f * (random.nextFloat() - 0.5f);
            block[2][(size_t)i] = (float)(0.25 * std::sin (2.0 * M_PI * 1000.0 * t));
            block[3][(size_t)i] = (float)(0.25 * std::sin (2.0 * M_PI * 300.0 * t));
        }

    zeltest::Channels outputs (4, std::vector<float> (costBlock));

    for (int b = 0; b < warmUpBlocks; ++b)
        device.runBlockInPlace (inputs[(size_t)b % inputs.size()], outputs, costBlock);

    std::vector<double> seconds;
    seconds.reserve (timedBlocks);

    for (int b = 0; b < timedBlocks; ++b)
    {
        const auto& in = inputs[(size_t)b % inputs.size()];
        const auto start = std::chrono::steady_clock::now();
        device.runBlockInPlace (in, outputs, costBlock);
        seconds.push_back (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }

    engine.closeAudioDevice();
    engine.removeAudioCallback (&effectGraph.player);

    const auto period = costBlock / rate;
    double total = 0.0;
    for (auto s : seconds)
        total += s;

    const auto mean = total / (double)seconds.size();
    std::printf ("callback cost at %.0f Hz, buffer %d (period %.3f ms), denoise + EQ + surround on, %d blocks:\n", rate,
                 costBlock, 1000.0 * period, timedBlocks);
    std::printf ("  mean %.1f us (%.4f of the period), p99 %.1f us (%.4f), slowest %.1f us (%.4f)\n", 1.0e6 * mean,
                 mean / period, 1.0e6 * percentile (seconds, 0.99), percentile (seconds, 0.99) / period,
                 1.0e6 * percentile (seconds, 1.0), percentile (seconds, 1.0) / period);
    return mean / period;
}

// Full loop: the engine against the real host for loopSeconds.
void runFullLoop()
{
    if (!zeltest::TolvarHost::isBuilt())
    {
        std::printf ("full loop: skipped, tolvar-zel is not built (%s)\n", zeltest::TolvarHost::program().c_str());
        return;
    }

    zeltest::TolvarHost host;
    host.useWavFiles();
    zeltest::writeWav (host.micFile(), (int)rate, loopSeconds + 10,
                       [] (long i)
                       {
                           const auto s = 0.3 * std::sin (2.0 * M_PI * 440.0 * (double)i / rate);
                           return std::pair{s, s};
                       });
    zeltest::writeWav (
        host.playbackFile(), (int)rate, loopSeconds + 10,
        [] (long i)
        {
            const auto t = (double)i / rate;
            return std::pair{0.25 * std::sin (2.0 * M_PI * 1000.0 * t), 0.25 * std::sin (2.0 * M_PI * 300.0 * t)};
        });

    if (!host.start())
    {
        std::printf ("full loop: the host did not come up\n");
        return;
    }

    zeltest::HostControl control (host.runFolder());
    control.settingsSet (ctl::SetSampleRate, (int32_t)rate);
    control.settingsSet (ctl::SetAsioBuffer, loopBlock);
    control.settingsSet (ctl::SetSwitchProcessMusic, 1);
    zeltest::waitUntil (
        [&]
        {
            const auto info = control.deviceInfo();
            return info.asioBuffer == loopBlock && info.sampleRate == rate;
        },
        2);

    SpecialAudioMgr engine;
    zeltest::EmptyEffectGraph effectGraph;
    SampleCounter counter;
    engine.addAudioCallback (&effectGraph.player);
    engine.addAudioCallback (&counter);
    switchEverythingOn (engine);

    if (const auto error = engine.initialiseDefaultDevice(); error.isNotEmpty())
    {
        std::printf ("full loop: the engine did not open: %s\n", error.toRawUTF8());
        engine.removeAudioCallback (&counter);
        engine.removeAudioCallback (&effectGraph.player);
        return;
    }

    auto* device = dynamic_cast<zel::MyASIOAudioIODevice*> (engine.getCurrentAudioDevice());
    const auto startedAt = juce::Time::getMillisecondCounterHiRes();
    const auto samplesAtStart = counter.samples.load();
    zeltest::pumpFor (loopSeconds * 1000);
    const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - startedAt) / 1000.0;
    const auto samplesRun = counter.samples.load() - samplesAtStart;

    const auto drops = device->getDriverDrops();
    const auto inputBlocksDropped = drops.inputBytes / (uint64_t)(loopBlock * ctl::frameBytes);
    // The device's dropout count already holds the output the driver dropped.
    const auto dropouts = inputBlocksDropped + (uint64_t)device->getXRunCount() + (uint64_t)device->getRestartCount();

    std::printf ("full loop: %.1f s at %.0f Hz, buffer %d, denoise + EQ + surround on, rate %.0f, block %d\n", elapsed,
                 rate, loopBlock, device->getCurrentSampleRate(), device->getCurrentBufferSizeSamples());
    std::printf ("  input blocks dropped %llu, output buffers dropped %llu, writes refused by the driver %llu, "
                 "device dropouts (overloads and dropped output) %d, restarts %d\n",
                 (unsigned long long)inputBlocksDropped, (unsigned long long)drops.outputBuffers,
                 (unsigned long long)drops.outputWrites, device->getXRunCount(), device->getRestartCount());
    std::printf ("  engine ran %ld samples in %.3f s of wall time (%.4f of real time)\n", samplesRun, elapsed,
                 (double)samplesRun / (elapsed * rate));
    std::printf ("full loop dropouts: %llu\n", (unsigned long long)dropouts);

    engine.closeAudioDevice();
    engine.removeAudioCallback (&counter);
    engine.removeAudioCallback (&effectGraph.player);
    host.stop();
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    loadComponentPlugins();

    if (!eqInstance || !denoiseInstanceD)
        std::printf ("warning: the product plug-ins did not load from %s/comps; their cost is missing\n",
                     ProgramFolder::get().getFullPathName().toRawUTF8());

    runFullLoop();
    const auto cost = measureCallbackCost();
    unloadComponentPlugins();
    std::printf ("engine callback/period: %.4f\n", cost);
    return 0;
}
