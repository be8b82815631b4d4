// The thirteen shipped voice effects heard where a recording program hears them: each preset file
// is loaded into the effect graph that the real engine plays on the microphone, with the
// tolvar-zel host's simulated device singing a vowel into its microphone, and what reaches the
// recording endpoint must change the way the effect's name says. One running engine plays every
// preset in turn, with the graph cleared in between, so the recording falls apart at the silences
// into one stretch per preset. Skipped while the host is not built.
#include "engine/graph/PluginGraph.h"
#include "engine/internal/InternalPluginFormat.h"
#include "engine/manager/SpecialAudioMgr.h"
#include "tests/support/HostControl.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/TestWav.h"
#include "tests/support/TolvarHost.h"

#include <gtest/gtest.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <optional>

using namespace zel;

namespace
{
constexpr int rate = 48000;
constexpr double pi = std::numbers::pi;

//==============================================================================
// The microphone: a sung "a" at 130 Hz with a 5 Hz vibrato of +-0.5 %, 60 harmonics shaped by the
// vowel's formants, in syllables of 350 ms with 150 ms pauses (a 20 s file the device loops).
constexpr double voiceHz = 130.0;
constexpr double syllableSeconds = 0.5, pauseSeconds = 0.15, rampSeconds = 0.02;

double formants (double f)
{
    const auto bump = [f] (double centre, double width) { return std::exp (-std::pow ((f - centre) / width, 2.0)); };
    return 1.0 + 3.0 * bump (700, 150) + 2.0 * bump (1200, 200) + bump (2600, 300);
}

std::vector<float> voice (int seconds)
{
    std::vector<double> weights;
    for (int h = 1; h <= 60; ++h)
        weights.push_back (formants (h * voiceHz) / h);

    std::vector<float> samples ((size_t)(seconds * rate));
    double phase = 0;
    for (size_t n = 0; n < samples.size(); ++n)
    {
        const auto t = (double)n / rate;
        phase += 2 * pi * voiceHz * (1.0 + 0.005 * std::sin (2 * pi * 5.0 * t)) / rate;
        const auto inSyllable = std::fmod (t, syllableSeconds);
        const auto sounding = syllableSeconds - pauseSeconds;
        double envelope = 0;
        if (inSyllable < sounding)
            envelope = std::min ({1.0, inSyllable / rampSeconds, (sounding - inSyllable) / rampSeconds});
        double v = 0;
        for (size_t h = 0; h < weights.size(); ++h)
            v += weights[h] * std::sin ((double)(h + 1) * phase);
        samples[n] = (float)(0.06 * envelope * v);
    }
    return samples;
}

//==============================================================================
void fft (std::vector<std::complex<double>>& a)
{
    const auto n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        auto bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }
    for (size_t length = 2; length <= n; length <<= 1)
    {
        const auto w = std::polar (1.0, -2 * pi / (double)length);
        for (size_t i = 0; i < n; i += length)
        {
            std::complex<double> wk = 1;
            for (size_t k = 0; k < length / 2; ++k, wk *= w)
            {
                const auto u = a[i + k], v = a[i + k + length / 2] * wk;
                a[i + k] = u + v;
                a[i + k + length / 2] = u - v;
            }
        }
    }
}

double toDb (double power)
{
    return 10.0 * std::log10 (std::max (power, 1.0e-10));
}

/** What the table shows of a stretch of sound. */
struct Measures
{
    double pitchHz = 0;        // median over the sung frames, by autocorrelation
    double lowDb = 0;          // share of the power below 200 Hz
    double highDb = 0;         // share of the power above 5 kHz
    double pauseFillDb = 0;    // quietest tenth of 10 ms frames against the loudest tenth
    double crestDb = 0;        // peak against RMS
    std::vector<double> power; // power spectrum, analysisLength points
};

constexpr size_t analysisLength = 65536;
constexpr double binHz = (double)rate / analysisLength;

