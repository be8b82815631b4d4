// The equaliser plug-in's own window: one vertical slider per band and a reset to flat.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

class EqualiserProcessor;

class EqualiserEditor : public juce::AudioProcessorEditor
{
public:
    explicit EqualiserEditor (EqualiserProcessor&);
    ~EqualiserEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    static constexpr int numBands = 15;

    EqualiserProcessor& processor;
    std::array<juce::Slider, numBands> sliders;
    std::array<juce::Label, numBands> labels;
    std::array<std::unique_ptr<juce::SliderParameterAttachment>, numBands> attachments;
    juce::TextButton flatButton{"Flat"};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqualiserEditor)
};
