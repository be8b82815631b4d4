// The engine manager on a device the test drives block by block: opening and its errors, the
// fixed chain as the switches select it, long blocks, preparation, the level readings, the
// callbacks, and what device arrival asks of the engine.
#include "RecordingPlugin.h"

#include "engine/internal/DenoisePlugin.h"
#include "engine/manager/SpecialAudioMgr.h"
#include "engine/manager/SpecialAudioMgrControl.h"
#include "engine/plugins/PluginSlot.h"
#include "tests/support/AllocationWatch.h"
#include "tests/support/ManualDeviceType.h"
#include "tests/support/PumpUntil.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zel;

using namespace enginetest;
using namespace zeltest;

namespace
{
// The opening test expects the manual device to start with these two values, and tone() computes
// its phase from this rate even after a device restarts at another one.
constexpr int blockSize = 128;
constexpr double rate = 48000.0;

// firstSample lets consecutive blocks join without a jump in phase: with blocks of 128, the second
// call passes 128, and its sample 0 is the one that follows sample 127 of the first.
std::vector<float> tone (double frequency, float amplitude, int numSamples, int firstSample = 0)
{
    std::vector<float> samples ((size_t)numSamples);

    for (int i = 0; i < numSamples; ++i)
        samples[(size_t)i] = amplitude * (float)std::sin (juce::MathConstants<double>::twoPi * frequency *
                                                          (double)(firstSample + i) / rate);

    return samples;
}

// Microphone on input 1, nothing on input 2, system playback on inputs 3-4.
Channels deviceInputs (int numSamples, int firstSample = 0)
{
    // The three tones differ in frequency and level, so a swapped or mixed-up channel shows as a
    // difference instead of matching by chance.
    return {tone (440.0, 0.5f, numSamples, firstSample), std::vector<float> ((size_t)numSamples, 0.0f),
            tone (1000.0, 0.3f, numSamples, firstSample), tone (500.0, 0.2f, numSamples, firstSample)};
}

// Compares a with b times scaleOfB, so a scale of 0.5 checks that a is half of b. The loop runs
// over the length of a: b must be at least as long, and an empty a gives 0, which reads as a
// perfect match.
float largestDifference (const std::vector<float>& a, const std::vector<float>& b, float scaleOfB = 1.0f)
{
    float largest = 0.0f;

    for (size_t i = 0; i < a.size(); ++i)
        largest = std::max (largest, std::abs (a[i] - scaleOfB * b[i]));

    return largest;
}

// Uses magnitudes, so a block of -0.5 has a peak of 0.5. An empty vector gives 0.
float peak (const std::vector<float>& samples)
{
    float largest = 0.0f;

    for (auto s : samples)
        largest = std::max (largest, std::abs (s));

    return largest;
}

/** Stands in for the effect graph's player: hands its input channel 0 to outputs 1-2, writes a
    marker level on the others, and keeps what it was given. */
class PassThroughGraph final : public juce::AudioIODeviceCallback
{
public:
    // A constant level, so any sample of outputs 3-4 shows whether the graph's signal is still
    // there, was replaced by playback, or was summed with another graph's to 0.5.
    static constexpr float marker = 0.25f;

    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        inputsSeen = numInputs;
        largestBlock = std::max (largestBlock, numSamples);
        // Needs at least one input and a block of at most 4096 samples, the fixed length of
        // lastInput.
        std::copy_n (inputs[0], numSamples, lastInput[0].begin());
        // Set again for each block, so the flag describes the latest block only. With a single
        // input the loop below does not run and it stays true.
        otherInputsSilent = true;

        for (int c = 1; c < numInputs; ++c)
            for (int i = 0; i < numSamples; ++i)
                otherInputsSilent = otherInputsSilent && inputs[c][i] == 0.0f;

        // Every output channel is written in full. Outputs 1-2 both carry input channel 0, which
        // is why tests compare both of them with the microphone.
        for (int c = 0; c < numOutputs; ++c)
            for (int i = 0; i < numSamples; ++i)
                outputs[c][i] = c < 2 ? inputs[0][i] : marker;
    }

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override
    {
        ++starts;
        // Read from the device at each start, so a test can tell that a restart passed on the new
        // rate and not merely that a start happened.
        lastRate = device->getCurrentSampleRate();
    }

    void audioDeviceStopped() override { ++stops; }

    int inputsSeen = 0, largestBlock = 0, starts = 0, stops = 0;
    double lastRate = 0.0;
    bool otherInputsSilent = true;
    // Sized once at construction so that copying into it in the callback allocates nothing; the
    // test that counts allocations on the audio path depends on that.
    std::array<std::vector<float>, 1> lastInput{std::vector<float> (4096, 0.0f)};
};

// The real engine with only its list of device types replaced, so opening, retrying and the audio
// chain run the code under test. It keeps a reference to the options, which must outlive it; a
// test can therefore change them after construction and have the next open use the new values.
class TestEngine final : public SpecialAudioMgr
{
public:
    explicit TestEngine (ManualDeviceOptions& optionsToUse) : options (optionsToUse) {}

protected:
    void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types) override
    {
        // The OwnedArray takes ownership of the raw pointer it is given, so the unique_ptr has to
        // let go of it.
        types.add (std::make_unique<ManualDeviceType> (options).release());
    }

