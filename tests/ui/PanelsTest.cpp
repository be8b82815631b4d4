// The three areas of the main window on their own: page switching in the right panel, the left
// panel's selection by pictures, the top panel's mask, window buttons, drag limits and dialogs.
#include "base/LanguageTables.h"
#include "base/MessageRoutes.h"
#include "base/MyMessage.h"
#include "engine/plugins/ComponentPluginFiles.h"
#include "engine/plugins/ComponentPlugins.h"
#include "ui/pages/about/AboutContent.h"
#include "ui/pages/about/AboutDlg.h"
#include "ui/pages/effects/VstPanel.h"
#include "ui/pages/eq/EqAllPanel.h"
#include "ui/pages/settings/SetDlg.h"
#include "ui/pages/volume/VolPanel.h"
#include "ui/panels/LeftPanel.h"
#include "ui/panels/RightPanel.h"
#include "ui/panels/TopPanel.h"
#include <gtest/gtest.h>

#include "tests/support/PumpUntil.h"
#include "tests/support/QuietXErrors.h"

#include <cstdlib>
#include <string>
#include <vector>

using namespace zel;
using zeltest::pumpFor;
using zeltest::pumpUntil;

namespace
{
using P = RightPanel::Page;

// Goes through the page indices upwards, so the result is in enum order, and the tests must list
// their expected pages in that same order. isVisible() reads the component's own flag, so the
// panel needs no window on the screen.
std::vector<P> visiblePages (RightPanel& panel)
{
    std::vector<P> visible;
    for (int p = 0; p < RightPanel::numPages; ++p)
        if (panel.getPage ((P)p).isVisible())
            visible.push_back ((P)p);
    return visible;
}

/** Records what is posted to it. */
struct RecordingListener : juce::MessageListener
{
    // Messages of another type are ignored. Code and text are copied out because the message may
    // be deleted once it has been delivered.
    void handleMessage (const juce::Message& message) override
    {
        if (const auto* m = dynamic_cast<const MyMessage*> (&message))
            received.push_back ({m->code, m->text1});
    }

    // Code and first text in order of arrival. Tests that use a listener for several steps clear
    // this between them.
    std::vector<std::pair<int, juce::String>> received;
};

/** A top-level component standing for the main window: records the commands it is sent. */
struct RecordingWindow : juce::Component
{
    // Commands sent with postCommandMessage arrive here from the message loop, so a test has to
    // pump before it reads the list.
    void handleCommandMessage (int id) override { commands.push_back (id); }
    std::vector<int> commands;
};

/** A program folder with a picture of its own colour for each name. */
class PictureFolder
{
public:
    // createTempFile only picks an unused name; the folder exists from here on.
    PictureFolder() { folder.createDirectory(); }
    // The tests declare this object before the panel that reads from it, so the folder is removed
    // only after the panel has gone.
    ~PictureFolder() { folder.deleteRecursively(); }

    // Writes the picture as a PNG and also returns it. PNG is lossless, so what a panel loads from
    // the file can be compared with the returned image pixel by pixel.
    juce::Image add (const juce::String& relativePath, int w, int h, juce::Colour colour)
    {
        juce::Image image (juce::Image::ARGB, w, h, true);
        juce::Graphics (image).fillAll (colour);
        const auto file = folder.getChildFile (relativePath);
        // The path has folders of its own, such as imgs/left, which must exist before the stream
        // can open the file.
        file.getParentDirectory().createDirectory();
        // JUCE's file stream appends to a file that exists, so a name should be added only once
        // per folder. The stream is flushed when it goes out of scope at the return.
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
        return image;
    }

    juce::File folder = juce::File::createTempFile ("zel-pictures");
};

// Compares a sample, one pixel in seven each way, which is plenty for pictures of a single colour:
// 120 by 150 gives 18 by 22 points. An image that is not valid never equals anything, so a picture
// that failed to load cannot pass by matching another missing one.
bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (!a.isValid() || !b.isValid() || a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); y += 7)
        for (int x = 0; x < a.getWidth(); x += 7)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}
} // namespace

