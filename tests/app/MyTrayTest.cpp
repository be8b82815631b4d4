// The tray icon with a real main window, on an X server and a D-Bus session bus of the test's own:
// what clicks and menu choices do to the window, which kind of icon shows when, what closing the
// window does with and without one, and the StatusNotifierItem's menu in both languages.
#include "app/tray/MyTray.h"
#include "app/tray/linux/StatusNotifierTray.h"
#include "app/tray/linux/XEmbedTray.h"
#include "base/LanguageTables.h"
#include "tests/support/PrivateSessionBus.h"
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
using zel::SystemTray;
using zel::XEmbedTray;

// Runs MyTray in a real message loop against servers that main starts and publishes through these
// two pointers, which stay null while tests are merely listed. The fixture gives each test a
// temporary folder with an icon picture, a main window and a quit counter; the test then builds a
// tray and acts on it. Docking, menus and D-Bus calls finish asynchronously, so tests pump
// messages until a condition holds before they check anything. What the tray did is read from the
// window's visibility, the quit count and the kind that shows.
zeltest::PrivateXServer* xServer = nullptr;
zeltest::PrivateSessionBus* sessionBus = nullptr;

// Default kinds for makeTray: with the XEmbed icon alone, the docking and click tests give the
// same result whether or not a session bus is there.
std::vector<std::unique_ptr<SystemTray>> onlyXEmbed (const juce::Image& icon, const SystemTray::Actions& actions)
{
    std::vector<std::unique_ptr<SystemTray>> kinds;
    kinds.push_back (std::make_unique<XEmbedTray> (icon, actions));
    return kinds;
}

class MyTrayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip here leaves out the test body but TearDown still runs, which is why TearDown
        // checks xServer and display is null again.
        if (xServer == nullptr || xServer->display().empty())
            GTEST_SKIP() << "no Xvfb to run an X server of the test's own";

        folder = juce::File::createTempFile ("tray");
        folder.createDirectory();
        writeIcon();
        window = std::make_unique<juce::DocumentWindow> ("main", juce::Colours::black, 0);
        window->setUsingNativeTitleBar (false);
        window->setTitleBarHeight (0);
        window->setBounds (100, 100, 300, 200);
    }

    void TearDown() override
    {
        // The tray goes before the window because it was given a plain pointer to it. Dismissed
        // menus finish through later messages, so the loop is pumped while the fixture still
        // exists for their callbacks.
        tray.reset();
        window.reset();
        juce::PopupMenu::dismissAllActiveMenus();
        zeltest::pumpFor (20);
        if (xServer != nullptr)
            xServer->stopTrayHost();
        folder.deleteRecursively();
    }

    void writeIcon()
    {
        juce::Image picture (juce::Image::ARGB, 30, 30, true);
        juce::Graphics (picture).fillAll (juce::Colour (0xffcbfa03));
        auto file = folder.getChildFile (MyTray::iconPath);
        file.getParentDirectory().createDirectory();
        // FileOutputStream appends to an existing file, so a test that writes the picture again
        // has to delete the old one first, or the new data would land behind it.
        juce::FileOutputStream out (file);
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (picture, out));
    }

    void makeTray (const MyTray::Kinds& kinds = onlyXEmbed)
    {
        // The fixture keeps ownership of the window. Assigning over a live tray would build the
        // new one before destroying the old, so tests that need several reset the tray in between.
        tray = std::make_unique<MyTray> (
            window.get(), [this] { ++quits; }, folder, kinds);
    }

    // Needs a live tray, and the reference lasts no longer than that tray. It throws instead of
    // returning null, so a test with the wrong kinds fails at once.
    XEmbedTray& icon() const
    {
        for (const auto& k : tray->getKinds())
            if (auto* x = dynamic_cast<XEmbedTray*> (k.get()))
                return *x;
        throw std::logic_error ("no XEmbed icon");
    }

    // A press and its release, as the framework hands them to the icon.
    void clickTray (const juce::ModifierKeys& button)
    {
        auto& c = icon();
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const juce::MouseEvent event (source, {}, button, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
                                      juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 1, false);
        c.mouseDown (event);
        // The press may have destroyed the tray, which would leave c dangling. The release is
        // therefore skipped without a tray, and otherwise looks the icon up again.
        if (tray != nullptr)
            icon().mouseUp (event);
    }

    // The open menu's window (the framework names it "menu").
    static juce::Component* openMenu()
    {
        auto& desktop = juce::Desktop::getInstance();
        // isShowing leaves out a menu window that is still on the desktop but no longer visible.
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent (i); c->getName() == "menu" && c->isShowing())
                return c;
        return nullptr;
    }

    // Right click, wait for the menu, and pick its n-th item with the keys a user would press.
    void chooseFromRealMenu (int position, const std::function<void()>& whileOpen = {})
    {
        // A right click that comes while the last menu is still going away can open nothing: it is
        // made again.
        for (int attempt = 0; attempt < 3 && openMenu() == nullptr; ++attempt)
        {
            clickTray (juce::ModifierKeys::rightButtonModifier);
            zeltest::pumpUntil ([] { return openMenu() != nullptr; }, 5);
        }
        ASSERT_NE (openMenu(), nullptr) << "the menu did not open";

        if (whileOpen)
            whileOpen();

        // Looked up again because whileOpen may have destroyed the tray. The menu has to be still
        // open at this point, so that the choice below really reaches a menu whose tray is gone.
        auto* menu = openMenu();
        ASSERT_NE (menu, nullptr);
        // A new menu has nothing highlighted, so the first press lands on item 1. Position 2 means
        // two presses, which highlights "Exit".
        for (int i = 0; i < position; ++i)
            menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
        menu->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        zeltest::pumpUntil ([] { return openMenu() == nullptr; });
        // The chosen item's callback can arrive after the menu window has closed; without this
        // extra pumping a caller could check the result too early.
        zeltest::pumpFor (50);
    }

    // Declared first, so it is destroyed after the window and the tray, whose X windows may vanish
    // while requests are under way.
    QuietXErrors quietX;
    juce::File folder;
    std::unique_ptr<juce::DocumentWindow> window;
    std::unique_ptr<MyTray> tray;
    // Counts calls of the quit callback. Nothing really quits, so one tray can serve several
    // cases.
    int quits = 0;
};
} // namespace

TEST_F (MyTrayTest, ClicksBringTheWindowBackAndTheMenuShowsItOrQuits)
{
    ASSERT_TRUE (xServer->startTrayHost()) << "trayer is needed (scripts/packages.txt)";
    makeTray();
    // Docking is a conversation with the tray host, so the icon is not there yet when makeTray
    // returns.
    ASSERT_TRUE (zeltest::pumpUntil ([&] { return tray->isShowingIcon(); })) << "not docked";

    const struct
    {
        const char* name;
        bool visibleBefore;
        std::function<void()> action;
        bool visibleAfter;
        int quitsAfter;
    } cases[] = {
        {"left click on a hidden window shows it", false, [&] { clickTray (juce::ModifierKeys::leftButtonModifier); },
         true, 0},
        {"left click on a visible window changes nothing", true,
         [&] { clickTray (juce::ModifierKeys::leftButtonModifier); }, true, 0},
        {"right click alone changes nothing", false,
         [&]
         {
             clickTray (juce::ModifierKeys::rightButtonModifier);
             // A failed ASSERT leaves just this lambda; the visibility and quit checks in the loop
             // still run.
             ASSERT_TRUE (zeltest::pumpUntil ([] { return openMenu() != nullptr; }));
             juce::PopupMenu::dismissAllActiveMenus();
             zeltest::pumpFor (50);
         },
         false, 0},
        {"Show Main Window, the first item", false, [&] { chooseFromRealMenu (1); }, true, 0},
        {"Exit, the second item", true, [&] { chooseFromRealMenu (2); }, true, 1},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // All cases share one tray, so the counter and the visibility are set anew for each.
        // Otherwise a quit or a shown window would carry over into the next row.
        quits = 0;
        window->setVisible (c.visibleBefore);
        c.action();
        EXPECT_EQ (window->isVisible(), c.visibleAfter);
        EXPECT_EQ (quits, c.quitsAfter);
    }
}

