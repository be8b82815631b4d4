// The about window's content: one line of text and the product's web link.
#pragma once

#include "base/WebAddressLauncher.h"
#include <juce_gui_basics/juce_gui_basics.h>

namespace zel
{

/** 300 x 200: text 54 and a link showing text 53 that opens text 53 as a web address. Only an
    http(s) address the launcher accepts is opened; anything else is shown and opens nothing. */
class AboutContent : public juce::Component
{
public:
    /** `start` starts the browser; by default a detached "xdg-open <address>". */
    explicit AboutContent (ProgramStarter start = {});

    juce::Label& getTextLine() noexcept { return textLine; }
    juce::HyperlinkButton& getLink() noexcept { return link; }

private:
    juce::Label textLine;
    juce::HyperlinkButton link;
    ProgramStarter startProgram;

    void openLink();
};

} // namespace zel