// One group is volume, equaliser, surround and microphone, the other effects, settings and about.
// The steps build on each other: after {about, volume}, the codes for microphone and effects
// change both groups and leave {effects, microphone}.
TEST (RightPanel, PageMessagesSwitchTheTwoGroupsIndependently)
{
    RightPanel right (nullptr);
    right.setBounds (0, 0, 850, 620);
    EXPECT_EQ (visiblePages (right), std::vector<P>{P::volume});

    // Each step posts the codes and states what is visible afterwards (stacked bottom to top).
    const struct
    {
        // These are posted together before the loop is pumped once, so a step with several codes
        // is judged by their joint result. The last step's codes are expected to leave the pages
        // as they were.
        std::vector<int> codes;
        std::vector<P> visible;
    } steps[]{
        {{MessageCodes::showEqualiser}, {P::equaliser}},
        {{MessageCodes::showSurround}, {P::surround}},
        {{MessageCodes::showMicrophone}, {P::microphone}},
        {{MessageCodes::showVolume}, {P::volume}},
        {{MessageCodes::showEffects}, {P::effects, P::volume}},
        {{MessageCodes::showSettings}, {P::settings, P::volume}},
        {{MessageCodes::showAbout}, {P::about, P::volume}},
        {{MessageCodes::showMicrophone, MessageCodes::showEffects}, {P::effects, P::microphone}},
        {{MessageCodes::effectsReset, 0, 999}, {P::effects, P::microphone}},
    };

    for (const auto& step : steps)
    {
        // The message queue takes ownership of the posted message, so there is nothing to delete
        // here.
        for (int code : step.codes)
            right.postMessage (new MyMessage (code));
        EXPECT_TRUE (pumpUntil ([&] { return visiblePages (right) == step.visible; })) << step.codes.front();
    }

    // Hidden pages are checked too: a page has the panel's full size whether or not it has been
    // shown.
    for (int p = 0; p < RightPanel::numPages; ++p)
        EXPECT_EQ (right.getPage ((P)p).getBounds(), right.getLocalBounds()) << p;
}

TEST (RightPanel, TheEqualiserPageIsLaidOutEachTimeItIsShown)
{
    RightPanel right (nullptr);
    right.setBounds (0, 0, 850, 620);
    // Setting the bounds may already have laid the page out, so the test counts from here rather
    // than from zero.
    const auto before = right.getEqualiserPage().getLayoutCount();

    right.postMessage (new MyMessage (MessageCodes::showEqualiser));
    // The page is already visible when this second message arrives, and it must be laid out again
    // all the same, hence the count of two.
    right.postMessage (new MyMessage (MessageCodes::showEqualiser));
    EXPECT_TRUE (pumpUntil ([&] { return right.getEqualiserPage().getLayoutCount() == before + 2; }))
        << right.getEqualiserPage().getLayoutCount() - before;
}

