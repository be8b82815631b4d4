// The baseline of startup_bench: a JUCE program that does nothing but show a borderless
// 1000 x 700 window, as the program's main window is.
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
class BareWindowApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "startup_bare_window"; }
    const juce::String getApplicationVersion() override { return "1.0.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        window = std::make_unique<juce::DocumentWindow> ("bare", juce::Colour (0xff26282b), 0);
        window->setUsingNativeTitleBar (false);
        window->setTitleBarHeight (0);
        window->centreWithSize (1000, 700);
        window->setVisible (true);
    }

    void shutdown() override { window.reset(); }
    void systemRequestedQuit() override { quit(); }

private:
    std::unique_ptr<juce::DocumentWindow> window;
};
} // namespace

START_JUCE_APPLICATION (BareWindowApplication)
