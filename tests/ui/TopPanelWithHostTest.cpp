// The main window's top panel against the real host and its simulated device: while another
// ASIO client holds the device's stream at arrival, the panel says why the engine waits, and the
// text goes once the stream is free and the engine runs. The window draws with the program's own
// pictures and texts (this test lives beside the program); the picture is saved as
// build/screenshots/top-panel-audio-problem-english.png.
#include "app/supervision/ProgramDevice.h"
#include "app/window/MainComponent.h"
#include "app/window/MainLook.h"
#include "app/window/MainWindow.h"
#include "base/LanguageTables.h"
#include "base/ProgramFolder.h"
#include "device/asio/AsioDriverFactory.h"
#include "ui/panels/RightPanel.h"
#include "ui/panels/TopPanel.h"
#include <gtest/gtest.h>

#include "tests/support/PumpUntil.h"
#include "tests/support/QuietXErrors.h"
#include "tests/support/TolvarHost.h"

#include <cstdlib>

using namespace zel;
using zeltest::TolvarHost;

namespace
{
juce::File save (const juce::Image& image, const juce::String& name)
{
    const juce::File folder (ZEL_SCREENSHOT_DIR);
    folder.createDirectory();
    const auto file = folder.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
    return file;
}

/** The share of the area's pixels that differ clearly between the two pictures. */
float shareUnlike (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int unlike = 0, all = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x, ++all)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            if (std::abs (p.getRed() - q.getRed()) + std::abs (p.getGreen() - q.getGreen()) +
                    std::abs (p.getBlue() - q.getBlue()) >
                24)
                ++unlike;
        }
    return all > 0 ? (float)unlike / (float)all : 0.0f;
}
} // namespace

TEST (TopPanelWithHost, SaysWhyTheEngineWaitsUntilAnotherProgramLetsGoOfTheStream)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display";
    if (!TolvarHost::isBuilt())
        GTEST_SKIP() << "tolvar-zel is not built yet";
    ASSERT_TRUE (ProgramFolder::file ("setting/lang.xml").existsAsFile()) << "the test runs beside the program";

    const QuietXErrors quietX;
    MainLook look;
    look.applyStartupColours();
    MainLook::useChineseCapableTypeface (juce::LookAndFeel::getDefaultLookAndFeel());
    const auto setFile = juce::File::createTempFile ("lang-set.xml");
    setFile.replaceWithText ("<set><default>2</default></set>");
    languageTables().load (ProgramFolder::file ("setting/lang.xml"), setFile);

    TolvarHost host;
    ASSERT_TRUE (host.start()) << host.output();

    // Another ASIO host (asioloop, say) holds the stream before the program sees the device.
    auto other = createAsioDriver();
    ASSERT_NE (other, nullptr);
    ASSERT_EQ (other->init (nullptr), ASIOTrue);

    {
        MainWindow window (createProgramDevice());
        window.setLookAndFeel (&look);
        auto* main = dynamic_cast<MainComponent*> (window.getContentComponent());
        ASSERT_NE (main, nullptr);
        auto& top = main->getTopPanel();
        auto& engine = main->getRightPanel().getAudioEngine();

        ASSERT_TRUE (zeltest::pumpUntil ([&] { return top.isConnected() && top.getAudioProblem().isNotEmpty(); }))
            << "no problem shown at arrival\n"
            << host.output();
        EXPECT_EQ (top.getAudioProblem(), "Stream busy: another program holds the device's stream");
        EXPECT_EQ (engine.getCurrentAudioDevice(), nullptr);
        zeltest::pumpFor (100);
        const auto withProblem = main->createComponentSnapshot (main->getLocalBounds());
        save (withProblem, "top-panel-audio-problem-english");

        other.reset();
        ASSERT_TRUE (zeltest::pumpUntil (
            [&] { return engine.getCurrentAudioDevice() != nullptr && top.getAudioProblem().isEmpty(); }))
            << "the engine never took the freed stream";
        EXPECT_TRUE (top.isConnected());
        zeltest::pumpFor (100);
        const auto without = main->createComponentSnapshot (main->getLocalBounds());

        // Between the help and the minimise buttons: the text is drawn, and it goes.
        const auto& help = top.getHelpButton();
        const juce::Rectangle<int> textArea (help.getRight() + 20, 20,
                                             top.getMinimiseButton().getX() - help.getRight() - 40, 38);
        EXPECT_GT (shareUnlike (withProblem, without, textArea), 0.03f) << "the problem is not drawn";

        window.setLookAndFeel (nullptr);
    }

    languageTables().load ({}, {});
    setFile.deleteFile();
}
