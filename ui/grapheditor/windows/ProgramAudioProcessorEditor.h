// A plug-in window listing the processor's programs; choosing one makes it the current program.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace zel
{

/** One row per program (its name, or "Unnamed"), each with a button that selects it. A
    processor may report any number of programs: at most maxRows are listed, then one row
    saying how many more there are; none at all is said in a line of text. Width 400, height the rows' total kept within 25..400. */
class ProgramAudioProcessorEditor final : public juce::AudioProcessorEditor
{
public:
    static constexpr int maxRows = 1000;
    static constexpr int rowHeight = 25;

    explicit ProgramAudioProcessorEditor (juce::AudioProcessor&);
    ~ProgramAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The rows' names, as listed. */
    juce::StringArray getRowNames() const;
    /** Selects a program as its row's button does. */
    void selectProgram (int index);

private:
    class PropertyComp;

    juce::PropertyPanel panel;
    juce::Label noPrograms { "noPrograms", "This plug-in has no programs" };
    juce::Array<PropertyComp*> rows;

    JUCE_DECLARE_NON_COPYABLE (ProgramAudioProcessorEditor)
};

} // namespace zel
