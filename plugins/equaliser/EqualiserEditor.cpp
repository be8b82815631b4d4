/*
 * Builds the equaliser's window as a row of vertical sliders, one per band, with name labels below
 * and a button that sets the bands to 0 dB. Values pass through the processor's parameters: an
 * attachment ties each slider to its parameter, and the button writes to the parameters rather
 * than to the sliders. The constructor ends by setting the size, which triggers the layout, and
 * painting then reads the laid-out slider positions.
 */
#include "EqualiserEditor.h"

#include "EqualiserProcessor.h"

namespace
{
constexpr int bandWidth = 44;
constexpr int margin = 12;
constexpr int sliderHeight = 220;
constexpr int labelHeight = 20;
constexpr int buttonHeight = 24;
} // namespace

EqualiserEditor::EqualiserEditor (EqualiserProcessor& p) : juce::AudioProcessorEditor (p), processor (p)
{
    for (int band = 0; band < numBands; ++band)
    {
        auto& slider = sliders[(size_t)band];
        slider.setSliderStyle (juce::Slider::LinearVertical);
        slider.setTextBoxStyle (juce::Slider::TextBoxAbove, false, bandWidth - 4, 18);
        slider.setTooltip (processor.getBand (band).getName (32));
        addAndMakeVisible (slider);
        attachments[(size_t)band] =
            std::make_unique<juce::SliderParameterAttachment> (processor.getBand (band), slider);
        // The attachment sets the range from the parameter; whole decibels read best here.
        slider.setNumDecimalPlacesToDisplay (1);

        auto& label = labels[(size_t)band];
        label.setText (processor.getBand (band).getName (16), juce::dontSendNotification);
        label.setJustificationType (juce::Justification::centred);
        label.setFont (juce::Font (11.0f));
        addAndMakeVisible (label);
    }

    // Each band gets its own change gesture, so a host recording automation sees a complete edit
    // per parameter. The host takes normalised values, hence gainToValue: 0 dB becomes (0 + 24) /
    // 48 = 0.5.
    flatButton.onClick = [this]
    {
        for (int band = 0; band < numBands; ++band)
        {
            auto& parameter = processor.getBand (band);
            parameter.beginChangeGesture();
            parameter.setValueNotifyingHost (EqualiserProcessor::gainToValue (0.0f));
            parameter.endChangeGesture();
        }
    };
    addAndMakeVisible (flatButton);

    // With 15 bands this gives 24 + 660 = 684 by 36 + 220 + 20 + 24 = 300 pixels. The call runs
    // resized() at once.
    setSize (margin * 2 + bandWidth * numBands, margin * 3 + sliderHeight + labelHeight + buttonHeight);
}

EqualiserEditor::~EqualiserEditor() = default;

void EqualiserEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));

    // The 0 dB line across the band sliders.
    const auto& first = sliders.front();
    // getPositionOfValue is relative to the slider, so its top is added. One slider serves for the
    // whole row because they share bounds height and gain range.
    const auto y = (float)first.getY() + (float)first.getPositionOfValue (0.0);
    g.setColour (juce::Colours::grey.withAlpha (0.5f));
    g.drawHorizontalLine ((int)y, (float)margin, (float)(getWidth() - margin));
}

void EqualiserEditor::resized()
{
    for (int band = 0; band < numBands; ++band)
    {
        const auto x = margin + band * bandWidth;
        sliders[(size_t)band].setBounds (x, margin, bandWidth, sliderHeight);
        labels[(size_t)band].setBounds (x, margin + sliderHeight, bandWidth, labelHeight);
    }
    // Anchored to the bottom right corner: at 684 by 300 the button starts at x 592, y 264, which
    // leaves 12 pixels below the labels.
    flatButton.setBounds (getWidth() - margin - 80, getHeight() - margin - buttonHeight, 80, buttonHeight);
}