private:
    ManualDeviceOptions& options;
};

// Gives each test a new engine and a way to fill the plug-in slots. The slots are process-wide, so
// whatever a test puts there would reach the next test if TearDown did not empty them.
class SpecialAudioMgrTest : public ::testing::Test
{
protected:
    void SetUp() override { engine = std::make_unique<TestEngine> (options); }

    void TearDown() override
    {
        // The engine goes first because its chain uses what the slots hold; only then are the
        // slots emptied. Emptying the noise-reducer slot also drops the factory, which captures
        // this fixture and must not outlive it.
        engine.reset();
        eqInstance.reset();
        denoiseInstanceD.reset();
    }

    // Puts a new plug-in in the equaliser slot and returns a reference to it. The slot owns the
    // object, so the reference is good only until the slot is filled again or cleared.
    RecordingPlugin& loadEqualiser (float gain)
    {
        auto plugin = std::make_unique<RecordingPlugin> (gain);
        // Taken before the move below, after which the local pointer no longer holds the plug-in.
        auto& result = *plugin;
        eqInstance.reset (std::move (plugin));
        return result;
    }

    /** Fills the microphone's noise-reducer slot as the program does: a shared instance for the
        settings and a factory for the instances its users run audio through. */
    RecordingPlugin& loadNoiseReducer (float gain)
    {
        auto plugin = std::make_unique<RecordingPlugin> (gain);
        auto& result = *plugin;
        denoiseInstanceD.reset (std::move (plugin),
                                [this, gain]
                                {
                                    auto another = std::make_unique<RecordingPlugin> (gain);
                                    // Only a raw pointer is noted, since the caller of the factory
                                    // owns the instance. The list tells how many were made; an
                                    // entry may be dangling once its owner is gone.
                                    madeNoiseReducers.push_back (another.get());
                                    return another;
                                });
        return result;
    }

    /** The noise reducer the engine's microphone path runs. */
    RecordingPlugin* microphoneReducer() const
    {
        // The reference cast throws if the engine's denoiser is of another type, while the pointer
        // cast below gives null when there is no instance of its own. Callers therefore check for
        // null before using the result.
        auto& denoiser = dynamic_cast<DenoisePlugin&> (engine->getMicDenoiser());
        return dynamic_cast<RecordingPlugin*> (denoiser.getOwnInstance());
    }

    // Opens the default device and returns it as the type the test can drive. The engine owns the
    // device, so the reference ends when the device is closed or the engine is replaced.
    ManualDevice& openDevice()
    {
        const auto error = engine->initialiseDefaultDevice();
        EXPECT_EQ (error, "");
        auto* device = dynamic_cast<ManualDevice*> (engine->getCurrentAudioDevice());
        EXPECT_NE (device, nullptr);
        return *device;
    }

    /** Runs `count` blocks of the standard inputs; returns the outputs of the last one. */
    Channels runBlocks (ManualDevice& device, int count, int numSamples = blockSize)
    {
        Channels outputs;

        // The clock runs on across calls, so the tones stay continuous from one runBlocks to the
        // next: 40 blocks of 128 move it by 5120 samples. It is not set back when a test replaces
        // the engine.
        for (int b = 0; b < count; ++b, sampleClock += numSamples)
        {
            // Kept so that the caller can compare the returned outputs with exactly the inputs
            // that produced them; earlier blocks of the same call are overwritten.
            lastInputs = deviceInputs (numSamples, sampleClock);
            outputs = device.runBlock (lastInputs, numSamples);
        }

        return outputs;
    }

    ManualDeviceOptions options;
    std::unique_ptr<TestEngine> engine;
    std::vector<RecordingPlugin*> madeNoiseReducers;
    Channels lastInputs;
    int sampleClock = 0;
};

} // namespace

