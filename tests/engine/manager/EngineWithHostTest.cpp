// The whole audio loop in real time: the real tolvar-zel host with its simulated device, the
// program's device supervision (arrival and loss), the engine on the in-process ASIO driver with
// the product plug-ins from "comps", and an empty effect graph played by JUCE's graph player.
//
// The microphone (a tone in noise) must reach the recording endpoint through the noise reducer,
// the system playback (a tone on the left) the headphones through the equaliser and the virtual
// 7.1; a rate change on the driver must reopen the engine at the new rate, and the engine must
// work again after the device went away and came back. The engine must take a stream another
// program held once it is free, a host that stops answering must count as a loss, and the
// driver's control panel must show its box. Skipped while the host is not built.
#include "tests/support/QuietXErrors.h"

#include "app/supervision/ConnectionActions.h"
#include "app/supervision/DeviceSupervisor.h"
#include "app/supervision/ProgramDevice.h"
#include "base/MessageRoutes.h"
#include "base/MyMessage.h"
#include "device/ControlChannel.h"
#include "device/asio/AsioDriverFactory.h"
#include "engine/manager/SpecialAudioMgr.h"
#include "engine/manager/SpecialAudioMgrControl.h"
#include "engine/plugins/ComponentPlugins.h"
#include "engine/plugins/NoiseReductionAmount.h"
#include "tests/support/EmptyEffectGraph.h"
#include "tests/support/HostControl.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/TestWav.h"
#include "tests/support/TolvarHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <random>

using namespace zel;

using zeltest::pumpFor;
using zeltest::pumpUntil;
using zeltest::TolvarHost;
using namespace std::chrono_literals;

namespace
{
constexpr int rate = 48000;
constexpr int fileSeconds = 60;
constexpr double micTone = 440.0;
constexpr double playbackTone = 1000.0;
constexpr int equaliserBandAt1k = 7;
constexpr int windowSamples = rate / 10;

/** A second callback that only counts blocks and the rate it was started at. */
class BlockCounter final : public juce::AudioIODeviceCallback
{
public:
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                           int numSamples, const juce::AudioIODeviceCallbackContext&) override
    {
        for (int c = 0; c < numOutputs; ++c)
            juce::FloatVectorOperations::clear (outputs[c], numSamples);

        ++blocks;
    }

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override
    {
        startedAt = device->getCurrentSampleRate();
        blocks = 0;
    }

    void audioDeviceStopped() override {}

    std::atomic<int> blocks{0};
    std::atomic<double> startedAt{0.0};
};

/** No pages here: the supervision's page actions do nothing. */
class NoPages final : public ConnectionActions
{
public:
    void setProductLogo (bool) override {}
    void refreshAfterArrival() override {}
    void applyMixerState (const ctl::MixerState&) override {}
    void setConnected (bool isConnected) override { connected = isConnected; }
    void showAudioProblem (const juce::String& problem) override { audioProblem = problem; }
    void switchOffEffectsWithoutNotification() override {}
    void switchOffEqualiserAndSurround() override {}

    bool connected = false;
    juce::String audioProblem;
};

/** The main window's message hub, reduced to the device supervision's two codes. */
class SupervisionHub final : public juce::MessageListener
{
public:
    void handleMessage (const juce::Message& message) override
    {
        const auto* myMessage = dynamic_cast<const MyMessage*> (&message);

        if (myMessage == nullptr || supervisor == nullptr)
            return;

        switch (routeMainMessage (myMessage->code))
        {
        case MessageRoute::deviceLost:
            supervisor->deviceLost();
            break;
        case MessageRoute::deviceAsksToStopProcessing:
            supervisor->deviceAsksToStopProcessing();
            break;
        default:
            break;
        }
    }

    DeviceSupervisor* supervisor = nullptr;
};

struct Window
{
    double a = 0.0, b = 0.0, c = 0.0;
};

class EngineWithHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!TolvarHost::isBuilt())
            GTEST_SKIP() << "tolvar-zel is not built yet (" << TolvarHost::program()
                         << "); build the host to run the end-to-end engine tests";

        host = std::make_unique<TolvarHost>();
        host->useWavFiles();

        // Microphone: a tone in steady noise. Playback: a tone on the left only.
        std::mt19937 random (7);
        std::normal_distribution<double> noise (0.0, 0.05);
        zeltest::writeWav (host->micFile(), rate, fileSeconds,
                           [&] (long n)
                           {
                               const auto s = 0.3 * std::sin (2.0 * M_PI * micTone * (double)n / rate) + noise (random);
                               return std::pair{s, s};
                           });
        zeltest::writeWav (host->playbackFile(), rate, fileSeconds,
                           [] (long n) {
                               return std::pair{0.25 * std::sin (2.0 * M_PI * playbackTone * (double)n / rate), 0.0};
                           });

        loadComponentPlugins (juce::File (ZEL_BIN_DIR));
        ASSERT_TRUE (eqInstance) << "the equaliser did not load from " << ZEL_BIN_DIR << "/comps";
        ASSERT_TRUE (denoiseInstanceD) << "the noise reducer did not load from " << ZEL_BIN_DIR << "/comps";

        engine = std::make_unique<SpecialAudioMgr>();
        engineControl = std::make_unique<SpecialAudioMgrControl> (*engine);
        effectGraph = std::make_unique<zeltest::EmptyEffectGraph>();
        engine->addAudioCallback (&effectGraph->player);
        engine->addAudioCallback (&counter);

        device = createProgramDevice();
        supervisor = std::make_unique<DeviceSupervisor> (*device, *engineControl, pages, hub);
        hub.supervisor = supervisor.get();
    }

    void TearDown() override
    {
        hub.supervisor = nullptr;
        supervisor.reset();
        device.reset();

        if (engine != nullptr)
        {
            engine->closeAudioDevice();
            engine->removeAudioCallback (&counter);
            engine->removeAudioCallback (&effectGraph->player);
        }

        effectGraph.reset();
        engineControl.reset();
        engine.reset();
        host.reset();
        unloadComponentPlugins();
    }

    bool startHostAt (int sampleRate)
    {
        if (!host->start())
            return false;

        zeltest::HostControl control (host->runFolder());
        return ctl::isSuccess (control.settingsSet (ctl::SetSampleRate, sampleRate)) &&
               pumpUntil ([&] { return control.deviceInfo().sampleRate == sampleRate; });
    }

    bool engineRunsAt (double sampleRate)
    {
        auto* audioDevice = engine->getCurrentAudioDevice();
        return audioDevice != nullptr && audioDevice->isPlaying() &&
               audioDevice->getCurrentSampleRate() == sampleRate && counter.startedAt.load() == sampleRate &&
               counter.blocks > 50;
    }

    /** Per 100 ms window of a recording: the features the caller computes from its samples. */
    static std::vector<Window> windowsOf (const std::vector<float>& left, const std::vector<float>& right,
                                          const std::function<Window (const float*, const float*)>& measure)
    {
        std::vector<Window> windows;

        for (size_t start = 0; start + windowSamples <= std::min (left.size(), right.size()); start += windowSamples)
            windows.push_back (measure (left.data() + start, right.data() + start));

        return windows;
    }

    std::unique_ptr<TolvarHost> host;
    std::unique_ptr<SpecialAudioMgr> engine;
    std::unique_ptr<SpecialAudioMgrControl> engineControl;
    std::unique_ptr<zeltest::EmptyEffectGraph> effectGraph;
    BlockCounter counter;
    NoPages pages;
    SupervisionHub hub;
    std::unique_ptr<MyDevice> device;
    std::unique_ptr<DeviceSupervisor> supervisor;
};
} // namespace

