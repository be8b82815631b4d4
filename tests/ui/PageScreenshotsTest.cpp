// Every page of the main window and the about window, in Chinese and in English, drawn with the
// program's own pictures and texts (this test lives beside the program, in its folder) on the
// test run's X display. The pictures are saved as build/screenshots/<page>-<language>.png.
#include "app/supervision/AbsentDevice.h"
#include "app/window/MainComponent.h"
#include "app/window/MainLook.h"
#include "app/window/MainWindow.h"
#include "base/LanguageTables.h"
#include "base/MyMessage.h"
#include "base/Pictures.h"
#include "base/ProgramFolder.h"
#include "ui/pages/about/AboutDlg.h"
#include "ui/pages/eq/EqAllPanel.h"
#include "ui/pages/settings/SetDlg.h"
#include "ui/panels/LeftPanel.h"
#include "ui/panels/RightPanel.h"
#include <gtest/gtest.h>

#include "tests/support/PumpUntil.h"
#include "tests/support/QuietXErrors.h"

#include <cstdlib>
#include <set>

using namespace zel;

namespace
{
const juce::File screenshotFolder (ZEL_SCREENSHOT_DIR);
const juce::Colour background (0xff26282b);

struct Language
{
    int number;
    const char* name;
};
const Language languages[]{{1, "chinese"}, {2, "english"}};

struct Page
{
    const char* name;
    int code;
};
const Page pages[]{{"volume", 68},  {"eq", 69},       {"v71", 70},  {"mic", 71},
                   {"effects", 64}, {"settings", 63}, {"about", 65}};

juce::File save (const juce::Image& image, const juce::String& name)
{
    screenshotFolder.createDirectory();
    const auto file = screenshotFolder.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
    return file;
}

int distinctColours (const juce::Image& image)
{
    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
            colours.insert (image.getPixelAt (x, y).getARGB());
    return (int)colours.size();
}

/** The share of the area's pixels that differ clearly from what is beneath every picture. */
float shareUnlike (const juce::Image& shot, const juce::Image& beneath, juce::Rectangle<int> area)
{
    int unlike = 0, all = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x, ++all)
        {
            const auto a = shot.getPixelAt (x, y), b = beneath.getPixelAt (x, y);
            if (std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) +
                    std::abs (a.getBlue() - b.getBlue()) >
                24)
                ++unlike;
        }
    return all > 0 ? (float)unlike / (float)all : 0.0f;
}

class PageScreenshots : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "no X display";
        look.applyStartupColours();
        MainLook::useChineseCapableTypeface (juce::LookAndFeel::getDefaultLookAndFeel());
        ASSERT_TRUE (ProgramFolder::file ("setting/lang.xml").existsAsFile()) << "the test runs beside the program";
    }

    void TearDown() override
    {
        setFile.deleteFile();
        languageTables().load ({}, {});
    }

    // The chosen language without touching the program's own lang-set.xml.
    void useLanguage (int number)
    {
        setFile.replaceWithText ("<set><default>" + juce::String (number) + "</default></set>");
        languageTables().load (ProgramFolder::file ("setting/lang.xml"), setFile);
    }

    // What the main component draws beneath every picture.
    static juce::Image beneathPictures()
    {
        juce::Image image (juce::Image::ARGB, 1000, 700, true);
        juce::Graphics g (image);
        g.fillAll (background);
        if (auto bk = ProgramFolder::loadImage ("imgs/bk/win-bk.png"); bk.isValid())
            g.drawImageAt (bk, 0, 0);
        return image;
    }

    // The 7.1 page's own pictures, over its page art (drawn behind them): the centre picture,
    // the three room buttons (the middle of each: the small room's picture is small) and the
    // switch. Areas are in the page's coordinates.
    static void expectSurroundPageDrawn (const juce::Image& shot, const juce::Image& beneath, juce::Point<int> page)
    {
        auto art = beneath.createCopy();
        const auto vq = ProgramFolder::loadImage ("imgs/v71/vq.png");
        ASSERT_TRUE (vq.isValid());
        juce::Graphics (art).drawImageAt (vq, page.x + 850 / 2 - vq.getWidth() / 2,
                                          page.y + 620 / 2 - vq.getHeight() / 2);

        const std::pair<const char*, juce::Rectangle<int>> parts[]{{"centre picture", {200, 100, 440, 330}},
                                                                   {"small room", {220, 480, 70, 70}},
                                                                   {"medium room", {390, 480, 70, 70}},
                                                                   {"large room", {560, 480, 70, 70}},
                                                                   {"switch", {34, 60, 60, 26}}};
        for (const auto& [what, area] : parts)
            EXPECT_GT (shareUnlike (shot, art, area + page), 0.05f) << what << " did not load";

        EXPECT_GT (shareUnlike (shot, art, juce::Rectangle<int> (40, 420, 150, 20) + page), 0.02f) << "room label";
    }

    const QuietXErrors quietX;
    MainLook look;
    juce::File setFile = juce::File::createTempFile ("lang-set.xml");
};
} // namespace