double bandPower (const std::vector<double>& power, double fromHz, double toHz)
{
    double sum = 0;
    for (auto k = (size_t)std::max (0.0, std::ceil (fromHz / binHz));
         k <= (size_t)(toHz / binHz) && k < power.size() / 2; ++k)
        sum += power[k];
    return sum;
}

/** Level of the component near `hz` against the one near `referenceHz` (each +-5 Hz), in dB. */
double partialDb (const Measures& m, double hz, double referenceHz)
{
    return toDb (bandPower (m.power, hz - 5, hz + 5)) - toDb (bandPower (m.power, referenceHz - 5, referenceHz + 5));
}

/** The fundamental of a harmonic spectrum: the comb 55..500 Hz whose first eight teeth hold the
    most power against the gaps between them (the gaps rule out the octave below, whose comb
    holds every tooth as well). A ring modulator's sidebands fall in no comb. */
double spectralPitch (const std::vector<double>& power)
{
    const auto band = [&] (double hz) { return bandPower (power, hz - 3 - 0.006 * hz, hz + 3 + 0.006 * hz); };
    double best = 0, bestScore = -1;
    for (double f = 55; f <= 500; f += 0.25)
    {
        double score = 0;
        for (int h = 1; h <= 8; ++h)
            score += band (h * f) - band ((h - 0.5) * f);
        if (score > bestScore)
        {
            bestScore = score;
            best = f;
        }
    }
    // Refined by the power-weighted centre of the fundamental's tooth.
    double sum = 0, weighted = 0;
    for (auto k = (size_t)((best - 4) / binHz); k <= (size_t)((best + 4) / binHz); ++k)
    {
        sum += power[k];
        weighted += power[k] * (double)k * binHz;
    }
    return sum > 0 ? weighted / sum : best;
}

Measures measure (const std::vector<float>& x)
{
    Measures m;
    const auto length = (int)std::min (x.size(), analysisLength);

    std::vector<double> frameRms;
    for (int at = 0; at + 480 <= length; at += 480)
    {
        double sum = 0;
        for (int i = 0; i < 480; ++i)
            sum += (double)x[(size_t)(at + i)] * x[(size_t)(at + i)];
        frameRms.push_back (std::sqrt (sum / 480));
    }
    auto sorted = frameRms;
    std::sort (sorted.begin(), sorted.end());
    m.pauseFillDb = toDb (std::pow (sorted[sorted.size() / 10] / sorted[sorted.size() * 9 / 10], 2.0));

    double peak = 0, sum = 0;
    for (int i = 0; i < length; ++i)
    {
        peak = std::max (peak, (double)std::abs (x[(size_t)i]));
        sum += (double)x[(size_t)i] * x[(size_t)i];
    }
    m.crestDb = toDb (peak * peak / (sum / length));

    std::vector<std::complex<double>> a (analysisLength);
    for (size_t i = 0; i < (size_t)length; ++i)
        a[i] = x[i] * 0.5 * (1 - std::cos (2 * pi * (double)i / (length - 1)));
    fft (a);
    m.power.resize (analysisLength);
    for (size_t k = 0; k < analysisLength; ++k)
        m.power[k] = std::norm (a[k]);
    const auto total = bandPower (m.power, 0, rate / 2.0);
    m.lowDb = toDb (bandPower (m.power, 0, 200) / total);
    m.highDb = toDb (bandPower (m.power, 6000, rate / 2.0) / total);
    m.pitchHz = spectralPitch (m.power);
    return m;
}

/** The stretches of at least `shortest` samples between runs of at least `gap` zero samples (the
    stream's start and end leave a few milliseconds of their own). */
