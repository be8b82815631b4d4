/*
 * Connects two sliders to parameters of the plug-in that the processor's slot holds. The
 * constructor reads each parameter once to place its slider, and after that values flow only from
 * slider to parameter, so a change made elsewhere does not move the sliders of an open editor. The
 * slot is asked for the parameter at each access, so no parameter pointer is kept between calls.
 */
#include "DenoiseEditor.h"

namespace zel
{

DenoiseEditor::DenoiseEditor (DenoisePlugin& p) : juce::AudioProcessorEditor (p), processor (p)
{
    thresholdLabel.setText (juce::String::fromUTF8 ("阈值:"), juce::dontSendNotification);
    strengthLabel.setText (juce::String::fromUTF8 ("强度:"), juce::dontSendNotification);
    noteLabel.setText (juce::String::fromUTF8 ("(数值越大,降噪效果越好,但是音质损失也越大)"),
                       juce::dontSendNotification);
    noteLabel.setColour (juce::Label::textColourId, juce::Colour (0xFF808080));

    thresholdLabel.setBounds (10, 10, 40, 30);
    strengthLabel.setBounds (10, 50, 40, 30);
    thresholdSlider.setBounds (50, 10, 180, 30);
    strengthSlider.setBounds (50, 50, 180, 30);
    noteLabel.setBounds (10, 90, 230, 20);

    setUpSlider (thresholdSlider, "threshold", thresholdParameter);
    setUpSlider (strengthSlider, "strength", strengthParameter);

    for (auto* c : std::initializer_list<juce::Component*>{&thresholdLabel, &strengthLabel, &thresholdSlider,
                                                           &strengthSlider, &noteLabel})
        addAndMakeVisible (c);

    setSize (250, 130);
}

DenoiseEditor::~DenoiseEditor() = default;

void DenoiseEditor::setUpSlider (juce::Slider& slider, const char* id, int parameterIndex)
{
    slider.setComponentID (id);
    slider.setRange (0.0, 100.0, 1.0);
    slider.setTextBoxStyle (juce::Slider::TextBoxRight, true, 40, 30);

    const auto* parameter = processor.getSlot().getParameter (parameterIndex);
    // A parameter value of 0.256 becomes 25.6 and snaps to 26 on the slider's step of 1. The
    // parameter itself stays at 0.256 until the user moves the slider.
    slider.setValue (parameter != nullptr ? parameter->getValue() * 100.0 : 100.0, juce::dontSendNotification);
    slider.addListener (this);
}

void DenoiseEditor::sliderValueChanged (juce::Slider* slider)
{
    // Only the two sliders register this listener, so one that is not the threshold must be the
    // strength.
    const auto index = slider == &thresholdSlider ? thresholdParameter : strengthParameter;
    if (auto* parameter = processor.getSlot().getParameter (index))
        parameter->setValue ((float)(slider->getValue() / 100.0));
}

void DenoiseEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

} // namespace zel
