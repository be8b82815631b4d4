// The fuzz target of a product plug-in's state block: any bytes handed to the plug-in as the
// host hands a stored state (setStateInformation), after the parameters were set to values of
// their own, then a block of audio processed.
//
// What must hold for every block: every parameter stays a finite value within 0..1; a block
// that the state format accepts sets the parameters it holds to exactly its values (switches
// to off or on) and leaves the others, and any other block changes nothing; the state the
// plug-in then writes restores the same values bit for bit in a fresh instance and is the
// same block again; the audio that follows is finite.
#pragma once

#include "FuzzSupport.h"

#include "common/PluginStateBlock.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace zelfuzz
{

inline std::vector<float> valuesOf (const juce::AudioProcessor& processor)
{
    std::vector<float> values;
    for (auto* p : processor.getParameters())
    {
        const auto v = p->getValue();
        check (std::isfinite (v) && v >= 0.0f && v <= 1.0f);
        values.push_back (v);
    }
    return values;
}

inline bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

template <typename Processor> int fuzzStateBlock (uint32_t tag, const uint8_t* data, size_t size)
{
    static const juce::ScopedJuceInitialiser_GUI framework;

    Processor processor;
    auto& parameters = processor.getParameters();
    check (!parameters.isEmpty());
    // Values of their own, so that a block that changes nothing can be told from one that
    // sets the defaults.
    for (int i = 0; i < parameters.size(); ++i)
        parameters[i]->setValueNotifyingHost (float ((i * 7) % 11) / 10.0f);
    const auto before = valuesOf (processor);

    processor.setStateInformation (data, int (size));
    const auto after = valuesOf (processor);

    const auto decoded = zelstate::decode (tag, std::span (reinterpret_cast<const std::byte*> (data), size));
    if (!decoded || size == 0)
    {
        check (sameBits (after, before));
    }
    else
    {
        for (size_t i = 0; i < after.size(); ++i)
        {
            if (i >= decoded->count)
                check (after[i] == before[i]);
            else if (parameters[int (i)]->isBoolean())
                check (after[i] == (decoded->values[i] >= 0.5f ? 1.0f : 0.0f));
            else
                check (after[i] == decoded->values[i]);
        }
    }

    juce::MemoryBlock written;
    processor.getStateInformation (written);
    Processor restored;
    restored.setStateInformation (written.getData(), int (written.getSize()));
    check (sameBits (valuesOf (restored), after));
    juce::MemoryBlock again;
    restored.getStateInformation (again);
    check (again == written);

    processor.setPlayConfigDetails (2, 2, 48000.0, 64);
    processor.prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < 64; ++s)
            buffer.setSample (c, s, std::sin (0.05f * float (s + 31 * c)) * 0.9f);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < 64; ++s)
            check (std::isfinite (buffer.getSample (c, s)));
    processor.releaseResources();
    return 0;
}

} // namespace zelfuzz