TEST (RightPanel, EffectRequestsAndResetsReachTheEffectsPage)
{
    RightPanel right (nullptr);
    pumpFor (50); // the microphone page's start-up request goes to the page itself
    RecordingListener effectListener;
    // Set only after the pumping above, so that the start-up request is not recorded and the count
    // below is exactly the two requests posted here.
    right.getEffectsPage().setEffectListener (&effectListener);

    right.postMessage (new MyMessage (MessageCodes::effectByName, juce::CharPointer_UTF8 ("唱歌/强烈电音")));
    right.postMessage (new MyMessage (MessageCodes::effectByName, "x/y"));
    // The reset does not reach the listener as a third entry; it shows up in the page's own reset
    // count, checked below.
    right.postMessage (new MyMessage (MessageCodes::effectsReset));
    // Must stop the test on failure, because the next lines index the first two entries.
    ASSERT_TRUE (pumpUntil ([&] { return effectListener.received.size() == 2; }));
    // The page passes a request on to its listener under code 3, with the effect's name unchanged
    // as the text.
    EXPECT_EQ (effectListener.received[0].first, 3);
    EXPECT_EQ (effectListener.received[0].second, juce::String (juce::CharPointer_UTF8 ("唱歌/强烈电音")));
    EXPECT_EQ (effectListener.received[1], (std::pair<int, juce::String>{3, "x/y"}));
    EXPECT_TRUE (pumpUntil ([&] { return right.getEffectsPage().getResetCount() == 1; }));

    // Without another listener the page takes the request itself.
    right.getEffectsPage().setEffectListener (nullptr);
    // The listener set earlier is detached by now, so the name can only turn up in the page's own
    // state.
    right.postMessage (new MyMessage (MessageCodes::effectByName, "a/b"));
    EXPECT_TRUE (pumpUntil ([&] { return right.getEffectsPage().getRequestedEffect() == "a/b"; }));
}

// The pictures are compared by content, so the test sees which file each button state came from
// without asking the panel for its selection.
TEST (LeftPanel, ClickingSelectsByPicturesAndPostsThePageCode)
{
    PictureFolder pictures;
    const char* names[]{"vol", "eq", "7.1", "mic"};
    // One entry per button in the order of the names above; within an entry 0 is normal, 1 is over
    // and 2 is down.
    std::vector<std::array<juce::Image, 3>> images;
    // Red tells the buttons apart and green and blue the states, so no two of the twelve pictures
    // are alike: the equaliser's over picture, for example, is (11, 2, 2).
    for (int i = 0; i < 4; ++i)
        images.push_back ({pictures.add (juce::String ("imgs/left/") + names[i] + "-normal.png", 120, 150,
                                         juce::Colour ((juce::uint8) (10 + i), 1, 1)),
                           pictures.add (juce::String ("imgs/left/") + names[i] + "-over.png", 120, 150,
                                         juce::Colour ((juce::uint8) (10 + i), 2, 2)),
                           pictures.add (juce::String ("imgs/left/") + names[i] + "-down.png", 120, 150,
                                         juce::Colour ((juce::uint8) (10 + i), 3, 3))});

    RecordingListener hub;
    LeftPanel left (&hub, pictures.folder);
    left.setBounds (0, 80, 150, 620);

    // The selected button shows its down picture in all three states, so hovering does not change
    // it. The others keep their own normal, over and down pictures. Checking the four together
    // also catches a button that stays selected after another was clicked.
    const auto showsSelection = [&] (int selected)
    {
        for (int i = 0; i < 4; ++i)
        {
            // The loop index serves both as the panel's page and as the index into images, so the
            // names above must stay in the order of LeftPanel::Page.
            auto& b = left.getButton ((LeftPanel::Page)i);
            const auto& want = images[(size_t)i];
            const bool isSelected = i == selected;
            if (!samePixels (b.getNormalImage(), isSelected ? want[2] : want[0]) ||
                !samePixels (b.getOverImage(), isSelected ? want[2] : want[1]) ||
                !samePixels (b.getDownImage(), want[2]))
                return false;
        }
        return true;
    };
    EXPECT_TRUE (showsSelection (0)) << "volume is selected at start";

    const struct
    {
        // The equaliser comes twice in a row: clicking the button that is already selected must
        // post its code again and leave it selected.
        LeftPanel::Page button;
        int code;
    } clicks[]{{LeftPanel::equaliser, 69},
               {LeftPanel::equaliser, 69},
               {LeftPanel::surround, 70},
               {LeftPanel::microphone, 71},
               {LeftPanel::volume, 68}};

    for (const auto& c : clicks)
    {
        // Cleared so that the front entry below can only come from this click.
        hub.received.clear();
        // triggerClick() works through the message loop, so neither the message nor the new
        // pictures are there until the loop has been pumped.
        left.getButton (c.button).triggerClick();
        // Guards the front() that follows, which would be undefined on an empty list.
        ASSERT_TRUE (pumpUntil ([&] { return !hub.received.empty(); })) << c.code;
        EXPECT_EQ (hub.received.front().first, c.code);
        EXPECT_TRUE (showsSelection (c.button)) << c.code;
    }
}

