// The line a page shows when the product plug-in behind it did not load: what is unavailable
// and why, in the active language.
#pragma once

#include "engine/plugins/ComponentPlugins.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace zel
{

/** Hidden while the plug-in is loaded or no load has run; otherwise text `whatText` (what does
    not work) followed by the reason (texts 65-67) and the file with the framework's own words. */
class UnavailablePluginNote : public juce::Label
{
public:
    /** Language text numbers of what a failed load takes away. */
    static constexpr int equaliserText = 63;
    static constexpr int noiseReductionText = 64;

    explicit UnavailablePluginNote (int whatText);

    /** Shows `load` (hides the note when it did not fail). */
    void show (const ComponentPluginLoad& load);

    /** Writes the shown load again from the active language table. */
    void reloadTexts();

    /** The note's text for `load`; empty when it did not fail. */
    static juce::String textFor (int whatText, const ComponentPluginLoad& load);

private:
    int what;
    ComponentPluginLoad shown;
};

} // namespace zel