//==============================================================================
TEST_F (SpecialAudioMgrTest, OpensItsOneDeviceWithFourInputsAndFourOutputs)
{
    auto& device = openDevice();
    EXPECT_EQ (device.getActiveInputChannels().countNumberOfSetBits(), 4);
    EXPECT_EQ (device.getActiveOutputChannels().countNumberOfSetBits(), 4);
    // Together with the count of four, this checks that the first and the last of the four inputs
    // are both active.
    EXPECT_TRUE (device.getActiveInputChannels()[0] && device.getActiveInputChannels()[3]);
    EXPECT_EQ (engine->getAudioDeviceSetup().sampleRate, rate);
    EXPECT_EQ (engine->getAudioDeviceSetup().bufferSize, blockSize);

    // A saved setup naming some other device is not consulted: the default device opens again.
    engine->closeAudioDevice();
    EXPECT_EQ (engine->getCurrentAudioDevice(), nullptr);
    juce::XmlElement saved ("DEVICESETUP");
    saved.setAttribute ("deviceType", "Other");
    saved.setAttribute ("audioOutputDeviceName", "Elsewhere");
    EXPECT_EQ (engine->initialise (4, 4, &saved, true), "");
    ASSERT_NE (engine->getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (engine->getCurrentAudioDevice()->getName(), "Manual device");
}

TEST_F (SpecialAudioMgrTest, ReportsOpeningErrorsAsTextAndKeepsNoDevice)
{
    struct Case
    {
        const char* name;
        bool createFails;
        const char* creationError;
        const char* openError;
        juce::String expected;
    };

    const Case cases[] = {
        {"no device made", true, "", "",
         "Can't open the audio device!\n\nThis may be because another application is currently using the same "
         "device - if so, you should close any other applications and try again!"},
        {"creation left an error", false, "No Driver", "", "No Driver"},
        {"open failed", false, "", "Can't create i/o buffers", "Can't create i/o buffers"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case has its own options, declared before the engine that refers to them so that
        // they are destroyed after it.
        ManualDeviceOptions failing;
        failing.createFails = c.createFails;
        failing.creationError = c.creationError;
        failing.openError = c.openError;
        TestEngine failingEngine (failing);

        EXPECT_EQ (failingEngine.initialiseDefaultDevice(), c.expected);
        EXPECT_EQ (failingEngine.getCurrentAudioDevice(), nullptr);
    }
}

TEST_F (SpecialAudioMgrTest, RunsEachPathAsTheSwitchesSay)
{
    // What a pair of outputs should carry. The microphone case compares both outputs with input 1,
    // and the playback cases compare output 3 with input 3 and output 4 with input 4.
    enum class Expect
    {
        silence,
        microphone,
        graphMarker,
        playback,
        playbackThroughEqualiser,
        surround
    };

    struct Case
    {
        const char* name;
        bool graph;
        bool playback;
        // Only bit 0 switches the surround on: 1 and 3 run it, 0 and 2 do not.
        int surroundMode;
        bool eq;
        Expect outputs12;
        Expect outputs34;
    };

    // The rows also fix which path wins on outputs 3-4. With playback off the graph's marker
    // remains there, even with the equaliser and surround switched on; with playback on, the
    // playback signal replaces the marker and is not added to it.
    const Case cases[] = {
        {"nothing registered, playback off", false, false, 0, false, Expect::silence, Expect::silence},
        {"nothing registered, playback on", false, true, 2, false, Expect::silence, Expect::playback},
        {"graph, playback off", true, false, 1, true, Expect::microphone, Expect::graphMarker},
        {"graph, mode 2 without equaliser", true, true, 2, false, Expect::microphone, Expect::playback},
        {"equaliser only", true, true, 0, true, Expect::microphone, Expect::playbackThroughEqualiser},
        {"surround on", true, true, 1, false, Expect::microphone, Expect::surround},
        {"only bit 0 counts", true, true, 3, false, Expect::microphone, Expect::surround},
        {"equaliser and surround", false, true, 1, true, Expect::silence, Expect::surround},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new engine for each case, so no history or switch setting carries over from the row
        // before. No device is open yet, so the switches below are in place before the first
        // block.
        engine = std::make_unique<TestEngine> (options);
        auto& equaliser = loadEqualiser (0.5f);
        PassThroughGraph graph;

        if (c.graph)
            engine->addAudioCallback (&graph);

        engine->denoiseEnabled = false;
        engine->playbackEnabled = c.playback;
        engine->surroundMode = c.surroundMode;
        engine->eqEnabled = c.eq;

        // Long enough for the surround's look-ahead to have filled.
        auto outputs = runBlocks (openDevice(), 40);
        // Stops here if the channel count is wrong, because the loops below index all four
        // outputs.
        ASSERT_EQ (outputs.size(), 4u);

        for (int pair = 0; pair < 2; ++pair)
        {
            const auto expected = pair == 0 ? c.outputs12 : c.outputs34;

            for (int side = 0; side < 2; ++side)
            {
                // Pair 0 covers indices 0 and 1, pair 1 covers 2 and 3; pair 1 with side 0 is
                // index 2, which is output 3.
                const auto& out = outputs[(size_t)(2 * pair + side)];
                const auto& in = lastInputs[(size_t)(2 * pair + side)];

                switch (expected)
                {
                case Expect::silence:
                    EXPECT_EQ (peak (out), 0.0f);
                    break;
                case Expect::microphone:
                    // An exact match is possible because this test loads no noise reducer and the
                    // graph only copies samples.
                    EXPECT_EQ (largestDifference (out, lastInputs[0]), 0.0f);
                    break;
                case Expect::graphMarker:
                    EXPECT_EQ (largestDifference (out, std::vector<float> (out.size(), PassThroughGraph::marker)),
                               0.0f);
                    break;
                case Expect::playback:
                    EXPECT_EQ (largestDifference (out, in), 0.0f);
                    break;
                case Expect::playbackThroughEqualiser:
                    EXPECT_NEAR (largestDifference (out, in, 0.5f), 0.0f, 1.0e-6f);
                    break;
                case Expect::surround:
                    // The surround's samples are not predicted here. The case asks only that the
                    // output is not silent and differs from the unprocessed playback by more than
                    // 0.01.
                    EXPECT_GT (peak (out), 0.01f);
                    EXPECT_GT (largestDifference (out, in), 0.01f);
                    break;
                }
            }
        }

        // The equaliser must run exactly when playback and its own switch are both on, with the
        // surround on or off. The row with playback off and the equaliser on expects no blocks at
        // all.
        EXPECT_EQ (equaliser.blocksProcessed.load() > 0, c.playback && c.eq);
        // The graph is local to this iteration while the engine lives on, so it has to be taken
        // out before it goes out of scope. Rows that never added it make the same call.
        engine->removeAudioCallback (&graph);
    }
}

TEST_F (SpecialAudioMgrTest, HandsTheGraphTheMicrophoneThroughTheNoiseReducerWhenSwitchedOn)
{
    struct Case
    {
        const char* name;
        bool denoise;
        bool noiseReducerLoaded;
        float expectedGain;
    };

    // The loaded reducer halves the signal, so the gain seen at the output tells the three paths
    // apart: 0.5 when it processes, 1 when it is bypassed or absent.
    const Case cases[] = {
        {"switched on", true, true, 0.5f},
        {"switched off", false, true, 1.0f},
        {"none loaded passes through", true, false, 1.0f},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        engine = std::make_unique<TestEngine> (options);

        if (c.noiseReducerLoaded)
            loadNoiseReducer (0.5f);
        else
            denoiseInstanceD.reset();

        PassThroughGraph graph;
        engine->addAudioCallback (&graph);
        engine->denoiseEnabled = c.denoise;

        const auto outputs = runBlocks (openDevice(), 3);

        // The graph is still given four channels, but only the first carries sound. The device
        // inputs 3-4 hold playback tones here, so the silence check shows that playback does not
        // reach the graph.
        EXPECT_EQ (graph.inputsSeen, 4);
        EXPECT_TRUE (graph.otherInputsSilent);
        EXPECT_NEAR (largestDifference (outputs[0], lastInputs[0], c.expectedGain), 0.0f, 1.0e-6f);

        // Switched off, the reducer still runs, through its bypass, so the microphone keeps the
        // reducer's delay either way.
        if (auto* reducer = microphoneReducer())
        {
            // All three blocks must land on one counter and none on the other, so a block that was
            // processed and bypassed as well would fail.
            EXPECT_EQ (reducer->blocksProcessed.load(), c.denoise ? 3 : 0);
            EXPECT_EQ (reducer->blocksBypassed.load(), c.denoise ? 0 : 3);
        }
        engine->removeAudioCallback (&graph);
    }
}

TEST_F (SpecialAudioMgrTest, MixesFurtherCallbacksIntoTheFirstOnesOutputs)
{
    PassThroughGraph first, second;
    engine->addAudioCallback (&first);
    engine->addAudioCallback (&second);
    engine->denoiseEnabled = false;

    const auto outputs = runBlocks (openDevice(), 2);

    // Both callbacks get the same microphone block and each copies it to output 1, so the sum is
    // twice the input. If the second overwrote the first, the gain would be 1.
    EXPECT_NEAR (largestDifference (outputs[0], lastInputs[0], 2.0f), 0.0f, 1.0e-6f);
    // The marker is constant, so any sample would do; two markers of 0.25 make 0.5.
    EXPECT_FLOAT_EQ (outputs[3][17], 2.0f * PassThroughGraph::marker);
    engine->removeAudioCallback (&second);
    engine->removeAudioCallback (&first);
}

TEST_F (SpecialAudioMgrTest, SkipsBothPathsOnADeviceWithFewerThanFourChannels)
{
    // Has to be set before openDevice, since the device is made from these options when it opens.
    options.numInputs = 2;
    options.numOutputs = 2;
    auto& equaliser = loadEqualiser (0.5f);
    loadNoiseReducer (0.5f);
    PassThroughGraph graph;
    engine->addAudioCallback (&graph);
    // Both switches are on, so the equaliser's count of zero below comes from the channel count
    // and not from a switch.
    engine->playbackEnabled = true;
    engine->eqEnabled = true;

    const auto outputs = runBlocks (openDevice(), 2);

    EXPECT_EQ (graph.inputsSeen, 2);
    EXPECT_EQ (peak (outputs[0]), 0.0f); // the graph's input stays silent
    EXPECT_EQ (equaliser.blocksProcessed.load(), 0);
    // The microphone path still has its reducer instance; it is just never given a block to
    // process.
    ASSERT_NE (microphoneReducer(), nullptr);
    EXPECT_EQ (microphoneReducer()->blocksProcessed.load(), 0);
    engine->removeAudioCallback (&graph);
}

TEST_F (SpecialAudioMgrTest, SplitsLongBlocksAndAllocatesNothingOnTheAudioThread)
{
    auto& equaliser = loadEqualiser (0.5f);
    // A gain of 1 keeps the microphone equal to the input, so the loop below can compare output 1
    // with input 1 directly.
    loadNoiseReducer (1.0f);
    PassThroughGraph graph;
    engine->addAudioCallback (&graph);
    engine->playbackEnabled = true;
    engine->eqEnabled = true;
    engine->surroundMode = 1;
    // Held open to the end of the test, so the allocation count covers feeding two readers.
    const auto meter = engine->openLevelReader(); // a second level reader beside the page's

    // The composed JUCE manager sizes its own mixing buffer for the longest block it has seen;
    // the device hands it one silent block of its size before streaming.
    auto& device = openDevice();
    // A first run at the longest length used below lets buffers grow before counting starts;
    // without it, the 1100-sample round could count that growth.
    runBlocks (device, 1, 1100);

    for (const int numSamples : {blockSize, 512, 1100, 37})
    {
        SCOPED_TRACE (numSamples);
        const auto inputs = deviceInputs (numSamples);
        // The buffers are made outside the counted lambda, so only the engine's handling of the
        // block is measured.
        Channels outputs (4, std::vector<float> ((size_t)numSamples, 0.0f));

        const auto allocations =
            zeltest::countAllocations ([&] { device.runBlockInPlace (inputs, outputs, numSamples); });

        EXPECT_EQ (allocations, 0);
        EXPECT_NEAR (largestDifference (outputs[0], inputs[0]), 0.0f, 1.0e-6f);
    }

    // Since the 1100-sample block also went through, the largest block each part has seen shows
    // that none of them was handed more than the limit at once.
    EXPECT_LE (equaliser.largestBlock.load(), SpecialAudioMgr::maxBlockSamples);
    ASSERT_NE (microphoneReducer(), nullptr);
    EXPECT_LE (microphoneReducer()->largestBlock.load(), SpecialAudioMgr::maxBlockSamples);
    EXPECT_LE (graph.largestBlock, SpecialAudioMgr::maxBlockSamples);

    // Surround off: the whole long block is the equalised playback, piece after piece.
    engine->surroundMode = 0;
    const auto inputs = deviceInputs (1100);
    Channels outputs (4, std::vector<float> (1100, 0.0f));
    device.runBlockInPlace (inputs, outputs, 1100);
    // Comparing all 1100 samples catches a piece that was dropped, repeated, put in the wrong
    // place or left without the equaliser's gain.
    EXPECT_NEAR (largestDifference (outputs[2], inputs[2], 0.5f), 0.0f, 1.0e-6f);
    EXPECT_NEAR (largestDifference (outputs[3], inputs[3], 0.5f), 0.0f, 1.0e-6f);
    engine->removeAudioCallback (&graph);
}

TEST_F (SpecialAudioMgrTest, PreparesTheChainBeforeTheDeviceStartsAtEveryRate)
{
    auto& equaliser = loadEqualiser (1.0f);
    loadNoiseReducer (1.0f);
    engine->playbackEnabled = true;
    engine->eqEnabled = true;

    auto& device = openDevice();
    // Opening prepares the equaliser exactly once. The size it is given is the engine's limit for
    // one piece, not the device's block of 128, so longer device blocks need no new preparation.
    ASSERT_EQ (equaliser.preparations.size(), 1u);
    EXPECT_EQ (equaliser.preparations[0].rate, rate);
    EXPECT_EQ (equaliser.preparations[0].blockSize, SpecialAudioMgr::maxBlockSamples);
    ASSERT_NE (microphoneReducer(), nullptr);
    // The reference is kept so that its address can be compared after the restart: the reducer
    // must be the same object, not a replacement.
    auto& noiseReducer = *microphoneReducer();
    ASSERT_FALSE (noiseReducer.preparations.empty());
    EXPECT_EQ (noiseReducer.preparations.back().rate, rate);

    runBlocks (device, 3);
    device.restartAt (96000.0);

    ASSERT_EQ (equaliser.preparations.size(), 2u);
    EXPECT_EQ (equaliser.preparations[1].rate, 96000.0);
    // Three blocks ran before the restart, so a value of 3 places the second preparation after the
    // last block at the old rate and before the first at the new one.
    EXPECT_EQ (equaliser.preparations[1].blocksBefore, 3);
    EXPECT_EQ (microphoneReducer(), &noiseReducer) << "a restart prepares the same reducer again";
    EXPECT_EQ (noiseReducer.preparations.back().rate, 96000.0);
    EXPECT_EQ (engine->getSurroundProcessor().getSampleRate(), 96000.0);
    EXPECT_FALSE (equaliser.preparedDuringBlock.load());

    // A hosted plug-in prepared again with unchanged settings keeps its history, so every start
    // also clears it: the microphone would otherwise replay the reducer's last frames.
    runBlocks (device, 2);
    // The rate is the same as before, so this is the case where a plug-in sees unchanged settings
    // and only the reset can clear its history.
    device.restartAt (96000.0);
    // Three blocks and then two make 5, so the reset came after the last block. Bypassed blocks
    // are not counted, so the reducer's 5 also relies on denoiseEnabled being on by default.
    EXPECT_EQ (noiseReducer.blocksBeforeLastReset, 5);
    EXPECT_EQ (equaliser.blocksBeforeLastReset, 5);
}

TEST_F (SpecialAudioMgrTest, WritesTheLevelReadingsTheEffectsPageShows)
{
    PassThroughGraph graph;
    engine->denoiseEnabled = false;
    auto& device = openDevice();

    // Without a graph the recording side is silent.
    Channels inputs{std::vector<float> (blockSize, -0.5f), {}, {}, {}};
    device.runBlock (inputs, blockSize);
    auto levels = engine->takeLevelReadings();
    // The input is a constant -0.5, so the reading is a magnitude. The first value is the
    // microphone's level, the second the recording side's.
    EXPECT_DOUBLE_EQ (levels.first, 0.5);
    EXPECT_DOUBLE_EQ (levels.second, 0.0);

    engine->addAudioCallback (&graph);
    device.runBlock (inputs, blockSize);
    inputs[0].assign (blockSize, 0.25f);
    device.runBlock (inputs, blockSize);
    levels = engine->takeLevelReadings();
    // The blocks peak at 0.5 and then 0.25, and the reading keeps the larger. A reading of only
    // the latest block would give 0.25.
    EXPECT_DOUBLE_EQ (levels.first, 0.5); // the largest since the last reading
    EXPECT_DOUBLE_EQ (levels.second, 0.5);

    // Taking the readings also clears them, so a second take with no block in between gives zero.
    levels = engine->takeLevelReadings();
    EXPECT_DOUBLE_EQ (levels.first, 0.0);
    EXPECT_DOUBLE_EQ (levels.second, 0.0);
    engine->removeAudioCallback (&graph);
}

TEST_F (SpecialAudioMgrTest, EveryLevelReaderSeesEveryPeak)
{
    PassThroughGraph graph;
    engine->denoiseEnabled = false;
    engine->addAudioCallback (&graph);
    auto& device = openDevice();
    auto meter = engine->openLevelReader();
    ASSERT_TRUE (meter.isOpen());

    Channels inputs{std::vector<float> (blockSize, -0.5f), {}, {}, {}};
    device.runBlock (inputs, blockSize);

    // The effects page reads first; the other meter still sees the same peak.
    auto page = engine->takeLevelReadings();
    auto other = meter.take();
    EXPECT_DOUBLE_EQ (page.first, 0.5);
    EXPECT_DOUBLE_EQ (page.second, 0.5);
    EXPECT_DOUBLE_EQ (other.first, 0.5);
    EXPECT_DOUBLE_EQ (other.second, 0.5);

    // Each reader's peaks run from its own previous take.
    inputs[0].assign (blockSize, 0.25f);
    device.runBlock (inputs, blockSize);
    // The meter took its 0.5 before this block, so it sees 0.25. The page does not read here, so
    // its 0.25 stays pending.
    EXPECT_DOUBLE_EQ (meter.take().first, 0.25);
    inputs[0].assign (blockSize, 0.125f);
    device.runBlock (inputs, blockSize);
    // The page has had blocks of 0.25 and 0.125 since its last take and gets the larger; the meter
    // took after the first of them and gets 0.125.
    EXPECT_DOUBLE_EQ (engine->takeLevelReadings().first, 0.25);
    EXPECT_DOUBLE_EQ (meter.take().first, 0.125);
    EXPECT_DOUBLE_EQ (meter.take().first, 0.0);

    // A reader opened now starts with nothing; one opened too many reads nothing and closing a
    // reader makes room for another.
    std::vector<SpecialAudioMgr::LevelReader> more;
    // The 2 stands for the page's own reader and the meter, so the loop fills every remaining
    // place. If the limit were 4, it would open two. The limit has to be at least 3, or
    // more.back() would have nothing to return.
    while (more.size() + 2 < (size_t)SpecialAudioMgr::maxLevelReaders)
        more.push_back (engine->openLevelReader());
    EXPECT_DOUBLE_EQ (more.back().take().first, 0.0);
    auto tooMany = engine->openLevelReader();
    EXPECT_FALSE (tooMany.isOpen());
    // A block is needed before the check, so that the refused reader has a peak it could wrongly
    // report while the last accepted reader sees 0.125.
    device.runBlock (inputs, blockSize);
    EXPECT_DOUBLE_EQ (tooMany.take().first, 0.0);
    EXPECT_DOUBLE_EQ (more.back().take().first, 0.125);

    // Assigning an empty reader gives up the meter's place, and the next line can open a reader
    // only because of that.
    meter = {};
    EXPECT_TRUE (engine->openLevelReader().isOpen());
    engine->removeAudioCallback (&graph);
}

TEST_F (SpecialAudioMgrTest, TheMicrophoneAndANoiseReducerNodeEachRunAReducerOfTheirOwn)
{
    // A frame-buffered reducer keeps audio between blocks: the microphone path and a "降噪D"
    // node of the effect graph must never feed one instance.
    auto& shared = loadNoiseReducer (0.5f);
    PassThroughGraph graph;
    engine->addAudioCallback (&graph);
    auto& device = openDevice();

    DenoisePluginD node;
    node.prepareToPlay (rate, blockSize);
    juce::AudioBuffer<float> nodeBlock (1, blockSize);
    juce::MidiBuffer midi;

    for (int b = 0; b < 5; ++b)
    {
        runBlocks (device, 1);
        // The node processes the buffer in place, so it is cleared before each block to feed
        // silence every time.
        nodeBlock.clear();
        node.processBlock (nodeBlock, midi);
    }
    // Two more blocks for the microphone alone make the counts differ, 7 against 5. One instance
    // shared by both would have counted 12.
    runBlocks (device, 2);

    ASSERT_NE (microphoneReducer(), nullptr);
    ASSERT_NE (node.getOwnInstance(), nullptr);
    EXPECT_NE (node.getOwnInstance(), microphoneReducer());
    // The factory ran once for the microphone path and once for the node; the shared instance was
    // not made by it.
    EXPECT_EQ (madeNoiseReducers.size(), 2u);
    EXPECT_EQ (microphoneReducer()->blocksProcessed.load(), 7);
    EXPECT_EQ (dynamic_cast<RecordingPlugin*> (node.getOwnInstance())->blocksProcessed.load(), 5);
    EXPECT_EQ (shared.blocksProcessed.load(), 0) << "the shared instance only keeps the settings";
    engine->removeAudioCallback (&graph);
}

TEST_F (SpecialAudioMgrTest, SurroundStartsAfreshWhenItRunsAgain)
{
    // After a pause the surround's first blocks are those of a surround that never played the
    // loud passage before it: nothing of its history leaks across the pause.
    enum class Pause
    {
        surroundOff,
        surroundModeWithoutBitZero,
        playbackOff,
        deviceRestarted
    };

    const std::pair<const char*, Pause> cases[] = {
        {"surround switched off", Pause::surroundOff},
        {"mode 2 leaves bit 0 clear", Pause::surroundModeWithoutBitZero},
        {"playback switched off", Pause::playbackOff},
        {"device restarted", Pause::deviceRestarted},
    };

    // The phase depends only on the index, not on sampleClock, so every run of blocks 0 to 11 has
    // identical input and two runs can be compared sample by sample. The microphone channels are
    // silent.
    const auto quietBlock = [] (int index)
    {
        Channels inputs (4, std::vector<float> ((size_t)blockSize, 0.0f));
        inputs[2] = tone (700.0, 0.05f, blockSize, index * blockSize);
        inputs[3] = tone (300.0, 0.05f, blockSize, index * blockSize);
        return inputs;
    };

    const auto playQuiet = [&] (ManualDevice& device)
    {
        // Joins the 12 blocks into one stretch of 1536 samples for each of outputs 3 and 4, so a
        // difference anywhere in it is found.
        Channels played (2);
        for (int b = 0; b < 12; ++b)
        {
            const auto outputs = device.runBlock (quietBlock (b), blockSize);
            for (int side = 0; side < 2; ++side)
                played[(size_t)side].insert (played[(size_t)side].end(), outputs[(size_t)(2 + side)].begin(),
                                             outputs[(size_t)(2 + side)].end());
        }
        return played;
    };

    engine->denoiseEnabled = false;
    engine->playbackEnabled = true;
    engine->surroundMode = 1;
    const auto fresh = playQuiet (openDevice());
    // Guards the comparisons below: if the reference run were silent, a surround that stayed
    // silent after the pause would match it and prove nothing.
    ASSERT_GT (peak (fresh[0]), 0.001f);

    for (const auto& [name, pause] : cases)
    {
        SCOPED_TRACE (name);
        // Every pause starts from a new engine, so each is tested on its own and not on a surround
        // already cleared by the case before.
        engine = std::make_unique<TestEngine> (options);
        engine->denoiseEnabled = false;
        engine->playbackEnabled = true;
        engine->surroundMode = 1;
        auto& device = openDevice();
        runBlocks (device, 40); // loud playback fills the surround's history

        switch (pause)
        {
        case Pause::surroundOff:
            engine->surroundMode = 0;
            // One block has to run while the switch is off. Without it the value would be on again
            // before any block had seen it off, and there would be no pause to test.
            runBlocks (device, 1);
            break;
        case Pause::surroundModeWithoutBitZero:
            engine->surroundMode = 2;
            runBlocks (device, 1);
            break;
        case Pause::playbackOff:
            engine->playbackEnabled = false;
            runBlocks (device, 1);
            break;
        case Pause::deviceRestarted:
            // No block runs here: the restart alone has to clear the history, as the switches stay
            // on throughout.
            device.restartAt (rate);
            break;
        }

        engine->playbackEnabled = true;
        // The mode 2 case comes back as 3, which keeps bit 1 and sets bit 0, so it is the change
        // in bit 0 that restarts the surround. The other cases return to 1.
        engine->surroundMode = pause == Pause::surroundModeWithoutBitZero ? 3 : 1;
        const auto afterPause = playQuiet (device);
        for (size_t side = 0; side < 2; ++side)
            EXPECT_EQ (largestDifference (afterPause[side], fresh[side]), 0.0f) << "output " << 3 + side;
    }
}

TEST_F (SpecialAudioMgrTest, TellsCallbacksAboutTheDeviceWhenAddedRemovedAndRestarted)
{
    PassThroughGraph graph;
    auto& device = openDevice();

    engine->addAudioCallback (&graph);
    // The device is already open, so adding the callback must start it at once instead of at the
    // next restart.
    EXPECT_EQ (graph.starts, 1);
    EXPECT_EQ (graph.lastRate, rate);

    device.restartAt (44100.0);
    // A restart reaches the callback as one stop followed by one start, in which it reads the new
    // rate.
    EXPECT_EQ (graph.stops, 1);
    EXPECT_EQ (graph.starts, 2);
    EXPECT_EQ (graph.lastRate, 44100.0);

    engine->removeAudioCallback (&graph);
    EXPECT_EQ (graph.stops, 2);
    // The graph is no longer registered, so a second removal must not stop it again.
    engine->removeAudioCallback (&graph);
    EXPECT_EQ (graph.stops, 2);
}

//==============================================================================
TEST_F (SpecialAudioMgrTest, DeviceArrivalKeepsTheSurroundModeToTheValuesThePagesUse)
{
    SpecialAudioMgrControl control (*engine);

    // Arrival runs the playback path; surround on stays on, off reads as arrival's off value.
    for (const auto& [chosen, expected] : {std::pair{0, 2}, {1, 1}, {2, 2}})
    {
        SCOPED_TRACE (chosen);
        // Playback is switched off before each arrival, so finding it on afterwards is the work of
        // deviceArrived.
        engine->playbackEnabled = false;
        engine->surroundMode = chosen;
        control.deviceArrived();
        EXPECT_EQ (engine->surroundMode.load(), expected);
        EXPECT_EQ (control.getSurroundMode(), expected);
        EXPECT_TRUE (engine->playbackEnabled.load());
    }

    // The effects page's third mode after arrival: 2 is surround off, whatever came before.
    engine->surroundMode = 1;
    control.deviceArrived();
    engine->surroundMode = 2;
    control.deviceArrived();
    EXPECT_EQ (engine->surroundMode.load(), 2);

    // Three rounds of the loop and two more arrivals have run by now, so this shows that arrival
    // sets the switches but opens no device.
    EXPECT_FALSE (control.hasCurrentAudioDevice());
    EXPECT_EQ (control.openDeviceRetrying ({}), "");
    EXPECT_TRUE (control.hasCurrentAudioDevice());
    control.closeAudioDevice();
    EXPECT_FALSE (control.hasCurrentAudioDevice());
}

TEST_F (SpecialAudioMgrTest, AFailedOpenIsTriedAgainUntilItOpensOrTheDeviceIsClosed)
{
    // The retry callbacks capture this by reference, so no retry may still be pending when the
    // test returns; the close further down ends the last one.
    int openedLater = 0;
    options.openError = "Device didn't start correctly";

    // The first try happens within the call, and its error is the return value. The callback is
    // kept for a later try that succeeds.
    EXPECT_EQ (engine->openDefaultDeviceRetrying ([&] { ++openedLater; }), "Device didn't start correctly");
    EXPECT_EQ (engine->getCurrentAudioDevice(), nullptr);
    EXPECT_TRUE (engine->isRetryingOpen());

    // Still failing: it keeps trying and says nothing.
    pumpFor (3 * SpecialAudioMgr::openRetryMs);
    EXPECT_TRUE (engine->isRetryingOpen());
    EXPECT_EQ (openedLater, 0);

    // Whatever held the device lets go: the next try opens it, once.
    options.openError = {};
    ASSERT_TRUE (pumpUntil ([&] { return engine->getCurrentAudioDevice() != nullptr; }));
    EXPECT_FALSE (engine->isRetryingOpen());
    // The count of 1 shows that the callback ran once for the successful try and not for any of
    // the failed ones.
    EXPECT_EQ (openedLater, 1);

    // Closing while it tries (the device went away) ends the trying.
    engine->closeAudioDevice();
    options.openError = "Can't create i/o buffers";
    EXPECT_NE (engine->openDefaultDeviceRetrying ([&] { ++openedLater; }), "");
    // Closed while the error is still set, so no try can succeed before the close takes effect.
    engine->closeAudioDevice();
    EXPECT_FALSE (engine->isRetryingOpen());
    options.openError = {};
    // The device could open again by now, so a retry left running would open it within these three
    // intervals and raise the count to 2.
    pumpFor (3 * SpecialAudioMgr::openRetryMs);
    EXPECT_EQ (engine->getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (openedLater, 1);
}