TEST_F (MyTrayTest, AMenuLeftOpenDoesNothingOnceTheTrayOrWindowIsGone)
{
    ASSERT_TRUE (xServer->startTrayHost()) << "trayer is needed (scripts/packages.txt)";
    makeTray();
    // Picks "Exit" after the tray is gone. The count must stay 0, since the callback captured the
    // fixture and would still be able to add to it.
    chooseFromRealMenu (2, [this] { tray.reset(); });
    EXPECT_EQ (quits, 0) << "the tray went while its menu was open";

    makeTray();
    window->setVisible (false);
    // The tray still holds the pointer it was given. Both ways of showing the window, the first
    // menu item and a left click, are then tried on it.
    window.reset();
    chooseFromRealMenu (1);
    clickTray (juce::ModifierKeys::leftButtonModifier);
    EXPECT_EQ (quits, 0) << "the window went first: nothing to show, no crash";
}

TEST_F (MyTrayTest, AnIconDocksOnlyWithItsPictureAndATrayHostAndNeverShowsAWindowOfItsOwn)
{
    const struct
    {
        const char* name;
        bool picture;
        bool trayHost;
        bool shown;
    } cases[] = {
        {"picture, tray host", true, true, true},
        {"no picture, tray host", false, true, false},
        {"picture, no tray host", true, false, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // SetUp has already written a picture, so the case without one needs it removed, and the
        // others start from a fresh file.
        folder.getChildFile (MyTray::iconPath).deleteFile();
        if (c.picture)
            writeIcon();

        if (c.trayHost)
            ASSERT_TRUE (xServer->startTrayHost()) << "trayer is needed (scripts/packages.txt)";
        else
            xServer->stopTrayHost();

        makeTray();
        // Waits for an answer, not for an icon: two of the three cases expect none, and
        // isShowingIcon would also be false simply because it was asked too soon.
        ASSERT_TRUE (zeltest::pumpUntil ([&] { return tray->hasAnswered(); }));
        EXPECT_EQ (tray->isShowingIcon(), c.shown);
        EXPECT_EQ (icon().isOnDesktop(), c.shown) << "no window of the icon's own without a notification area";
        if (c.shown)
        {
            EXPECT_GE (icon().getWidth(), 16) << "the notification area gave the icon a size a user can see";
        }
        tray.reset();
    }
}

TEST_F (MyTrayTest, OneKindShowsAtATimeAndClosingTheWindowFollowsWhetherAnyDoes)
{
    if (sessionBus == nullptr || sessionBus->address().empty())
        GTEST_SKIP() << "no dbus-daemon (scripts/packages.txt)";

    std::unique_ptr<zeltest::StatusNotifierWatcher> watcher;
    // Uses all the kinds the program has, so that they compete for the one place. This single tray
    // lives through every step below.
    makeTray (SystemTray::createAll);
    ASSERT_TRUE (zeltest::pumpUntil ([&] { return tray->hasAnswered(); }));

    enum class Shown
    {
        none,
        statusNotifierItem,
        xEmbed
    };
    // The rows are a sequence, not independent cases: each starts from the servers the previous
    // one left running. Reordering them changes which transition is tested.
    const struct
    {
        const char* name;
        bool watcherRuns, trayerRuns;
        Shown shown;
    } steps[] = {
        {"neither", false, false, Shown::none},
        {"trayer starts", false, true, Shown::xEmbed},
        {"a watcher starts beside it: the item is preferred", true, true, Shown::statusNotifierItem},
        {"the watcher ends: the XEmbed icon docks again", false, true, Shown::xEmbed},
        {"the watcher comes back", true, true, Shown::statusNotifierItem},
        {"trayer ends, the watcher stays", true, false, Shown::statusNotifierItem},
        {"both gone", false, false, Shown::none},
    };

    const auto shownNow = [&]
    {
        const auto* kind = tray->showingKind();
        if (kind == nullptr)
            return Shown::none;
        // Any showing kind other than the XEmbed icon counts as the StatusNotifierItem.
        return dynamic_cast<const XEmbedTray*> (kind) != nullptr ? Shown::xEmbed : Shown::statusNotifierItem;
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        // Acts only on a difference. From "trayer starts" to the next row just the watcher is
        // started, and the running trayer is left alone, so a single change causes the switch.
        if (step.watcherRuns != (watcher != nullptr))
        {
            if (step.watcherRuns)
                watcher = std::make_unique<zeltest::StatusNotifierWatcher> (sessionBus->address());
            else
                watcher.reset();
        }
        if (step.trayerRuns != xServer->hasTrayHost())
        {
            if (step.trayerRuns)
                ASSERT_TRUE (xServer->startTrayHost()) << "trayer is needed (scripts/packages.txt)";
            else
                xServer->stopTrayHost();
        }

        EXPECT_TRUE (zeltest::pumpUntil ([&] { return shownNow() == step.shown; }, 10));
        EXPECT_EQ (icon().isOnDesktop(), step.shown == Shown::xEmbed) << "never both at once";

        // Closing is tried in each state. With no icon it must call quit once and leave the window
        // visible; with either icon it must hide the window and leave the count at 0.
        quits = 0;
        window->setVisible (true);
        tray->closeWindow();
        EXPECT_EQ (quits, step.shown == Shown::none ? 1 : 0) << "without an icon closing quits";
        EXPECT_EQ (window->isVisible(), step.shown == Shown::none) << "with an icon closing hides";
    }

    // The icon left while the window was hidden: the window comes back, after a moment in which
    // a restarting notification area could have taken the icon again.
    ASSERT_TRUE (xServer->startTrayHost());
    // The last step ended the watcher, so the XEmbed icon is the one kind that can show here.
    ASSERT_TRUE (zeltest::pumpUntil ([&] { return shownNow() == Shown::xEmbed; }, 10));
    window->setVisible (false);
    xServer->stopTrayHost();
    ASSERT_TRUE (zeltest::pumpUntil ([&] { return shownNow() == Shown::none; }, 10));
    EXPECT_FALSE (window->isVisible());
    EXPECT_TRUE (zeltest::pumpUntil ([&] { return window->isVisible(); }, 10));
}

TEST_F (MyTrayTest, HideKeepsTheWindowHiddenOnlyWhileAnIconShows)
{
    for (const bool trayHost : {true, false})
    {
        SCOPED_TRACE (trayHost ? "tray host" : "no tray host");
        if (trayHost)
            ASSERT_TRUE (xServer->startTrayHost()) << "trayer is needed (scripts/packages.txt)";
        else
            xServer->stopTrayHost();

        window->setVisible (true);
        makeTray();
        // Called before the tray knows whether an icon will show. The window's final state is
        // therefore checked after the answer, plus a little pumping for the change that follows
        // from it.
        tray->startHidden();
        ASSERT_TRUE (zeltest::pumpUntil ([&] { return tray->hasAnswered(); }));
        zeltest::pumpFor (50);
        EXPECT_EQ (window->isVisible(), !trayHost);
        tray.reset();
    }
}

TEST_F (MyTrayTest, TheItemsMenuIsInTheCurrentLanguageAndActsOnClicks)
{
    if (sessionBus == nullptr || sessionBus->address().empty())
        GTEST_SKIP() << "no dbus-daemon (scripts/packages.txt)";

    // The shipped texts, with a language choice of the test's own.
    const auto languageSet = folder.getChildFile ("lang-set.xml");
    languageSet.replaceWithText ("<lang-set><default>1</default></lang-set>");
    // Loaded before the item is made, so that its first menu and title already come from these
    // files.
    zel::languageTables().load (juce::File (ZEL_SHIPPED_LANG_FILE), languageSet);

    zeltest::StatusNotifierWatcher watcher (sessionBus->address());
    ASSERT_TRUE (watcher.isServing());
    // Declared before the item, so the counter outlives the callbacks that refer to it.
    int shows = 0;
    SystemTray::Actions actions;
    actions.showWindow = [&] { ++shows; };
    actions.quit = [&] { ++quits; };
    // Made directly, without MyTray or a window, so that the callbacks do nothing but count.
    zel::StatusNotifierTray item (juce::ImageFileFormat::loadFrom (folder.getChildFile (MyTray::iconPath)), actions);
    ASSERT_TRUE (zeltest::pumpUntil ([&] { return item.isShowing(); }));

    const auto service = item.getServiceName().toStdString();
    zeltest::StatusNotifierHost host (sessionBus->address());
    using Labels = std::vector<std::string>;
    const auto labels = [&]
    {
        Labels l;
        for (const auto& entry : host.menu (service))
            l.push_back (entry.label);
        return l;
    };
    EXPECT_EQ (labels(), (Labels{"显示主窗口", "退出"}));
    EXPECT_EQ (host.itemProperty (service, "Title"), "ZEL Audio 控制中心");

    zel::languageTables().setActiveLanguage (zel::LanguageTables::english);
    // Without a MyTray the test has to tell the item about the new language itself. The labels are
    // then polled, as the change need not be visible on the bus at once.
    item.textsChanged();
    EXPECT_TRUE (zeltest::pumpUntil ([&] { return labels() == Labels{"Show Main Window", "Exit"}; }, 5));

    // Read again after the language change, so that the clicks below use the IDs of the current
    // menu.
    const auto menu = host.menu (service);
    ASSERT_EQ (menu.size(), 2u);
    ASSERT_TRUE (host.activate (service));
    EXPECT_TRUE (zeltest::pumpUntil ([&] { return shows == 1; }, 5)) << "a left click shows the window";
    ASSERT_TRUE (host.click (service, menu[0].id));
    EXPECT_TRUE (zeltest::pumpUntil ([&] { return shows == 2; }, 5));
    EXPECT_EQ (quits, 0);
    ASSERT_TRUE (host.click (service, menu[1].id));
    EXPECT_TRUE (zeltest::pumpUntil ([&] { return quits == 1; }, 5));
    EXPECT_FALSE (host.click (service, 77)) << "an item the menu does not have is an error";
    // Gives a wrongly accepted click time to act. The sum then has to be 3: two shows, from the
    // activation and the first item, and one quit from the second.
    zeltest::pumpFor (50);
    EXPECT_EQ (shows + quits, 3);
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // The tray host is per display and the watcher per bus: neither may be one other tests or the
    // machine's desktop share. (Minimising needs a window manager, which this server does not
    // have: the tests cover visibility.)
    std::optional<zeltest::PrivateXServer> server;
    std::optional<zeltest::PrivateSessionBus> bus;
    // Listing the tests needs no servers, so neither is started and both pointers stay null.
    if (!GTEST_FLAG_GET (list_tests))
    {
        server.emplace();
        bus.emplace();
    }
    xServer = server ? &*server : nullptr;
    sessionBus = bus ? &*bus : nullptr;
    if (server && !server->display().empty())
        ::setenv ("DISPLAY", server->display().c_str(), 1);
    // Set before any thread reads the environment; without a daemon, an address nobody answers.
    ::setenv ("DBUS_SESSION_BUS_ADDRESS",
              bus && !bus->address().empty() ? bus->address().c_str() : "unix:path=/nonexistent/zel-no-bus", 1);

    // The inner block shuts JUCE down, and with it the program's X connection, while the X server
    // still runs; server and bus are destroyed when main returns.
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    xServer = nullptr;
    sessionBus = nullptr;
    return result;
}
