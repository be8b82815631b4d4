// Effect graph files from anyone: each input is read as a file (deciphered, checked, parsed and
// restored) and, so that the fuzzer reaches the XML, also as the text inside one (enciphered
// first). Only the built-in processors can be created: no plug-in binary is ever loaded.
#include "engine/graph/EffectGraphFile.h"
#include "engine/graph/PluginGraph.h"
#include "engine/internal/InternalPluginFormat.h"

#include <juce_events/juce_events.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace juce
{
// The message loop's single step (juce_linux_Messaging.cpp), to deliver what each input posted.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
void deliverPostedMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

struct Host
{
    Host()
    {
        formats.addFormat (new zel::InternalPluginFormat());
        graph = std::make_unique<zel::PluginGraph> (formats, known, juce::File ("/nonexistent/zel-fuzz/vst"));
        deliverPostedMessages();
    }

    juce::ScopedJuceInitialiser_GUI juceRunning;
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    std::unique_ptr<zel::PluginGraph> graph;
};

void load (Host& host, const void* data, size_t size)
{
    auto decoded = zel::EffectGraphFile::decode (data, size);
    if (decoded.result.failed())
        return;

    host.graph->restoreFromXml (*decoded.root);
    // What was restored must write out again.
    zel::EffectGraphFile::encode (*host.graph->createXml());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Host* host = new Host(); // for the whole run, like the program's one document

    if ((int64_t)size > zel::EffectGraphFile::maxFileBytes)
        return 0;

    load (*host, data, size);
    const auto file = zel::EffectGraphFile::encipher (data, size);
    load (*host, file.getData(), file.getSize());
    deliverPostedMessages();
    return 0;
}
