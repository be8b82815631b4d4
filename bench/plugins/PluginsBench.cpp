// Cost of the product plug-ins as the program runs them: loaded from "comps" beside this program
// through the VST3 hosting, driven through their slots, 10 ms blocks at 48 kHz.
//
// Each case runs a warm-up, then times every block. The real-time fraction is the processing
// time over the audio time (mean), with the 99th percentile and the slowest block beside it.
#include "base/ProgramFolder.h"
#include "engine/internal/DenoisePlugin.h"
#include "engine/plugins/ComponentPlugins.h"
#include "engine/plugins/NoiseReductionAmount.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

using namespace zel;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 480;
constexpr double blockSeconds = block / rate;
constexpr int warmUpBlocks = 300;
constexpr int timedBlocks = 3000;

struct Figures
{
    double mean, p99, worst;
};

Figures timeBlocks (int channels, const std::function<void (juce::AudioBuffer<float>&, int)>& processOne)
{
    juce::AudioBuffer<float> buffer (channels, block);
    juce::Random random (42);
    auto refill = [&]
    {
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < block; ++i)
                buffer.setSample (ch, i, 0.1f * (2.0f * random.nextFloat() - 1.0f));
    };

    for (int n = 0; n < warmUpBlocks; ++n)
    {
        refill();
        processOne (buffer, n);
    }

    std::vector<double> seconds;
    seconds.reserve (timedBlocks);
    for (int n = 0; n < timedBlocks; ++n)
    {
        refill();
        const auto start = std::chrono::steady_clock::now();
        processOne (buffer, n);
        seconds.push_back (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }

    double total = 0;
    for (auto s : seconds)
        total += s;
    std::sort (seconds.begin(), seconds.end());
    return {total / timedBlocks / blockSeconds, seconds[(size_t)(0.99 * (timedBlocks - 1))] / blockSeconds,
            seconds.back() / blockSeconds};
}

void print (const char* what, const Figures& f)
{
    std::printf ("%-48s mean %.5f  p99 %.5f  slowest %.5f\n", what, f.mean, f.p99, f.worst);
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    loadComponentPlugins();
    if (!eqInstance || !denoiseInstanceA || !denoiseInstanceD)
    {
        std::fprintf (stderr, "plugins_bench: the product plug-ins are not in %s\n",
                      ProgramFolder::get().getChildFile ("comps").getFullPathName().toRawUTF8());
        return 1;
    }

    juce::MidiBuffer midi;
    std::printf ("real-time fraction per 10 ms block at 48 kHz (1.0 = all of the block's time)\n");

    eqInstance.prepareToPlay (rate, block);
    for (int band = 0; band < 15; ++band)
        eqInstance.getParameter (band)->setValue (band % 2 == 0 ? 0.625f : 0.375f); // +-6 dB
    const auto eq = timeBlocks (2, [&] (auto& buffer, int) { eqInstance.processBlock (buffer, midi); });
    print ("equaliser, stereo, all bands set", eq);

    const auto eqMoving = timeBlocks (2,
                                      [&] (auto& buffer, int n)
                                      {
                                          // A band slider being dragged: new gains, and new coefficients, every block.
                                          eqInstance.getParameter (7)->setValue ((float)(n % 48) / 48.0f);
                                          eqInstance.processBlock (buffer, midi);
                                      });
    print ("equaliser, stereo, a band moving every block", eqMoving);

    const auto eqAllMoving =
        timeBlocks (2,
                    [&] (auto& buffer, int n)
                    {
                        // The page's worst case: a preset, a slot or a catalogue entry (or a hand on
                        // every slider) gives all 15 bands new gains in every block.
                        for (int band = 0; band < 15; ++band)
                            eqInstance.getParameter (band)->setValue ((float)((n + 7 * band) % 48) / 48.0f);
                        eqInstance.processBlock (buffer, midi);
                    });
    print ("equaliser, stereo, all 15 bands moving", eqAllMoving);

    denoiseInstanceA.prepareToPlay (rate, block);
    const auto reducerStereo =
        timeBlocks (2, [&] (auto& buffer, int) { denoiseInstanceA.processBlock (buffer, midi); });
    print ("noise reducer, stereo", reducerStereo);

    DenoisePluginD microphone;
    microphone.prepareToPlay (rate, block);
    setNoiseReductionAmount (100.0f);
    const auto reducerMono = timeBlocks (1, [&] (auto& buffer, int) { microphone.processBlock (buffer, midi); });
    print ("noise reducer, microphone (mono, built-in node)", reducerMono);

    // Noise reduction switched off: the reducer still runs, bypassed, to keep its delay.
    const auto reducerOff = timeBlocks (1, [&] (auto& buffer, int) { microphone.processBlockBypassed (buffer, midi); });
    print ("noise reducer, microphone, switched off", reducerOff);

    const auto worst =
        std::max ({eq.mean, eqMoving.mean, eqAllMoving.mean, reducerStereo.mean, reducerMono.mean, reducerOff.mean});
    unloadComponentPlugins();
    std::printf ("plugins worst realtime fraction: %.5f\n", worst);
    return 0;
}
