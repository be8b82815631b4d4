// The main window's content without a window: layout, pictures that are not there, and the page
// messages from the left panel through the hub to the right panel.
#include "app/window/MainComponent.h"
#include "app/supervision/AbsentDevice.h"
#include "base/LanguageTables.h"
#include "base/MessageRoutes.h"
#include "base/MyMessage.h"
#include "ui/panels/LeftPanel.h"
#include "ui/panels/RightPanel.h"
#include "ui/panels/TopPanel.h"
#include <gtest/gtest.h>

#include "tests/support/PumpUntil.h"

using namespace zel;

namespace
{
using zeltest::pumpUntil;

// Tests the pages by number from 0 up, so the result is in enum order, whatever order the pages
// were shown in. Expected lists have to be written in that order too.
std::vector<RightPanel::Page> visiblePages (RightPanel& panel)
{
    std::vector<RightPanel::Page> visible;

    for (int p = 0; p < RightPanel::numPages; ++p)
        if (panel.getPage ((RightPanel::Page)p).isVisible())
            visible.push_back ((RightPanel::Page)p);

    return visible;
}
} // namespace

TEST (MainComponent, LaysOutTheThreeAreas)
{
    MainComponent main (std::make_unique<AbsentDevice>());

    // The component takes this size on its own: nothing here calls setBounds or puts it in a
    // window.
    EXPECT_EQ (main.getBounds(), juce::Rectangle<int> (0, 0, 1000, 700));
    EXPECT_EQ (main.getTopPanel().getBounds(), juce::Rectangle<int> (0, 0, 1000, 80));
    EXPECT_EQ (main.getLeftPanel().getBounds(), juce::Rectangle<int> (0, 80, 150, 620));
    // The areas fill the content exactly: 150 + 850 = 1000 across and 80 + 620 = 700 down. Bounds
    // are relative to the parent, so the page inside this panel starts at (0, 0).
    EXPECT_EQ (main.getRightPanel().getBounds(), juce::Rectangle<int> (150, 80, 850, 620));
    EXPECT_EQ (main.getRightPanel().getPage (RightPanel::volume).getBounds(), juce::Rectangle<int> (0, 0, 850, 620));
    // Relative to the left panel: 15 + 120 + 15 fills its width of 150, and 460 + 150 = 610 ends
    // 10 above its bottom edge.
    EXPECT_EQ (main.getLeftPanel().getButton (LeftPanel::microphone).getBounds(),
               juce::Rectangle<int> (15, 460, 120, 150));
}

TEST (MainComponent, DrawsWithoutAnyPictureFiles)
{
    // The test program's folder has no "imgs": every picture is missing. The texts are there.
    const auto setFile = juce::File::createTempFile ("lang-set.xml");
    setFile.replaceWithText ("<set><default>2</default></set>");
    // The texts are loaded before the component is made, and the temporary file is deleted
    // straight after, so load must be done with it when it returns.
    languageTables().load (juce::File (ZEL_SHIPPED_LANG_FILE), setFile);
    setFile.deleteFile();

    MainComponent main (std::make_unique<AbsentDevice>());
    const auto snapshot = main.createComponentSnapshot (main.getLocalBounds());

    EXPECT_EQ (snapshot.getPixelAt (500, 400), juce::Colour (0xff26282b)) << "the background colour shows";

    // Each left label shows, white, over the invisible button.
    for (int label = 0; label < 4; ++label)
    {
        // Label 0 is sought in rows 205 to 224 and label 3 in rows 655 to 674. The background's
        // brightness is about 0.17, far below the 0.8 that counts as white.
        int white = 0;
        for (int y = 205 + 150 * label; y < 225 + 150 * label; ++y)
            for (int x = 0; x < 150; ++x)
                white += snapshot.getPixelAt (x, y).getBrightness() > 0.8f ? 1 : 0;
        EXPECT_GT (white, 20) << "label " << label;
    }
    // The tables are shared by the whole test program and outlive this test, so they are loaded
    // again without files.
    languageTables().load ({}, {});
    EXPECT_TRUE (main.getSupervisor().isWaiting()) << "and it waits for the device";
    EXPECT_FALSE (main.getTopPanel().isConnected());
}

TEST (MainComponent, LeftButtonsSwitchTheFeaturePagesThroughTheHub)
{
    MainComponent main (std::make_unique<AbsentDevice>());
    auto& right = main.getRightPanel();
    using P = RightPanel::Page;
    EXPECT_EQ (visiblePages (right), std::vector<P>{P::volume});

    // The equaliser comes twice: clicking the button that is already selected must leave both page
    // and selection as they are.
    const struct
    {
        LeftPanel::Page button;
        P page;
    } clicks[]{{LeftPanel::equaliser, P::equaliser},
               {LeftPanel::equaliser, P::equaliser},
               {LeftPanel::microphone, P::microphone},
               {LeftPanel::surround, P::surround},
               {LeftPanel::volume, P::volume}};

    for (const auto& c : clicks)
    {
        // triggerClick only posts the click, so the page can change no sooner than the message
        // loop runs in pumpUntil.
        main.getLeftPanel().getButton (c.button).triggerClick();

        EXPECT_TRUE (pumpUntil ([&] { return visiblePages (right) == std::vector<P>{c.page}; })) << c.page;
        EXPECT_EQ (main.getLeftPanel().getSelectedPage(), c.button);
    }

    // The two groups switch independently: the effects page shows on top of the volume page.
    main.postMessage (new MyMessage (MessageCodes::showEffects));
    // Volume is still showing from the last click of the loop.
    EXPECT_TRUE (pumpUntil ([&] { return visiblePages (right) == std::vector<P>{P::effects, P::volume}; }));
}