TEST (TopPanel, TheMaskFollowsTheConnectionAndTheWindowButtonsPostCommands)
{
    PictureFolder pictures;
    const auto enabled = pictures.add ("imgs/top/mask-logo-enable.png", 60, 60, juce::Colours::green);
    const auto disabled = pictures.add ("imgs/top/mask-logo-disable.png", 60, 60, juce::Colours::grey);

    // Declared before the panel, so the panel is destroyed first and leaves its parent while that
    // still exists.
    RecordingWindow window;
    window.setSize (1000, 700);
    TopPanel top (pictures.folder);
    // The window buttons send their commands to the component that holds the panel, so the panel
    // needs this parent for the clicks at the end.
    window.addAndMakeVisible (top);
    top.setBounds (0, 0, 1000, 80);

    // Close ends at 995, 5 pixels from the right edge of the 1000 wide panel. Minimise ends at
    // 965, which leaves a gap of 10 before close begins at 975.
    EXPECT_EQ (top.getCloseButton().getBounds(), juce::Rectangle<int> (975, 5, 20, 20));
    EXPECT_EQ (top.getMinimiseButton().getBounds(), juce::Rectangle<int> (945, 5, 20, 20));
    EXPECT_EQ (top.getHelpButton().getBounds(), juce::Rectangle<int> (228, 20, 38, 38));

    const struct
    {
        bool connected;
        // Refers to the two images above, which outlive the table. The connected state comes twice
        // to show that setting it again changes nothing.
        const juce::Image& mask;
    } states[]{{false, disabled}, {true, enabled}, {true, enabled}, {false, disabled}};
    EXPECT_TRUE (samePixels (top.getMaskView().getImage(), disabled)) << "not connected at start";

    for (const auto& s : states)
    {
        top.setConnected (s.connected);
        EXPECT_EQ (top.isConnected(), s.connected);
        EXPECT_TRUE (samePixels (top.getMaskView().getImage(), s.mask)) << s.connected;
    }

    top.getCloseButton().triggerClick();
    top.getMinimiseButton().triggerClick();
    EXPECT_TRUE (pumpUntil ([&] { return window.commands.size() == 2; }));
    // Close was clicked first, so it is the button that sends 1002, and minimise sends 1001.
    EXPECT_EQ (window.commands, (std::vector<int>{1002, 1001}));
}

// Calls the limit as a plain function of two rectangles, so it needs no display, window or mouse.
TEST (TopPanel, ADraggedWindowKeepsItsTopStripOnTheScreen)
{
    const juce::Rectangle<int> screen (0, 0, 1920, 1080);
    const struct
    {
        juce::Rectangle<int> proposed, allowed;
    } drags[]{
        {{400, 200, 1000, 700}, {400, 200, 1000, 700}},    // anywhere inside
        {{400, -300, 1000, 700}, {400, 0, 1000, 700}},     // above the screen: the strip is the top
        {{400, 1070, 1000, 700}, {400, 1000, 1000, 700}},  // below: 80 pixels still show
        {{-2000, 200, 1000, 700}, {-900, 200, 1000, 700}}, // left: 100 pixels of width show
        {{3000, 200, 1000, 700}, {1820, 200, 1000, 700}},  // right
        {{3000, 5000, 1000, 700}, {1820, 1000, 1000, 700}},
    };

    // The limits follow from the sizes: y runs from 0 to 1080 - 80 = 1000, and x from 100 - 1000 =
    // -900 to 1920 - 100 = 1820. A proposal beyond both limits, as in the last row, is held on
    // each axis separately, and the size never changes.
    for (const auto& d : drags)
        EXPECT_EQ (TopPanel::constrainWindowDrag (d.proposed, screen), d.allowed) << d.proposed.toString();
}

