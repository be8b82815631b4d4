// Finding the program's windows and boxes on the desktop from a test, and answering a box as a
// user would, by clicking its button.
#pragma once

#include "tests/support/PumpUntil.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace zeltest
{

/** The first showing desktop window of the kind, or nullptr. */
template <typename Window> Window* findOnDesktop()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* w = dynamic_cast<Window*> (desktop.getComponent (i)); w != nullptr && w->isShowing())
            return w;
    return nullptr;
}

/** The button with this text anywhere inside `window`, or nullptr. */
inline juce::Button* buttonIn (juce::Component& window, const juce::String& text)
{
    for (auto* child : window.getChildren())
    {
        if (auto* b = dynamic_cast<juce::Button*> (child); b != nullptr && b->getButtonText() == text)
            return b;
        if (auto* inner = buttonIn (*child, text))
            return inner;
    }
    return nullptr;
}

/** The message of the box on screen (empty when there is none). */
inline juce::String boxMessage()
{
    // The box keeps its message only in its description, after its title.
    auto* box = findOnDesktop<juce::AlertWindow>();
    return box != nullptr ? box->getDescription().fromFirstOccurrenceOf (box->getName() + ". ", false, false)
                          : juce::String();
}

/** Waits for a box, clicks its named button and waits for the box to go; false when there was
    no box, no such button, or the box stayed. */
inline bool answerBox (const juce::String& buttonText)
{
    if (!pumpUntil ([] { return findOnDesktop<juce::AlertWindow>() != nullptr; }, 5))
        return false;
    juce::Component::SafePointer<juce::AlertWindow> box (findOnDesktop<juce::AlertWindow>());
    auto* button = buttonIn (*box, buttonText);
    if (button == nullptr)
        return false;
    button->triggerClick();
    // This box gone; the answer may well open the next one.
    return pumpUntil ([&box] { return box == nullptr || !box->isShowing(); }, 5);
}

} // namespace zeltest
