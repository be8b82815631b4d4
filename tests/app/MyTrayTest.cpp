// The tray icon with a real main window on an X server of the test's own: what clicks and menu
// choices do to the window, the real menu, and when an icon is shown at all.
#include "app/tray/MyTray.h"
#include "tests/support/PrivateXServer.h"
#include "tests/support/PumpUntil.h"
#include "tests/support/QuietXErrors.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <optional>

namespace
{
using zel::MyTray;

zeltest::PrivateXServer* xServer = nullptr;

class MyTrayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (xServer == nullptr || xServer->display().empty())
            GTEST_SKIP() << "no Xvfb to run an X server of the test's own";

        folder = juce::File::createTempFile ("tray");
        folder.createDirectory();
        window = std::make_unique<juce::DocumentWindow> ("main", juce::Colours::black, 0);
        window->setUsingNativeTitleBar (false);
        window->setTitleBarHeight (0);
        window->setBounds (100, 100, 300, 200);
    }

    void TearDown() override
    {
        tray.reset();
        window.reset();
        juce::PopupMenu::dismissAllActiveMenus();
        zeltest::pumpFor (20);
        folder.deleteRecursively();
    }

    void writeIcon()
    {
        juce::Image picture (juce::Image::ARGB, 30, 30, true);
        juce::Graphics (picture).fillAll (juce::Colour (0xffcbfa03));
        auto file = folder.getChildFile (MyTray::iconPath);
        file.getParentDirectory().createDirectory();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (picture, out));
    }

    void makeTray()
    {
        tray = std::make_unique<MyTray> (
            window.get(), [this] { ++quits; }, folder);
    }

    void clickTray (const juce::ModifierKeys& button)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const juce::MouseEvent event (source, {}, button, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, tray.get(), tray.get(),
                                      juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 1, false);
        tray->mouseDown (event);
    }

    // The open menu's window (the framework names it "menu").
    static juce::Component* openMenu()
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent (i); c->getName() == "menu" && c->isShowing())
                return c;
        return nullptr;
    }

    // Right click, wait for the menu, and pick its n-th item with the keys a user would press.
    void chooseFromRealMenu (int position, const std::function<void()>& whileOpen = {})
    {
        clickTray (juce::ModifierKeys::rightButtonModifier);
        ASSERT_TRUE (zeltest::pumpUntil ([] { return openMenu() != nullptr; })) << "the menu did not open";

        if (whileOpen)
            whileOpen();

        auto* menu = openMenu();
        ASSERT_NE (menu, nullptr);
        for (int i = 0; i < position; ++i)
            menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
        menu->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        zeltest::pumpUntil ([] { return openMenu() == nullptr; });
        zeltest::pumpFor (50);
    }

    QuietXErrors quietX;
    juce::File folder;
    std::unique_ptr<juce::DocumentWindow> window;
    std::unique_ptr<MyTray> tray;
    int quits = 0;
};
} // namespace

TEST_F (MyTrayTest, ClicksAndMenuChoicesBringTheWindowBackOrQuit)
{
    enum class Event
    {
        leftClick,
        rightClick,
        menuShow,
        menuDismissed,
        menuExit
    };

    struct Case
    {
        const char* name;
        Event event;
        bool visibleBefore;
        bool visibleAfter;
        int quitsAfter;
    };

    const Case cases[] = {
        {"left click on a hidden window shows it", Event::leftClick, false, true, 0},
        {"left click on a visible window changes nothing", Event::leftClick, true, true, 0},
        {"right click alone changes nothing", Event::rightClick, false, false, 0},
        {"show on a hidden window", Event::menuShow, false, true, 0},
        {"show on a visible window", Event::menuShow, true, true, 0},
        {"dismissed menu on a hidden window", Event::menuDismissed, false, false, 0},
        {"exit", Event::menuExit, true, true, 1},
    };

    makeTray();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        quits = 0;
        window->setVisible (c.visibleBefore);

        switch (c.event)
        {
        case Event::leftClick:
            clickTray (juce::ModifierKeys::leftButtonModifier);
            break;
        case Event::rightClick:
            clickTray (juce::ModifierKeys::rightButtonModifier);
            ASSERT_TRUE (zeltest::pumpUntil ([] { return openMenu() != nullptr; }));
            juce::PopupMenu::dismissAllActiveMenus();
            zeltest::pumpFor (50);
            break;
        case Event::menuShow:
            tray->menuItemChosen (MyTray::showItem);
            break;
        case Event::menuDismissed:
            tray->menuItemChosen (0);
            break;
        case Event::menuExit:
            tray->menuItemChosen (MyTray::exitItem);
            break;
        }

        EXPECT_EQ (window->isVisible(), c.visibleAfter);
        EXPECT_EQ (quits, c.quitsAfter);
    }
}

TEST_F (MyTrayTest, TheRealMenuShowsTheWindowOrQuits)
{
    makeTray();

    window->setVisible (false);
    chooseFromRealMenu (1);
    EXPECT_TRUE (window->isVisible()) << "Show Main Window is the first item";
    EXPECT_EQ (quits, 0);

    chooseFromRealMenu (2);
    EXPECT_EQ (quits, 1) << "Exit is the second item";
}

TEST_F (MyTrayTest, AMenuLeftOpenDoesNothingOnceTheTrayOrWindowIsGone)
{
    makeTray();
    chooseFromRealMenu (2, [this] { tray.reset(); });
    EXPECT_EQ (quits, 0) << "the tray went while its menu was open";

    makeTray();
    window->setVisible (false);
    window.reset();
    chooseFromRealMenu (1);
    clickTray (juce::ModifierKeys::leftButtonModifier);
    EXPECT_EQ (quits, 0) << "the window went first: nothing to show, no crash";
}

TEST_F (MyTrayTest, AnIconIsShownOnlyWithItsPictureAndATrayHost)
{
    struct Case
    {
        const char* name;
        bool picture;
        bool trayHost;
        bool shown;
    };

    const Case cases[] = {
        {"picture, tray host", true, true, true},
        {"no picture, tray host", false, true, false},
        {"picture, no tray host", true, false, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        folder.getChildFile (MyTray::iconPath).deleteFile();
        if (c.picture)
            writeIcon();

        if (c.trayHost)
            ASSERT_TRUE (xServer->startTrayHost()) << "trayer is needed (scripts/packages.txt)";
        else
            xServer->stopTrayHost();

        const auto windowsBefore = juce::Desktop::getInstance().getNumComponents();
        makeTray();
        EXPECT_EQ (tray->isShowingIcon(), c.shown);
        EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), windowsBefore + (c.shown ? 1 : 0))
            << "no window of the tray's own without an icon";
        tray.reset();
    }
    xServer->stopTrayHost();
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // The tray host is per display: it must not be the one the other tests share. (Minimising
    // needs a window manager, which this server does not have: the tests cover visibility.)
    std::optional<zeltest::PrivateXServer> server;
    if (!GTEST_FLAG_GET (list_tests))
        server.emplace();
    xServer = server ? &*server : nullptr;
    if (server && !server->display().empty())
        ::setenv ("DISPLAY", server->display().c_str(), 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    xServer = nullptr;
    return result;
}