TEST (TopPanel, DraggingTheWindowByItsTopStripKeepsTheStripOnTheScreen)
{
    // The test moves the real pointer and a real desktop window, so it can run only where there is
    // an X display.
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display";
    const QuietXErrors quietX;

    juce::Component window;
    window.setSize (1000, 700);
    TopPanel top;
    window.addAndMakeVisible (top);
    top.setBounds (0, 0, 1000, 80);
    // Style flags 0 give a window without a title bar, so the panel's strip is the very top of
    // what is on the screen.
    window.addToDesktop (0);
    window.setTopLeftPosition (100, 100);
    window.setVisible (true);
    // Gives the X server time to map and place the window before its position is used.
    pumpFor (50);

    // The user area leaves out space taken by desktop bars, so the expected positions are counted
    // from it and not from the full screen.
    const auto screen =
        juce::Desktop::getInstance().getDisplays().getDisplayForRect (window.getScreenBounds())->userArea;
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::Point<float> grip (500.0f, 70.0f);
    // Builds a left-button event for the panel. The position passed in is the same grip point for
    // press and drag, so how far the window moves has to come from where the real pointer is.
    const auto event = [&] (juce::Point<float> at, bool dragged)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (source, at, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f,
                                 0.0f, 0.0f, 0.0f, &top, &top, now, grip, now, 1, dragged);
    };

    // The pointer goes to the screen's top edge, then to its bottom edge, holding the strip
    // 70 pixels below the window's top.
    const struct
    {
        // Unlimited, the window's top would be 70 above the pointer. At the top edge that is 70
        // pixels off the screen and is held at the edge; at the bottom it is bottom - 71, and is
        // held at bottom - 80 so that the whole strip shows.
        int pointerY, windowY;
    } drags[]{{screen.getY(), screen.getY()}, {screen.getBottom() - 1, screen.getBottom() - 80}};

    for (const auto& d : drags)
    {
        // Pressed again for each drag, because the window has moved since the last one and the
        // grip must be taken from its new place.
        top.mouseDown (event (grip, false));
        juce::Desktop::setMousePosition ({screen.getCentreX(), d.pointerY});
        // The X server moves the pointer in its own time, so the drag waits until the new position
        // can be read back.
        ASSERT_TRUE (pumpUntil ([&] { return juce::Desktop::getMousePosition().y == d.pointerY; }));
        top.mouseDrag (event (grip, true));
        EXPECT_EQ (window.getScreenY(), d.windowY) << "pointer at " << d.pointerY;
    }

    window.removeFromDesktop();
}

