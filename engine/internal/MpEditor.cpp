/*
 * Frames the plug-in's editor and follows its size: when that editor resizes itself, the listener
 * callback gives the frame the same size, and resized() puts the child back at the top left.
 */
#include "MpEditor.h"

#include "MpPlugin.h"

namespace zel
{

MpEditor::MpEditor (MpPlugin& owner, std::unique_ptr<juce::AudioProcessorEditor> pluginEditor)
    : juce::AudioProcessorEditor (owner), content (std::move (pluginEditor))
{
    jassert (content != nullptr);
    addAndMakeVisible (*content);
    setSize (content->getWidth(), content->getHeight());
    content->addComponentListener (this);
}

MpEditor::~MpEditor()
{
    content->removeComponentListener (this);
}

void MpEditor::resized()
{
    content->setTopLeftPosition (0, 0);
}

void MpEditor::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    // Plain moves are ignored, including those resized() causes.
    if (wasResized)
        setSize (content->getWidth(), content->getHeight());
}

} // namespace zel
