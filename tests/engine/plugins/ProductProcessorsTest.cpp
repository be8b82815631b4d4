// The product plug-ins' processors themselves, without a host in between: their audio thread
// allocates nothing, and they refuse state blocks that are not theirs.
#include "equaliser/EqualiserProcessor.h"
#include "noise_reducer/NoiseReducerProcessor.h"
#include "tests/support/AllocationWatch.h"

#include <gtest/gtest.h>

namespace
{
// Drives the equaliser and noise reducer processors directly, calling prepare and process as a
// host would. Noise blocks go through one shared run loop, which counts allocations while a
// parameter moves; both allocation tests rest on it. The remaining tests check the reported
// latency, how saved state is taken back, parameter text, and the link from editor sliders to
// parameters.
void fillWithNoise (juce::AudioBuffer<float>& buffer, juce::Random& random)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, 0.1f * (2.0f * random.nextFloat() - 1.0f));
}

/** Runs a processor for a while, moving one parameter now and then as a user would, and counts
    the allocations of the blocks after the first few. */
long allocationsWhileRunning (juce::AudioProcessor& processor, int channels, int parameterToMove)
{
    processor.prepareToPlay (48000.0, 480);
    juce::AudioBuffer<float> buffer (channels, 480);
    juce::MidiBuffer midi;
    juce::Random random (1);

    for (int pass = 0; pass < 3; ++pass)
    {
        fillWithNoise (buffer, random);
        processor.processBlock (buffer, midi);
    }

    // Declared after the buffer and the warm-up passes, so what those allocate stays out of the
    // count.
    const zeltest::ScopedAllocationCount allocations;
    for (int pass = 0; pass < 200; ++pass)
    {
        // Every tenth pass steps through 0, 0.25, 0.5 and 0.75, then wraps at pass 40. The call
        // lies inside the counted stretch, so a setter that allocates fails the test too.
        if (pass % 10 == 0)
            processor.getParameters()[parameterToMove]->setValue ((float)(pass % 40) / 40.0f);
        fillWithNoise (buffer, random);
        processor.processBlock (buffer, midi);
    }
    return allocations.count();
}

TEST (ProductProcessors, EqualiserAllocatesNothingWhileRunningOrRetuning)
{
    EqualiserProcessor equaliser;
    EXPECT_EQ (allocationsWhileRunning (equaliser, 2, 7), 0);
}

TEST (ProductProcessors, NoiseReducerAllocatesNothingInStereoOrMono)
{
    NoiseReducerProcessor stereo;
    EXPECT_EQ (allocationsWhileRunning (stereo, 2, NoiseReducerProcessor::strength), 0);

    NoiseReducerProcessor mono;
    // The layout must be mono before the helper prepares the processor, to match its one-channel
    // buffer.
    mono.setPlayConfigDetails (1, 1, 48000.0, 480);
    EXPECT_EQ (allocationsWhileRunning (mono, 1, NoiseReducerProcessor::threshold), 0);
}

TEST (ProductProcessors, NoiseReducerLatencyIsTheSameAtEveryRate)
{
    NoiseReducerProcessor reducer;
    for (double rate : {44100.0, 48000.0, 96000.0})
    {
        reducer.prepareToPlay (rate, 512);
        // The latency is fixed in samples, not in time: 960 samples are 20 ms at 48 kHz but 10 ms
        // at 96 kHz.
        EXPECT_EQ (reducer.getLatencySamples(), 960) << rate;
    }
}

TEST (ProductProcessors, AForeignOrDamagedStateChangesNothing)
{
    EqualiserProcessor equaliser;
    NoiseReducerProcessor reducer;
    equaliser.getBand (3).setValue (0.8f);
    reducer.getParameterAt (NoiseReducerProcessor::threshold).setValue (0.2f);

    juce::MemoryBlock equaliserState, reducerState;
    equaliser.getStateInformation (equaliserState);
    reducer.getStateInformation (reducerState);

    // Each refuses the other's block, a cut-short block, and nothing at all.
    equaliser.setStateInformation (reducerState.getData(), (int)reducerState.getSize());
    equaliser.setStateInformation (equaliserState.getData(), (int)equaliserState.getSize() - 1);
    equaliser.setStateInformation (nullptr, 0);
    reducer.setStateInformation (equaliserState.getData(), (int)equaliserState.getSize());

    EXPECT_EQ (equaliser.getBand (3).getValue(), 0.8f);
    // Band 4 was never set, so this catches values that spill into a neighbouring band.
    EXPECT_EQ (equaliser.getBand (4).getValue(), 0.5f);
    EXPECT_EQ (reducer.getParameterAt (NoiseReducerProcessor::threshold).getValue(), 0.2f);
}

TEST (ProductProcessors, EqualiserParameterTextShowsDecibels)
{
    EqualiserProcessor equaliser;
    // These points lie on a line of 48 dB across 0..1 with 0 dB in the middle: (0.75 - 0.5) * 48 =
    // 12.
    EXPECT_EQ (equaliser.getBand (0).getText (0.75f, 32), "12.0 dB");
    EXPECT_EQ (equaliser.getBand (0).getText (0.5f, 32), "0.0 dB");
    EXPECT_FLOAT_EQ (equaliser.getBand (0).getValueForText ("-12"), 0.25f);
    EXPECT_EQ (equaliser.getBand (7).getName (32), "1 kHz");
    EXPECT_EQ (equaliser.getBand (8).getName (32), "1.6 kHz");
}

TEST (ProductProcessors, EqualiserEditorHasASliderPerBandThatMovesItsParameter)
{
    // Comes first so that it is destroyed last, after the editor and the processor.
    juce::ScopedJuceInitialiser_GUI gui;
    EqualiserProcessor equaliser;
    std::unique_ptr<juce::AudioProcessorEditor> editor (equaliser.createEditor());
    ASSERT_NE (editor, nullptr);

    std::vector<juce::Slider*> sliders;
    for (auto* child : editor->getChildren())
        if (auto* slider = dynamic_cast<juce::Slider*> (child))
            sliders.push_back (slider);
    // Stops the test here on a wrong count, before sliders[9] is indexed.
    ASSERT_EQ (sliders.size(), 15u);
    EXPECT_EQ (sliders[9]->getValue(), 0.0);

    // Synchronous notification runs the listeners inside this call, so the parameter can be read
    // right after: 0.5 - 12 / 48 = 0.25.
    sliders[9]->setValue (-12.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (equaliser.getBand (9).getValue(), 0.25f);
}

} // namespace