std::vector<std::vector<float>> stretchesBetweenSilences (const std::vector<float>& x, size_t gap, size_t shortest)
{
    std::vector<std::vector<float>> stretches;
    size_t zeros = 0, start = 0;
    bool inside = false;
    for (size_t i = 0; i <= x.size(); ++i)
    {
        const bool silent = i == x.size() || x[i] == 0.0f;
        zeros = silent ? zeros + 1 : 0;
        if (!silent && !inside)
        {
            inside = true;
            start = i;
        }
        else if (inside && (zeros >= gap || i == x.size()))
        {
            inside = false;
            const auto end = i + 1 - zeros;
            if (end - start >= shortest)
                stretches.emplace_back (x.begin() + (long)start, x.begin() + (long)end);
        }
    }
    return stretches;
}

//==============================================================================
struct Row
{
    const char* address;
    double semitones; // the pitch change the name promises (0: none)
    double carrierHz; // ring-modulator carrier, whose sidebands the row must show (0: none)
    bool fillsPauses; // echo or reverb
    bool telephone;   // the telephone band
};

// clang-format off
const Row rows[] = {
    {"原声/纯原声",       0,   0, false, false},
    {"唱歌/唱歌主持",     0,   0, true,  false},
    {"唱歌/唱歌电音",     0, 220, true,  false},
    {"唱歌/低音磁性",    -3,   0, true,  false},
    {"唱歌/强烈电音",     0, 440, true,  false},
    {"唱歌/压声喊麦",     0,   0, true,  false},
    {"唱歌/变年轻一点",   2,   0, false, false},
    {"变声/男变女",       5,   0, false, false},
    {"变声/女变男",      -5,   0, false, false},
    {"变声/电话效果",     0,   0, false, true},
    {"变声/怪兽",        -8,  45, true,  false},
    {"变声/小黄人",      10,   0, false, false},
    {"变声/魔音效果",     3,  90, true,  false},
};
// clang-format on

