// The small editor of a built-in noise reducer: threshold and strength of its shared instance.
#pragma once

#include "DenoisePlugin.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace zel
{

/** 250 x 130: a threshold and a strength slider (0..100) that show and set parameters 6 and 7 of
    the processor's noise-reducer instance (value / 100). With the slot empty, or a plug-in that
    lacks those parameters, the sliders show 100 and change nothing. The sliders carry the
    component IDs "threshold" and "strength". */
class DenoiseEditor : public juce::AudioProcessorEditor, private juce::Slider::Listener
{
public:
    explicit DenoiseEditor (DenoisePlugin&);
    ~DenoiseEditor() override;

    void paint (juce::Graphics&) override;

    static constexpr int thresholdParameter = 6;
    static constexpr int strengthParameter = 7;

private:
    void sliderValueChanged (juce::Slider*) override;
    void setUpSlider (juce::Slider&, const char* id, int parameterIndex);

    DenoisePlugin& processor;
    juce::Label thresholdLabel, strengthLabel, noteLabel;
    juce::Slider thresholdSlider, strengthSlider;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DenoiseEditor)
};

class DenoiseEditorA : public DenoiseEditor
{
public:
    explicit DenoiseEditorA (DenoisePluginA& p) : DenoiseEditor (p) {}
};

class DenoiseEditorB : public DenoiseEditor
{
public:
    explicit DenoiseEditorB (DenoisePluginB& p) : DenoiseEditor (p) {}
};

class DenoiseEditorC : public DenoiseEditor
{
public:
    explicit DenoiseEditorC (DenoisePluginC& p) : DenoiseEditor (p) {}
};

class DenoiseEditorD : public DenoiseEditor
{
public:
    explicit DenoiseEditorD (DenoisePluginD& p) : DenoiseEditor (p) {}
};

} // namespace zel
