// lv2_bench: what each of our LV2 builds costs per second of stereo audio at 48 kHz, in one run
// beside two equalisers of other makers installed on the system and bare speexdsp (the
// suppressor our noise reducer is built on), all at their default settings, in 10 ms blocks.
// LV2_PATH is set to the build's bundles and the system's; the last line is ours against the
// others.
#include "tests/support/Lv2Host.h"

#include <speex/speex_preprocess.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 480;
constexpr int seconds = 20;

zeltest::Stereo noise()
{
    std::mt19937 random (3);
    std::uniform_real_distribution<float> uniform (-0.2f, 0.2f);
    zeltest::Stereo signal;
    for (auto& channel : signal)
    {
        channel.resize ((size_t)(rate * seconds));
        for (auto& v : channel)
            v = uniform (random);
    }
    return signal;
}

/** CPU milliseconds per second of audio, the best of three runs; negative when it cannot load. */
double lv2Cost (const std::string& uri)
{
    zeltest::Lv2Effect effect (uri, rate, block);
    if (!effect.loaded())
        return -1.0;
    double best = 1e9;
    for (int pass = 0; pass < 3; ++pass)
    {
        auto signal = noise();
        const auto start = std::chrono::steady_clock::now();
        effect.run (signal, 0, (int)(rate * seconds) / block);
        const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
        best = std::min (best, spent.count() / seconds);
    }
    return best;
}

double speexCost()
{
    SpeexPreprocessState* states[2] = {speex_preprocess_state_init (block, (int)rate),
                                       speex_preprocess_state_init (block, (int)rate)};
    std::vector<spx_int16_t> frame (block);
    double best = 1e9;
    for (int pass = 0; pass < 3; ++pass)
    {
        const auto signal = noise();
        const auto start = std::chrono::steady_clock::now();
        for (size_t at = 0; at + block <= signal[0].size(); at += block)
            for (size_t ch = 0; ch < 2; ++ch)
            {
                for (int i = 0; i < block; ++i)
                    frame[(size_t)i] = (spx_int16_t)(signal[ch][at + (size_t)i] * 32767.0f);
                speex_preprocess_run (states[ch], frame.data());
            }
        const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
        best = std::min (best, spent.count() / seconds);
    }
    for (auto* s : states)
        speex_preprocess_state_destroy (s);
    return best;
}
} // namespace

int main()
{
    setenv ("LV2_PATH", (std::string (ZEL_BENCH_BUILT_LV2) + ":/usr/lib/lv2").c_str(), 1);
    struct Row
    {
        const char* name;
        std::string uri;
        double cost = 0.0;
    } rows[] = {
        {"ZEL EQ15 (LV2, 15 bands)", "urn:zel-audio:lv2:equaliser"},
        {"ZEL Voice Denoise (LV2)", "urn:zel-audio:lv2:noise-reducer"},
        {"ZEL Voice Effects (LV2, default preset)", "urn:zel-audio:lv2:voice-effects"},
        {"LSP graphic equaliser x16 stereo (LV2)", "http://lsp-plug.in/plugins/lv2/graph_equalizer_x16_stereo"},
        {"x42 fil4 stereo (LV2)", "http://gareus.org/oss/lv2/fil4#stereo"},
    };

    std::printf ("CPU ms per second of stereo audio at 48 kHz, 10 ms blocks, defaults (best of 3 x %d s)\n", seconds);
    for (auto& row : rows)
    {
        row.cost = lv2Cost (row.uri);
        if (row.cost < 0.0)
            std::printf ("%-44s not installed\n", row.name);
        else
            std::printf ("%-44s %8.3f\n", row.name, row.cost);
    }
    const auto speex = speexCost();
    std::printf ("%-44s %8.3f\n", "speexdsp preprocessor, bare (2 channels)", speex);

    const auto ratio = [] (double ours, double theirs) { return ours > 0.0 && theirs > 0.0 ? ours / theirs : 0.0; };
    std::printf ("lv2: EQ15/LSP x16 %.2fx  EQ15/x42 fil4 %.2fx  denoise/speexdsp %.2fx\n",
                 ratio (rows[0].cost, rows[3].cost), ratio (rows[0].cost, rows[4].cost), ratio (rows[1].cost, speex));
    return 0;
}
