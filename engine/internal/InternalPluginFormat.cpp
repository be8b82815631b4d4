/*
 * Keeps two parallel lists, constructors and descriptions, in which the same index means the same
 * processor. The format's constructor fills the second by building each processor once, and
 * createPluginInstance() searches it by name to pick the matching constructor.
 */
#include "InternalPluginFormat.h"

#include "DenoisePlugin.h"
#include "GraphIOProcessor.h"
#include "InternalPlugin.h"
#include "MpPlugin.h"

namespace zel
{

namespace
{
template <typename Processor> std::unique_ptr<juce::AudioPluginInstance> makeWrapped()
{
    return std::make_unique<InternalPlugin> (std::make_unique<Processor>());
}

// These nodes are not wrapped, since the graph recognises its input and output nodes by their
// AudioGraphIOProcessor type.
std::unique_ptr<juce::AudioPluginInstance> makeGraphIO (GraphIOProcessor::IODeviceType type)
{
    return std::make_unique<GraphIOProcessor> (type);
}
} // namespace

InternalPluginFormat::InternalPluginFormat()
{
    using IO = juce::AudioProcessorGraph::AudioGraphIOProcessor;

    constructors = {
        [] { return makeGraphIO (IO::audioInputNode); }, [] { return makeGraphIO (IO::audioOutputNode); },
        [] { return makeWrapped<DenoisePluginA>(); },    [] { return makeWrapped<DenoisePluginB>(); },
        [] { return makeWrapped<DenoisePluginC>(); },    [] { return makeWrapped<DenoisePluginD>(); },
        [] { return makeWrapped<MpPlugin>(); },
    };

    // Each instance lives only long enough to be described, so these processors must be
    // constructible without being prepared.
    for (const auto& construct : constructors)
        descriptions.add (construct()->getPluginDescription());
}

void InternalPluginFormat::createPluginInstance (const juce::PluginDescription& description, double initialSampleRate,
                                                 int initialBufferSize, PluginCreationCallback callback)
{
    for (int i = 0; i < descriptions.size(); ++i)
    {
        // Only the name is compared; the description's identifiers play no part.
        if (descriptions.getReference (i).name.equalsIgnoreCase (description.name))
        {
            auto processor = constructors[(size_t)i]();
            // The instance is prepared before the callback takes ownership of it.
            processor->prepareToPlay (initialSampleRate, initialBufferSize);
            callback (std::move (processor), {});
            return;
        }
    }

    callback (nullptr, invalidNameError);
}

} // namespace zel