//==============================================================================
TEST_F (EngineWithHost, MicrophoneAndPlaybackGoThroughTheChainToTheEndpoints)
{
    ASSERT_TRUE (startHostAt (rate));
    supervisor->start();
    ASSERT_TRUE (pumpUntil ([&] { return engineRunsAt (rate); })) << "the engine did not open at device arrival";
    EXPECT_TRUE (pages.connected);
    EXPECT_TRUE (engine->playbackEnabled.load());

    setNoiseReductionAmount (100.0f);
    eqInstance.getParameter (equaliserBandAt1k)->setValue (0.75f); // +12 dB

    // One stretch per state: nothing, then noise reducer, equaliser and surround added in turn.
    engine->denoiseEnabled = false;
    engine->eqEnabled = false;
    engine->surroundMode = 0;
    pumpFor (2000);
    engine->denoiseEnabled = true;
    pumpFor (2500);
    engine->eqEnabled = true;
    pumpFor (2000);
    engine->surroundMode = 1;
    pumpFor (2000);
    host->stop();

    // Recording endpoint: where the tone is, the noise around it relative to the tone.
    const auto recordedLeft = zeltest::readWavChannel (host->recordingFile(), 0);
    const auto recording = windowsOf (recordedLeft, recordedLeft,
                                      [] (const float* left, const float*)
                                      {
                                          Window w;
                                          w.a = zeltest::toneAmplitude (left, windowSamples, micTone, rate);
                                          for (const auto f : {2500.0, 3700.0, 5300.0, 7100.0})
                                              w.b += zeltest::toneAmplitude (left, windowSamples, f, rate);
                                          return w;
                                      });
    ASSERT_FALSE (recording.empty()) << "no recording at " << host->recordingFile();

    double loudestTone = 0.0;
    for (const auto& w : recording)
        loudestTone = std::max (loudestTone, w.a);

    ASSERT_GT (loudestTone, 0.01) << "the microphone tone did not reach the recording endpoint";
    double noisiest = 0.0, quietest = 1.0e9;
    int toneWindows = 0;

    for (const auto& w : recording)
    {
        if (w.a < 0.5 * loudestTone)
            continue;

        ++toneWindows;
        noisiest = std::max (noisiest, w.b / w.a);
        quietest = std::min (quietest, w.b / w.a);
    }

    EXPECT_GE (toneWindows, 20);
    EXPECT_GT (noisiest, 2.0 * quietest) << "switching the noise reducer on did not change the recording";

    // Headphones: the playback tone on the left, and how much of it the surround puts right.
    const auto headphones = windowsOf (zeltest::readWavChannel (host->headphonesFile(), 0),
                                       zeltest::readWavChannel (host->headphonesFile(), 1),
                                       [] (const float* left, const float* right)
                                       {
                                           Window w;
                                           w.a = zeltest::toneAmplitude (left, windowSamples, playbackTone, rate);
                                           w.b = zeltest::toneAmplitude (right, windowSamples, playbackTone, rate);
                                           return w;
                                       });
    ASSERT_FALSE (headphones.empty()) << "no recording at " << host->headphonesFile();

    double loudestPlayback = 0.0;
    for (const auto& w : headphones)
        loudestPlayback = std::max (loudestPlayback, w.a);

    ASSERT_GT (loudestPlayback, 0.01) << "the playback tone did not reach the headphones";
    double plainLevel = 1.0e9, boostedLevel = 0.0, widest = 0.0;

    for (const auto& w : headphones)
    {
        if (w.a < 0.1 * loudestPlayback)
            continue;

        const auto crossing = w.b / w.a;
        widest = std::max (widest, crossing);

        if (crossing < 0.05)
        {
            plainLevel = std::min (plainLevel, w.a);
            boostedLevel = std::max (boostedLevel, w.a);
        }
    }

    EXPECT_GT (boostedLevel, 2.5 * plainLevel) << "the equaliser's +12 dB at 1 kHz is not audible";
    EXPECT_GT (widest, 0.2) << "switching the surround on did not spread the left tone";
}

TEST_F (EngineWithHost, ReopensAtTheDriversNewRateAndWorksAgainAfterLossAndReplug)
{
    ASSERT_TRUE (startHostAt (rate));
    supervisor->start();
    ASSERT_TRUE (pumpUntil ([&] { return engineRunsAt (rate); })) << "the engine did not open at device arrival";

    // The settings page changes the rate: the driver closes the stream, the engine reopens.
    ASSERT_TRUE (ctl::isSuccess (zeltest::HostControl (host->runFolder()).settingsSet (ctl::SetSampleRate, 44100)));
    ASSERT_TRUE (pumpUntil ([&] { return engineRunsAt (44100.0); })) << "the engine did not reopen at 44100 Hz";
    EXPECT_EQ (engine->getSurroundProcessor().getSampleRate(), 44100.0);

    // Unplugged: the watch thread notices, the engine closes its device.
    host->unplug();
    ASSERT_TRUE (pumpUntil ([&] { return engine->getCurrentAudioDevice() == nullptr && !pages.connected; }));

    // Plugged in again: arrival opens the engine once more, at the rate the device kept.
    ASSERT_TRUE (host->plugIn());
    ASSERT_TRUE (pumpUntil ([&] { return engineRunsAt (44100.0); }, 20)) << "the engine did not come back";
    EXPECT_TRUE (pages.connected);
}

