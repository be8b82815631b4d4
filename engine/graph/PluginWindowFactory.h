// How the graph document opens a node's editor window: a seam the host's plug-in windows fill in.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace zel
{
/** The window kinds, in the order the effect graph file lists them. */
enum class PluginWindowKind
{
    normal,
    generic,
    programs,
    io,
    debug
};

inline constexpr PluginWindowKind allPluginWindowKinds[] = {PluginWindowKind::normal, PluginWindowKind::generic,
                                                            PluginWindowKind::programs, PluginWindowKind::io,
                                                            PluginWindowKind::debug};

/** "Normal", "Generic", "Programs", "IO", "Debug": the suffix of the node's window properties. */
const char* pluginWindowKindName (PluginWindowKind);

class PluginWindowFactory
{
public:
    virtual ~PluginWindowFactory() = default;

    /** A new window showing the node's editor of that kind (the caller owns and shows it), or
        nullptr when none can be made. */
    virtual std::unique_ptr<juce::Component> createWindow (juce::AudioProcessorGraph::Node& node,
                                                           PluginWindowKind kind) = 0;

    /** The host's audio-settings command: what a built-in processor without an editor opens. */
    virtual void showAudioSettings() = 0;
};

/** Opens nothing; the graph works without windows until the host provides its own. */
class NoPluginWindows final : public PluginWindowFactory
{
public:
    std::unique_ptr<juce::Component> createWindow (juce::AudioProcessorGraph::Node&, PluginWindowKind) override
    {
        return nullptr;
    }

    void showAudioSettings() override {}
};
} // namespace zel
