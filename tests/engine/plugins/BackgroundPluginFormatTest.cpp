// A format made on a thread of its own: the owner goes on at once, and every use of the format
// behaves as the made format does (LV2, with the example amplifier of Debian's lv2-examples).
#include "engine/plugins/BackgroundPluginFormat.h"
#include "tests/support/PumpUntil.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
// Checks when the maker runs relative to its owner, whether a background-made format finds and
// creates what a directly made juce::LV2PluginFormat does, and what remains when the maker returns
// null. The last two tests reach the format through a juce::AudioPluginFormatManager. All three
// use the same amplifier URI, and the comparison test skips itself when the plug-in is not
// installed.
constexpr const char* amplifierUri = "http://lv2plug.in/plugins/eg-amp";

TEST (BackgroundPluginFormat, OwnerGoesOnWhileTheFormatIsMadeAndUsesWaitForIt)
{
    // The maker captures the event and the flag by reference, so both are declared before the
    // format and outlive it.
    juce::WaitableEvent mayFinish;
    std::atomic<bool> made{false};

    zel::BackgroundPluginFormat format ("LV2",
                                        [&]
                                        {
                                            mayFinish.wait (10000); // a limit for a broken test only
                                            made = true;
                                            return std::make_unique<juce::LV2PluginFormat>();
                                        });

    EXPECT_EQ (format.getName(), "LV2");
    // The maker cannot pass its wait before the signal below. A constructor or getName() that
    // blocked on it would return only after the 10 s limit, with made already true, and so fail
    // here.
    EXPECT_FALSE (made) << "construction or getName() waited for the maker";

    mayFinish.signal();
    EXPECT_TRUE (format.fileMightContainThisPluginType (amplifierUri));
    // No sleep is needed: the call above has to wait for the made format, so the flag is set by
    // the time it returns.
    EXPECT_TRUE (made);
}

TEST (BackgroundPluginFormat, FindsAndCreatesTheSameLv2PluginAsTheFormatItself)
{
    juce::LV2PluginFormat direct;
    juce::OwnedArray<juce::PluginDescription> expected;
    direct.findAllTypesForFile (expected, amplifierUri);
    if (expected.isEmpty())
        GTEST_SKIP() << "the LV2 example plug-ins are not installed (Debian package lv2-examples)";

    juce::AudioPluginFormatManager formats;
    // addFormat takes ownership of a raw pointer, hence release().
    formats.addFormat (zel::makeLv2FormatInBackground().release());

    juce::OwnedArray<juce::PluginDescription> found;
    formats.getFormat (0)->findAllTypesForFile (found, amplifierUri);
    ASSERT_EQ (found.size(), 1);
    // isDuplicateOf compares only the identifying fields, so the format name gets its own check.
    EXPECT_TRUE (found.getFirst()->isDuplicateOf (*expected.getFirst()));
    EXPECT_EQ (found.getFirst()->pluginFormatName, "LV2");

    // The graph creates its nodes both ways: at once, and through a message.
    juce::String error;
    auto now = formats.createPluginInstance (*found.getFirst(), 48000.0, 256, error);
    ASSERT_NE (now, nullptr) << error;
    EXPECT_EQ (now->getTotalNumInputChannels(), 1);
    EXPECT_EQ (now->getTotalNumOutputChannels(), 1);

    std::unique_ptr<juce::AudioPluginInstance> later;
    bool answered = false;
    formats.createPluginInstanceAsync (*found.getFirst(), 48000.0, 256,
                                       [&] (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String&)
                                       {
                                           later = std::move (instance);
                                           answered = true;
                                       });
    // The answer arrives through the message loop, so the test has to pump it; simply blocking
    // here would keep the callback from running.
    ASSERT_TRUE (zeltest::pumpUntil ([&] { return answered; }));
    ASSERT_NE (later, nullptr);
    EXPECT_EQ (later->getName(), now->getName());
}

TEST (BackgroundPluginFormat, MakerThatGivesNothingLeavesAFormatThatLoadsNothing)
{
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new zel::BackgroundPluginFormat ("LV2", [] { return nullptr; }));

    juce::OwnedArray<juce::PluginDescription> found;
    formats.getFormat (0)->findAllTypesForFile (found, amplifierUri);
    EXPECT_TRUE (found.isEmpty());
    EXPECT_FALSE (formats.getFormat (0)->canScanForPlugins());

    // Filled in by hand, because the scan above gives no description to create from.
    juce::PluginDescription description;
    description.pluginFormatName = "LV2";
    description.fileOrIdentifier = amplifierUri;
    juce::String error;
    EXPECT_EQ (formats.createPluginInstance (description, 48000.0, 256, error), nullptr);
    EXPECT_TRUE (error.isNotEmpty());
}

} // namespace
