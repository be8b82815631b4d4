// GoogleTest entry point for tests that use JUCE: the message manager exists for the
// whole run, and the calling thread is the message thread. Built twice: the flavour for tests
// that show windows first makes sure there is an X display to show them on.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#if ZEL_TEST_SHOWS_WINDOWS
#include <X11/Xlib.h>

namespace
{
// Without a display the framework knows no screen, and the first window it sizes or places
// against the screen (every dialog, every centred window) reads through a null pointer.
bool displayAnswers()
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    XCloseDisplay (display);
    return true;
}

// Skips each test as it starts, before its fixture is set up: every test is reported as
// skipped, with the reason.
class NoDisplay final : public ::testing::EmptyTestEventListener
{
public:
    void OnTestStart (const ::testing::TestInfo&) override
    {
        GTEST_SKIP() << "no X display (DISPLAY is unset or does not answer): these tests show windows; run them "
                        "under xvfb-run";
    }
};
} // namespace
#endif

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
#if ZEL_TEST_SHOWS_WINDOWS
    if (!GTEST_FLAG_GET (list_tests) && !displayAnswers())
        ::testing::UnitTest::GetInstance()->listeners().Append (new NoDisplay);
#endif
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