TEST (TopPanel, SettingsAndHelpOpenModalWindowsWithoutWaiting)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display";
    const QuietXErrors quietX;

    TopPanel top;
    top.setBounds (0, 0, 1000, 80);

    // The argument is a null pointer used only for its type. Searching the desktop's components by
    // type finds a dialog without the panel having to hand it out; null means that none is open.
    const auto openWindowOf = [] (auto* type)
    {
        using Window = std::remove_pointer_t<decltype (type)>;
        for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
            if (auto* w = dynamic_cast<Window*> (juce::Desktop::getInstance().getComponent (i)))
                return w;
        return (Window*)nullptr;
    };

    // The click returns at once (there is no nested loop to wait in) with the window modal.
    top.getHelpButton().triggerClick();
    // Must stop the test on failure, since the window is dereferenced right after.
    ASSERT_TRUE (pumpUntil ([&] { return openWindowOf ((AboutDlg*)nullptr) != nullptr; }));
    auto* about = openWindowOf ((AboutDlg*)nullptr);
    EXPECT_TRUE (about->isCurrentlyModal());
    EXPECT_EQ (about->getContentComponent()->getBounds().getWidth(), 300);
    // Turns null when the dialog is deleted, which is how the test sees the deletion; the plain
    // pointer must not be used after the close.
    juce::Component::SafePointer<AboutDlg> aboutWatch (about);
    about->closeButtonPressed();
    EXPECT_TRUE (pumpUntil ([&] { return aboutWatch == nullptr; })) << "closing deletes it";

    top.getSettingsButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return openWindowOf ((SetDlg*)nullptr) != nullptr; }));
    auto* settings = openWindowOf ((SetDlg*)nullptr);
    EXPECT_TRUE (settings->isCurrentlyModal());
    // Here the size is that of the whole window, while for the help window above it was that of
    // the content.
    EXPECT_EQ (settings->getBounds().getWidth(), 240);
    EXPECT_EQ (settings->getBounds().getHeight(), 120);
    juce::Component::SafePointer<SetDlg> settingsWatch (settings);
    settings->closeButtonPressed();
    EXPECT_TRUE (pumpUntil ([&] { return settingsWatch == nullptr; }));
    // Nothing may stay modal, or it would block input to whatever opens next.
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
}

TEST (AboutContent, TheLinkOpensOnlyAWebAddressAndNeverThroughAShell)
{
    const auto folder = juce::File::createTempFile ("zel-about");
    folder.createDirectory();
    const auto langFile = folder.getChildFile ("lang.xml");
    const auto setFile = folder.getChildFile ("lang-set.xml");
    // Selects Chinese, the one language that the file written below contains.
    setFile.replaceWithText ("<set><default>1</default></set>");

    const struct
    {
        const char* address;
        bool opens;
    } cases[]{{"https://example.com/a?b=c", true}, {"http://x/$(touch p)", false}, {"file:///etc/passwd", false},
              {"/usr/bin/xterm", false},           {"javascript:x", false},        {"", false}};

    for (const auto& c : cases)
    {
        // The dialog finds its texts by position: 53 empty entries put the address at index 53 and
        // the text line at index 54.
        auto entries = juce::String::repeatedString ("<t/>", 53);
        // A bare & is not valid in XML, so it is escaped in the file; the parser turns it back,
        // and the button is expected to show the address as it was written.
        langFile.replaceWithText ("<lang><chinese>" + entries + "<t>" +
                                  juce::String (c.address).replace ("&", "&amp;") + "</t><t>line</t></chinese></lang>");
        languageTables().load (langFile, setFile);

        std::vector<std::vector<std::string>> started;
        // The content starts programs through this function, so the test records the arguments and
        // nothing is really launched. Returning true reports a successful start.
        AboutContent content (
            [&] (const std::vector<std::string>& argv)
            {
                started.push_back (argv);
                return true;
            });
        EXPECT_EQ (content.getLink().getButtonText(), c.address) << "the text is shown as it is";
        EXPECT_EQ (content.getTextLine().getText(), "line");
        EXPECT_EQ (content.getLink().getBounds(), juce::Rectangle<int> (20, 80, 200, 20));

        content.getLink().triggerClick();
        pumpUntil ([&] { return !started.empty(); }, c.opens ? 20 : 0);
        if (c.opens)
        {
            ASSERT_EQ (started.size(), 1u) << c.address;
            // The address is one argument of its own, passed on unchanged, so characters such as ?
            // and & reach xdg-open as they are.
            EXPECT_EQ (started[0], (std::vector<std::string>{"xdg-open", c.address}));
        }
        else
        {
            // That nothing happens cannot be waited for, so the loop runs for a while to let the
            // click take effect before the list is checked.
            pumpFor (50);
            EXPECT_TRUE (started.empty()) << c.address;
        }
    }

    // The language tables are shared by the whole test program, so they are emptied again for the
    // tests that follow.
    languageTables().load ({}, {});
    folder.deleteRecursively();
}