TEST_F (EngineWithHost, TakesTheStreamOnceAnotherProgramLetsGoAndShowsWhyItWaits)
{
    ASSERT_TRUE (startHostAt (rate));

    // Another ASIO host (asioloop, say) holds the stream first.
    auto other = createAsioDriver();
    ASSERT_NE (other, nullptr);
    ASSERT_EQ (other->init (nullptr), ASIOTrue);

    supervisor->start();
    ASSERT_TRUE (pumpUntil ([&] { return pages.connected; }));
    EXPECT_EQ (pages.audioProblem, "Stream busy: another program holds the device's stream");
    EXPECT_EQ (engine->getCurrentAudioDevice(), nullptr);

    pumpFor (1500);
    EXPECT_EQ (engine->getCurrentAudioDevice(), nullptr) << "the other program still holds it";

    other.reset();
    ASSERT_TRUE (pumpUntil ([&] { return engineRunsAt (rate); })) << "the engine never took the freed stream";
    EXPECT_EQ (pages.audioProblem, "");
    EXPECT_TRUE (pages.connected);
}

TEST_F (EngineWithHost, AHostThatStopsAnsweringIsALossAndNeverHoldsTheMessageThreadLong)
{
    using Clock = std::chrono::steady_clock;
    const auto limit = zel::ControlChannel::requestTimeLimit;

    ASSERT_TRUE (startHostAt (rate));
    supervisor->start();
    ASSERT_TRUE (pumpUntil ([&] { return engineRunsAt (rate); }));

    // The message loop is timed throughout: no turn of it may wait on the driver much longer
    // than one request's time limit.
    auto longestTurn = Clock::duration{};
    auto checkedAt = Clock::now();
    auto timedPumpUntil = [&] (const std::function<bool()>& condition, int seconds)
    {
        // The condition is checked after every turn: the time between checks is the turn's.
        checkedAt = Clock::now();
        return pumpUntil (
            [&]
            {
                longestTurn = std::max (longestTurn, Clock::now() - checkedAt);
                const bool holds = condition();
                checkedAt = Clock::now();
                return holds;
            },
            seconds);
    };

    ASSERT_TRUE (host->freeze());
    const auto frozenAt = Clock::now();
    ASSERT_TRUE (timedPumpUntil ([&] { return !pages.connected && engine->getCurrentAudioDevice() == nullptr; }, 30))
        << "a host that answers nothing was never taken as lost";
    const auto noticed = Clock::now() - frozenAt;

    // While it stays stopped the arrival timer keeps trying.
    timedPumpUntil ([] { return false; }, 5);
    EXPECT_FALSE (pages.connected);

    const auto ms = [] (Clock::duration d)
    { return std::chrono::duration_cast<std::chrono::milliseconds> (d).count(); };
    std::printf ("stalled host noticed after %lld ms; longest message-loop turn %lld ms (request limit %lld ms)\n",
                 (long long)ms (noticed), (long long)ms (longestTurn), (long long)limit.count());
    std::fflush (stdout);
    EXPECT_LT (noticed, 3 * limit);
    EXPECT_LT (longestTurn, limit + 1s);

    host->thaw();
    ASSERT_TRUE (pumpUntil ([&] { return engineRunsAt (rate) && pages.connected; }, 30))
        << "the device did not come back once the host answered again";
}

TEST_F (EngineWithHost, TheDriversControlPanelShowsTheVersionBox)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display";

    const QuietXErrors quietX;

    ASSERT_TRUE (startHostAt (rate));
    supervisor->start();
    ASSERT_TRUE (pumpUntil ([&] { return engineRunsAt (rate); }));

    auto findBox = []() -> juce::AlertWindow*
    {
        for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
            if (auto* box = dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)))
                return box;

        return nullptr;
    };

    ASSERT_EQ (findBox(), nullptr);
    auto* audioDevice = engine->getCurrentAudioDevice();
    EXPECT_TRUE (audioDevice->hasControlPanel());
    audioDevice->showControlPanel();

    juce::AlertWindow* box = nullptr;
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            box = findBox();
            return box != nullptr && box->isShowing();
        },
        10))
        << "no message box appeared";

    EXPECT_EQ (box->getName(), juce::String (juce::CharPointer_UTF8 ("\xe6\x8f\x90\xe7\xa4\xba")));
    EXPECT_TRUE (box->getDescription().contains ("Version v1.1")) << box->getDescription();
    EXPECT_EQ (box->getNumButtons(), 1);
    EXPECT_TRUE (engineRunsAt (rate)) << "the box does not stop the audio";

    box->exitModalState (0);
    EXPECT_TRUE (pumpUntil ([&] { return findBox() == nullptr; }, 5));
}
