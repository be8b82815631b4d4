/*
 * Shows a processor's programs as rows with a select button each. A click goes through
 * selectProgram, which sets the program and then has the rows read the current program back from
 * the processor. A change made elsewhere reaches each row through its own listener and an
 * asynchronous refresh. The panel owns the rows, and the rows array keeps plain pointers to them
 * for refreshing and naming.
 */
#include "ProgramAudioProcessorEditor.h"

namespace zel
{

/** A program's row. Listens to the processor so that a program chosen elsewhere (by the plug-in's
    own editor, say) shows here too; the notice may come on any thread, the repaint goes through
    the message thread. */
class ProgramAudioProcessorEditor::PropertyComp final : public juce::PropertyComponent,
                                                        private juce::AudioProcessorListener,
                                                        private juce::AsyncUpdater
{
public:
    PropertyComp (const juce::String& name, juce::AudioProcessor& p, int programIndex,
                  std::function<void (int)> onSelect)
        : juce::PropertyComponent (name, rowHeight), owner (p), index (programIndex)
    {
        // A click must not flip the button by itself: its state comes from refresh, which asks the
        // processor.
        select.setClickingTogglesState (false);
        select.onClick = [this, onSelect] { onSelect (index); };
        select.setEnabled (index >= 0);
        addAndMakeVisible (select);
        owner.addListener (this);
        refresh();
    }

    ~PropertyComp() override
    {
        // Unregistering comes before cancelling, so an update triggered up to that moment is
        // cancelled too.
        owner.removeListener (this);
        cancelPendingUpdate();
    }

    void refresh() override
    {
        // Index -1 marks the closing "more" row, which is never current and has a disabled button
        // without text.
        const bool current = index >= 0 && owner.getCurrentProgram() == index;
        select.setToggleState (current, juce::dontSendNotification);
        select.setButtonText (current ? "Current" : index >= 0 ? "Select" : "");
    }

private:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.programChanged)
            triggerAsyncUpdate();
    }
    void handleAsyncUpdate() override { refresh(); }

    juce::AudioProcessor& owner;
    const int index;
    juce::TextButton select;
};

ProgramAudioProcessorEditor::ProgramAudioProcessorEditor (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p)
{
    setOpaque (true);

    const auto numPrograms = juce::jmax (0, p.getNumPrograms());
    // With 1200 programs, 1000 are listed and the last row says 200 more; a negative count is
    // treated as none.
    const auto listed = juce::jmin (numPrograms, maxRows);

    juce::Array<juce::PropertyComponent*> components;
    for (int i = 0; i < listed; ++i)
    {
        auto name = p.getProgramName (i).trim();
        if (name.isEmpty())
            name = "Unnamed";
        auto* row = new PropertyComp (name, p, i, [this] (int index) { selectProgram (index); });
        rows.add (row);
        components.add (row);
    }

    if (numPrograms > listed)
    {
        auto* more =
            new PropertyComp (juce::String::fromUTF8 ("\xe2\x80\xa6 ") + juce::String (numPrograms - listed) + " more",
                              p, -1, [] (int) {});
        rows.add (more);
        components.add (more);
    }

    // Three programs give 75 pixels, twenty would give 500 and are held at 400, and none still
    // gets 25 for the text line.
    int total = 0;
    for (auto* c : components)
        total += c->getPreferredHeight();

    panel.addProperties (components);
    addAndMakeVisible (panel);
    noPrograms.setJustificationType (juce::Justification::centred);
    addChildComponent (noPrograms);
    noPrograms.setVisible (numPrograms == 0);
    setSize (400, juce::jlimit (25, 400, total));
}

ProgramAudioProcessorEditor::~ProgramAudioProcessorEditor()
{
    // Deletes the rows, which unregister from the processor as they go; the pointers in the rows
    // array are invalid afterwards.
    panel.clear();
}

juce::StringArray ProgramAudioProcessorEditor::getRowNames() const
{
    juce::StringArray names;
    for (auto* c : rows)
        names.add (c->getName());
    return names;
}

void ProgramAudioProcessorEditor::selectProgram (int index)
{
    // Checks against the count the processor reports now, which may differ from the one the rows
    // were built from.
    if (!juce::isPositiveAndBelow (index, processor.getNumPrograms()))
        return;

    processor.setCurrentProgram (index);
    // Every row is refreshed, since the formerly current one must go back to "Select".
    for (auto* row : rows)
        row->refresh();
}

void ProgramAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff808080));
}

void ProgramAudioProcessorEditor::resized()
{
    panel.setBounds (getLocalBounds());
    noPrograms.setBounds (getLocalBounds());
}

} // namespace zel