TEST_F (PageScreenshots, EveryPageInBothLanguagesShowsItsPicturesAndTexts)
{
    const auto beneath = beneathPictures();
    const auto logoSize = ProgramFolder::loadImage ("imgs/top/logo-dis.png").getBounds();

    // Where the main window draws pictures on every page (main window coordinates).
    std::vector<std::pair<const char*, juce::Rectangle<int>>> pictures{
        {"volume button", {15, 90, 120, 150}},   {"equaliser button", {15, 240, 120, 150}},
        {"7.1 button", {15, 390, 120, 150}},     {"microphone button", {15, 540, 120, 150}},
        {"logo", logoSize.withPosition (5, 15)}, {"connection mask", {160, 10, 60, 60}},
        {"settings button", {180, 20, 38, 38}},  {"help button", {228, 20, 38, 38}}};

    for (const auto& language : languages)
    {
        useLanguage (language.number);
        MainWindow window (std::make_unique<AbsentDevice>());
        window.setLookAndFeel (&look);
        auto* main = dynamic_cast<MainComponent*> (window.getContentComponent());
        ASSERT_NE (main, nullptr);

        for (const auto& page : pages)
        {
            const auto name = juce::String (page.name) + "-" + language.name;
            SCOPED_TRACE (name);

            // The four pages of the left panel are chosen there; the settings, effects and about
            // pages (no control of the window shows them) lie over the volume page.
            const auto button = page.code >= 68 ? page.code - 68 : 0;
            main->getLeftPanel().getButton ((LeftPanel::Page)button).triggerClick();
            if (page.code < 68)
                main->getRightPanel().postMessage (new MyMessage (page.code));
            if (page.code == 69) // the equaliser with its first preset on, as a user sees it after a click
                dynamic_cast<EqAllPanel&> (main->getRightPanel().getPage (RightPanel::equaliser))
                    .getLocalPanel()
                    .getPresetButton (0)
                    .triggerClick();
            zeltest::pumpFor (100);

            const auto shot = main->createComponentSnapshot (main->getLocalBounds());
            const auto file = save (shot, name);

            const auto reloaded = juce::ImageFileFormat::loadFrom (file);
            EXPECT_EQ (reloaded.getBounds(), juce::Rectangle<int> (1000, 700));
            EXPECT_GT (distinctColours (reloaded), 100) << "not blank";

            for (const auto& [what, area] : pictures)
                EXPECT_GT (shareUnlike (shot, beneath, area), 0.05f) << what << " did not load";

            // The page's title (and the left panel's labels) are drawn.
            EXPECT_GT (shareUnlike (shot, beneath, {180, 100, 150, 30}), 0.02f) << "title";
            EXPECT_GT (shareUnlike (shot, beneath, {0, 205, 150, 20}), 0.02f) << "left label";

            if (page.code == 68)
            {
                // The volume page's switch pictures, sliders and slider labels (page coordinates).
                const auto origin = main->getRightPanel().getPosition();
                const std::pair<const char*, juce::Rectangle<int>> controls[]{
                    {"monitor switch", {34, 60, 60, 26}},      {"noise switch", {390, 570, 60, 26}},
                    {"microphone slider", {40, 160, 30, 400}}, {"headphone slider", {220, 160, 30, 400}},
                    {"strength slider", {400, 160, 30, 400}},  {"text 9", {40, 130, 60, 20}},
                    {"text 10", {220, 130, 60, 20}},           {"text 11", {400, 130, 60, 20}}};
                for (const auto& [what, area] : controls)
                    EXPECT_GT (shareUnlike (shot, beneath, area + origin), 0.02f) << what;
            }

            if (page.code == 69)
            {
                // The local tab (its origin at 30, 50 in the page): the switch, the preset
                // buttons on and off, the reset, the slot fields, sliders, scale and band labels.
                const auto origin = main->getRightPanel().getPosition() + juce::Point<int> (30, 50);
                const std::pair<const char*, juce::Rectangle<int>> controls[]{
                    {"switch", {0, 10, 60, 26}},          {"preset 1 on", {0, 46, 76, 36}},
                    {"preset 2 off", {90, 46, 76, 36}},   {"reset", {550, 46, 76, 36}},
                    {"slot 1", {270, 46, 80, 32}},        {"first slider", {60, 135, 30, 390}},
                    {"last slider", {760, 135, 30, 390}}, {"decibel scale", {0, 140, 50, 380}},
                    {"band labels", {60, 525, 730, 20}}};
                for (const auto& [what, area] : controls)
                    EXPECT_GT (shareUnlike (shot, beneath, area + origin), 0.02f) << what;

                // On and off draw different pictures.
                const auto on = shot.getClippedImage (juce::Rectangle<int> (0, 46, 76, 36) + origin);
                const auto off = shot.getClippedImage (juce::Rectangle<int> (180, 46, 76, 36) + origin);
                EXPECT_GT (shareUnlike (on.createCopy(), off.createCopy(), {0, 0, 76, 36}), 0.1f);

                // The tabs stand where other pages draw their title.
                EXPECT_GT (shareUnlike (shot, beneath,
                                        juce::Rectangle<int> (30, 20, 140, 30) + main->getRightPanel().getPosition()),
                           0.02f)
                    << "tab 1";
            }

            if (page.code == 64)
            {
                // The effects page's compiled-in pictures (engine switch, knob face) and its two
                // pictures from "img2" (page coordinates).
                const auto origin = main->getRightPanel().getPosition();
                const std::pair<const char*, juce::Rectangle<int>> parts[]{{"engine switch", {0, 0, 100, 40}},
                                                                           {"first knob", {375, 3, 50, 50}},
                                                                           {"wave picture", {300, 140, 120, 60}},
                                                                           {"7.1 picture", {305, 260, 104, 116}},
                                                                           {"effect label", {20, 100, 200, 20}}};
                for (const auto& [what, area] : parts)
                    EXPECT_GT (shareUnlike (shot, beneath, area + origin), 0.05f) << what;
            }

            if (juce::String (page.name) == "v71")
                expectSurroundPageDrawn (shot, beneath, main->getRightPanel().getBoundsInParent().getPosition());
        }

        window.setLookAndFeel (nullptr);
    }
}

