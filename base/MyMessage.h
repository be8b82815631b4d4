// The program's internal notification, posted between components of the main window.
#pragma once

#include <array>
#include <cstdint>
#include <juce_events/juce_events.h>

namespace zel
{

/** A code with integer and text arguments; every field starts at zero or empty. Which fields
    carry meaning depends on the code (see MessageRoutes.h for the codes the main window knows). */
class MyMessage : public juce::Message
{
public:
    explicit MyMessage (int32_t messageCode = 0, const juce::String& firstText = {})
        : code (messageCode), text1 (firstText)
    {
    }

    int32_t code = 0;
    std::array<int32_t, 7> args{};
    juce::String text1, text2;
    std::array<int32_t, 3> moreArgs{};
};

} // namespace zel
