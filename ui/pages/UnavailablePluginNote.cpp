/*
 * Builds and shows the message for a plug-in that failed to load. The last load result is kept, so
 * the same message can be written again after a language change.
 */
#include "UnavailablePluginNote.h"
#include "base/LanguageTables.h"

namespace zel
{

namespace
{
int reasonText (ComponentPluginLoad::Outcome outcome)
{
    switch (outcome)
    {
    case ComponentPluginLoad::Outcome::missing:
        return 65;
    case ComponentPluginLoad::Outcome::noPlugin:
        return 66;
    case ComponentPluginLoad::Outcome::notCreated:
        return 67;
    case ComponentPluginLoad::Outcome::notTried:
    case ComponentPluginLoad::Outcome::loaded:
        break;
    }
    // No reason text belongs to these outcomes; textFor returns before asking when the load did
    // not fail.
    return -1;
}
} // namespace

UnavailablePluginNote::UnavailablePluginNote (int whatText) : what (whatText)
{
    setColour (juce::Label::textColourId, juce::Colour (0xffff9c40));
    setFont (juce::Font (14.0f));
    setJustificationType (juce::Justification::topLeft);
    // Keeps the letters at full width instead of squeezing a long text; the tooltip carries the
    // whole text.
    setMinimumHorizontalScale (1.0f);
    setVisible (false);
}

void UnavailablePluginNote::show (const ComponentPluginLoad& load)
{
    shown = load;
    reloadTexts();
}

void UnavailablePluginNote::reloadTexts()
{
    const auto text = textFor (what, shown);
    setText (text, juce::dontSendNotification);
    setTooltip (text);
    // An empty text is what hides the note.
    setVisible (text.isNotEmpty());
}

juce::String UnavailablePluginNote::textFor (int whatText, const ComponentPluginLoad& load)
{
    if (!load.failed())
        return {};

    // The file and the framework's words stay as they are: they are what a fix needs.
    auto where = load.file.getFullPathName();
    if (load.detail.isNotEmpty())
        where << ": " << load.detail;
    // The result reads "what: reason (path: detail)", or "(path)" alone when there is no detail.
    return langText (whatText) + ": " + langText (reasonText (load.outcome)) + " (" + where + ")";
}

} // namespace zel
