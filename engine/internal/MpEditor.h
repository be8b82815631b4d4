// The voice changer node's editor: an editor of voiceChangerInstance's plug-in, framed in an
// editor that belongs to the node.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace zel
{

class MpPlugin;

/** Holds a fresh editor of the voice-changer plug-in as its only child and takes its size. The
    node's window owns this editor and the plug-in's editor lives and dies with it, so no two
    windows ever share one editor and none keeps a pointer to an editor another window closed. */
class MpEditor : public juce::AudioProcessorEditor, private juce::ComponentListener
{
public:
    MpEditor (MpPlugin& owner, std::unique_ptr<juce::AudioProcessorEditor> pluginEditor);
    ~MpEditor() override;

    juce::AudioProcessorEditor& getPluginEditor() const noexcept { return *content; }

    void resized() override;

private:
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

    std::unique_ptr<juce::AudioProcessorEditor> content;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MpEditor)
};

} // namespace zel