TEST (EffectPresetsWithHost, EachEffectChangesTheRecordedVoiceAsItsNameSays)
{
    if (!zeltest::TolvarHost::isBuilt())
        GTEST_SKIP() << "tolvar-zel is not built yet (" << zeltest::TolvarHost::program() << ")";

    const auto programFolder = juce::File (ZEL_BIN_DIR);
    for (const auto& row : rows)
        ASSERT_TRUE (programFolder.getChildFile ("effect")
                         .getChildFile (juce::String::fromUTF8 (row.address) + ".efx")
                         .existsAsFile())
            << row.address;

    zeltest::TolvarHost host;
    host.useWavFiles();
    const auto mic = voice (20);
    zeltest::writeWav (host.micFile(), rate, 20,
                       [&] (long n)
                       {
                           const auto s = mic[(size_t)n];
                           return std::pair{s, s};
                       });
    zeltest::writeWav (host.playbackFile(), rate, 1, [] (long) { return std::pair{0.0, 0.0}; });
    ASSERT_TRUE (host.start());
    zeltest::HostControl control (host.runFolder());
    ASSERT_TRUE (ctl::isSuccess (control.settingsSet (ctl::SetSampleRate, rate)));
    ASSERT_TRUE (zeltest::pumpUntil ([&] { return control.deviceInfo().sampleRate == rate; }));

    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());
    formats.addFormat (new InternalPluginFormat());
    const juce::KnownPluginList known;
    PluginGraph document (formats, known, programFolder.getChildFile ("vst"));

    SpecialAudioMgr engine;
    engine.denoiseEnabled = false; // only the effect acts on the voice
    auto& player = document.getPlayer();
    engine.addAudioCallback (&player);
    ASSERT_EQ (engine.initialiseDefaultDevice(), "");

    std::vector<juce::String> failures;
    for (const auto& row : rows)
    {
        document.clear();
        zeltest::pumpFor (600);
        const auto result = document.loadDocument (
            programFolder.getChildFile ("effect").getChildFile (juce::String::fromUTF8 (row.address) + ".efx"));
        if (result.failed())
            failures.push_back (juce::String::fromUTF8 (row.address) + ": " + result.getErrorMessage());
        zeltest::pumpFor (3000);
    }
    document.clear();
    zeltest::pumpFor (600);

    engine.closeAudioDevice();
    engine.removeAudioCallback (&player);
    host.stop();
    ASSERT_TRUE (failures.empty()) << failures.front();

    // A preset's stretch starts after the plug-in's latency (silent as well); the analysis skips
    // its first 0.3 s so the voice is under way.
    const auto recorded = zeltest::readWavChannel (host.recordingFile(), 0);
    const auto stretches = stretchesBetweenSilences (recorded, rate / 4, rate);
    juce::String lengths;
    for (const auto& stretch : stretches)
        lengths << juce::String ((double)stretch.size() / rate, 2) << " s ";
    ASSERT_EQ (stretches.size(), std::size (rows))
        << "the recording did not fall into one stretch per preset: " << lengths;

    const auto input = measure (std::vector<float> (mic.begin() + rate / 10, mic.end()));
    std::printf ("%-16s %7s %7s %8s %8s %8s %7s %9s\n", "effect", "pitch", "ratio", "<200Hz", ">6kHz", "pauses",
                 "crest", "sideband");
    std::printf ("%-16s %7.1f %7.3f %8.1f %8.1f %8.1f %7.1f %9s\n", "(microphone)", input.pitchHz, 1.0, input.lowDb,
                 input.highDb, input.pauseFillDb, input.crestDb, "-");

    for (size_t r = 0; r < std::size (rows); ++r)
    {
        const auto& row = rows[r];
        SCOPED_TRACE (row.address);
        const auto& stretch = stretches[r];
        ASSERT_GT (stretch.size(), (size_t)(rate * 3 / 10) + analysisLength) << "too short a stretch";
        const auto m = measure (std::vector<float> (stretch.begin() + rate * 3 / 10, stretch.end()));
        const auto ratio = m.pitchHz / input.pitchHz;
        const auto sideband = row.carrierHz > 0 ? partialDb (m, m.pitchHz + row.carrierHz, m.pitchHz) : 0.0;
        char sidebandText[16] = "-";
        if (row.carrierHz > 0)
            std::snprintf (sidebandText, sizeof sidebandText, "%.1f", sideband);
        std::printf ("%-16s %7.1f %7.3f %8.1f %8.1f %8.1f %7.1f %9s\n",
                     juce::String::fromUTF8 (row.address).fromLastOccurrenceOf ("/", false, false).toRawUTF8(),
                     m.pitchHz, ratio, m.lowDb, m.highDb, m.pauseFillDb, m.crestDb, sidebandText);

        // Pitch: exactly the promised interval (within 2 %), none for the others.
        EXPECT_NEAR (ratio, std::pow (2.0, row.semitones / 12.0), 0.02 * std::pow (2.0, row.semitones / 12.0));

        if (row.carrierHz > 0)
        {
            EXPECT_GT (sideband, -25.0) << "no ring-modulator sideband at " << m.pitchHz + row.carrierHz << " Hz";
        }

        if (row.fillsPauses)
        {
            EXPECT_GT (m.pauseFillDb, input.pauseFillDb + 20.0) << "the pauses stay silent: no echo or reverb";
        }
        else if (row.semitones == 0)
        {
            EXPECT_LT (m.pauseFillDb, -60.0) << "the pauses filled up";
        }

        if (row.telephone)
        {
            EXPECT_LT (m.lowDb, input.lowDb - 20.0) << "the telephone lets the low voice through";
            EXPECT_LT (m.highDb, input.highDb - 12.0) << "the telephone lets the high voice through";
        }

        if (std::string (row.address) == "原声/纯原声")
        {
            // The voice as it was: the same spectrum.
            EXPECT_NEAR (m.lowDb, input.lowDb, 1.0);
            EXPECT_NEAR (m.highDb, input.highDb, 1.0);
            EXPECT_NEAR (m.crestDb, input.crestDb, 1.0);
        }
    }
}
} // namespace