// A product plug-in that did not load: its page says what is unavailable and why, in the active
// language, and says nothing once the plug-in loads.
TEST (ProductPlugInNotes, APlugInThatDidNotLoadIsShownOnItsPageWithTheReason)
{
    const auto folder = juce::File::createTempFile ("zel-program");
    const auto comps = folder.getChildFile ("comps");
    ASSERT_TRUE (comps.createDirectory());
    // This file is deliberately not created: it is the case of a missing plug-in. Only its path is
    // needed, as the note quotes it in full.
    const auto equaliser = comps.getChildFile (linuxComponentPluginFiles.equaliser).getFullPathName();
    const auto noiseReducer = comps.getChildFile (linuxComponentPluginFiles.noiseReducer);
    // The file exists but holds plain text, which gives the second reason: a file without a
    // plug-in.
    ASSERT_TRUE (noiseReducer.replaceWithText ("not a plug-in"));
    const auto setFile = folder.getChildFile ("lang-set.xml");
    ASSERT_TRUE (setFile.replaceWithText ("<set><default>1</default></set>"));
    // Uses the language file that ships with the program, so the sentences below must be changed
    // together with that file.
    languageTables().load (juce::File (ZEL_SHIPPED_LANG_FILE), setFile);

    // Loaded before the panel is created. The inner block then destroys that panel before the
    // plug-ins are loaded again further down.
    loadComponentPlugins (folder);
    {
        RightPanel panel (nullptr);
        // A cast to a reference throws if the page has another type, so a wrong page fails the
        // test here instead of giving a null pointer.
        const auto& eqNote =
            dynamic_cast<EqAllPanel&> (panel.getPage (RightPanel::equaliser)).getLocalPanel().getUnavailableNote();
        const auto& noiseNote = dynamic_cast<VolPanel&> (panel.getPage (RightPanel::volume)).getNoiseUnavailableNote();
        EXPECT_TRUE (eqNote.isVisible());
        EXPECT_TRUE (noiseNote.isVisible());
        EXPECT_EQ (eqNote.getText(), juce::String::fromUTF8 ("均衡器不可用: 找不到插件文件 (") + equaliser + ")");
        EXPECT_EQ (noiseNote.getText(),
                   juce::String::fromUTF8 ("降噪不可用: 文件中没有插件 (") + noiseReducer.getFullPathName() + ")");

        // Switching the language does not touch texts already on show; reloadTexts() fetches them
        // again. The same note then gives its reason in English without the plug-ins being loaded
        // a second time.
        ASSERT_TRUE (languageTables().setActiveLanguage (LanguageTables::english));
        panel.reloadTexts();
        EXPECT_EQ (eqNote.getText(), "The equaliser is unavailable: its plug-in file is missing (" + equaliser + ")");
        EXPECT_EQ (noiseNote.getText(), "The noise reduction is unavailable: its file holds no plug-in (" +
                                            noiseReducer.getFullPathName() + ")");
    }

    // The function takes the folder that contains comps, hence the parent of the folder with the
    // built plug-ins.
    loadComponentPlugins (juce::File (ZEL_TEST_BUILT_COMPS).getParentDirectory());
    {
        RightPanel panel (nullptr);
        EXPECT_FALSE (dynamic_cast<EqAllPanel&> (panel.getPage (RightPanel::equaliser))
                          .getLocalPanel()
                          .getUnavailableNote()
                          .isVisible());
        EXPECT_FALSE (
            dynamic_cast<VolPanel&> (panel.getPage (RightPanel::volume)).getNoiseUnavailableNote().isVisible());
    }

    // Comes after the inner block, so no page is left that could still use a plug-in.
    unloadComponentPlugins();
    languageTables().load ({}, {});
    folder.deleteRecursively();
}
