#include "AboutContent.h"
#include "base/LanguageTables.h"

namespace zel
{

AboutContent::AboutContent (ProgramStarter start) : startProgram (std::move (start))
{
    textLine.setText (langText (54), juce::dontSendNotification);
    textLine.setJustificationType (juce::Justification::centredLeft);
    textLine.setBounds (20, 40, 200, 20);
    addAndMakeVisible (textLine);

    // No URL is given to the button: the framework would hand any text to a shell.
    link.setButtonText (langText (53));
    link.setJustificationType (juce::Justification::centredLeft);
    link.setTooltip ({});
    link.setBounds (20, textLine.getBottom() + 20, 200, 20);
    link.onClick = [this] { openLink(); };
    addAndMakeVisible (link);

    setSize (300, 200);
}

void AboutContent::openLink()
{
    const auto address = langText (53);

    if (startProgram)
        openWebAddress (address, startProgram);
    else
        openWebAddress (address);
}

} // namespace zel
