// Dialogs on the message thread without nested loops: each call returns at once with its box on
// screen, and the answer a user gives by clicking arrives through the callback.
#include "base/AsyncDialogs.h"

#include "tests/support/DesktopWindows.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/QuietXErrors.h"

#include <gtest/gtest.h>

#include <optional>

using zeltest::buttonIn;
using zeltest::findOnDesktop;

namespace
{
// Opens real message boxes and a file chooser, then pumps the message loop until they appear,
// clicks a button and pumps again until the callback has stored its answer. The flag or optional
// each callback writes to is checked before the click, when it must still be unset, and again
// after it. This helper presses the button with the given label; its assertion leaves only the
// helper, so callers go on to their own timed wait.
void answerBox (const juce::String& buttonText)
{
    ASSERT_TRUE (zeltest::answerBox (buttonText)) << buttonText;
}
} // namespace

TEST (AsyncDialogs, BoxesReturnAtOnceAndAnswerThroughTheCallback)
{
    const QuietXErrors quietX;
    bool closed = false;
    zel::showMessageAsync (juce::MessageBoxIconType::InfoIcon, "Saved", "The preset was saved.", "Close", nullptr,
                           [&] { closed = true; });
    ASSERT_TRUE (zeltest::pumpUntil ([] { return findOnDesktop<juce::AlertWindow>() != nullptr; }));
    // The box is on screen and control is back here, yet nothing has been answered, so the call
    // did not wait for the user.
    EXPECT_FALSE (closed);
    answerBox ("Close");
    EXPECT_TRUE (zeltest::pumpUntil ([&] { return closed; }));

    for (const auto& [button, expected] : {std::pair{"Delete", true}, {"Keep", false}})
    {
        // An optional keeps "not answered yet" apart from a false answer, which the Keep round
        // needs.
        std::optional<bool> answer;
        zel::showOkCancelAsync (juce::MessageBoxIconType::QuestionIcon, "Delete", "Delete the effect?", "Delete",
                                "Keep", nullptr, [&] (bool ok) { answer = ok; });
        ASSERT_TRUE (zeltest::pumpUntil ([] { return findOnDesktop<juce::AlertWindow>() != nullptr; }));
        EXPECT_FALSE (answer.has_value());
        answerBox (button);
        ASSERT_TRUE (zeltest::pumpUntil ([&] { return answer.has_value(); }));
        EXPECT_EQ (*answer, expected) << button;
    }
}

TEST (AsyncDialogs, FileChooserLivesUntilItHasAnswered)
{
    const QuietXErrors quietX;
    const auto folder = juce::File::createTempFile ("zel-choose");
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (folder.getChildFile ("plugin.vst3").create());

    // Empty means no callback yet; a cancelled dialog sets it to an array without files.
    std::optional<juce::Array<juce::File>> chosen;
    zel::chooseFilesAsync ("Import", folder, "*.vst3",
                           juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                           [&] (const juce::Array<juce::File>& files) { chosen = files; });

    // Nothing holds the chooser here: the helper keeps it alive while the dialog is up.
    ASSERT_TRUE (zeltest::pumpUntil ([] { return findOnDesktop<juce::FileChooserDialogBox>() != nullptr; }));
    // Pumping on for a while would let a chooser that was released too early take its dialog down,
    // and the lookup below would then find nothing.
    zeltest::pumpFor (200);
    EXPECT_FALSE (chosen.has_value());

    auto* dialog = findOnDesktop<juce::FileChooserDialogBox>();
    ASSERT_NE (dialog, nullptr);
    auto* cancel = buttonIn (*dialog, TRANS ("Cancel"));
    ASSERT_NE (cancel, nullptr);
    // The click is only posted here and takes effect once messages are pumped again.
    cancel->triggerClick();

    ASSERT_TRUE (zeltest::pumpUntil ([&] { return chosen.has_value(); }));
    EXPECT_TRUE (chosen->isEmpty());
    // The callback may come before the dialog is gone, so its disappearance is awaited separately.
    EXPECT_TRUE (zeltest::pumpUntil ([] { return findOnDesktop<juce::FileChooserDialogBox>() == nullptr; }));
    zeltest::pumpFor (50); // the chooser is let go after its callback

    folder.deleteRecursively (false);
}