TEST_F (PageScreenshots, TheAboutWindowInBothLanguages)
{
    for (const auto& language : languages)
    {
        useLanguage (language.number);
        auto about = std::make_unique<AboutDlg>();
        about->centreWithSize (300, 200);
        about->setVisible (true);
        zeltest::pumpFor (100);

        ASSERT_EQ (about->getContentComponent()->getBounds().getWidth(), 300);
        const auto shot = about->createComponentSnapshot (about->getLocalBounds());
        save (shot, juce::String ("about-window-") + language.name);

        EXPECT_EQ (shot.getBounds(), juce::Rectangle<int> (300, 200));
        juce::Image plain (juce::Image::ARGB, 300, 200, true);
        juce::Graphics (plain).fillAll (
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
        EXPECT_GT (shareUnlike (shot, plain, {20, 40, 200, 20}), 0.02f) << "text 54";
        EXPECT_GT (shareUnlike (shot, plain, {20, 80, 200, 20}), 0.02f) << "the link";
    }
}

TEST_F (PageScreenshots, TheSettingsWindowInBothLanguages)
{
    juce::Image plain (juce::Image::ARGB, 240, 120, true);
    juce::Graphics (plain).fillAll (juce::Colour (0xff333333));

    for (const auto& language : languages)
    {
        useLanguage (language.number);
        auto settings = std::make_unique<SetDlg> (nullptr);
        settings->centreWithSize (240, 120);
        settings->setVisible (true);
        zeltest::pumpFor (100);

        const auto shot = settings->createComponentSnapshot (settings->getLocalBounds());
        save (shot, juce::String ("settings-window-") + language.name);

        EXPECT_EQ (shot.getBounds(), juce::Rectangle<int> (240, 120));
        EXPECT_GT (distinctColours (shot), 8);
        EXPECT_GT (shareUnlike (shot, plain, {5, 5, 20, 20}), 0.1f) << "imgs/set/set.png";
        EXPECT_GT (shareUnlike (shot, plain, {20, 40, 100, 20}), 0.02f) << "text 40";
        EXPECT_GT (shareUnlike (shot, plain, {20, 70, 100, 20}), 0.02f) << "text 41";
        EXPECT_EQ (languageTables().getActiveLanguage(), language.number) << "opening keeps the language";
    }
}
