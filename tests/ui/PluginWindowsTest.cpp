// The effect graph's plug-in windows of every kind, opened as the graph opens them for real
// processors: a built-in noise reducer, our equaliser VST3 and the LV2 example amplifier. Each
// kind's window is saved as build/screenshots/pluginwindow-<kind>.png, grabbed from the X
// screen so that a plug-in's own embedded editor shows too.
#include "app/window/MainLook.h"
#include "engine/graph/PluginGraph.h"
#include "engine/internal/InternalPluginFormat.h"
#include "engine/plugins/ComponentPluginFiles.h"
#include "ui/grapheditor/windows/IOConfigurationWindow.h"
#include "ui/grapheditor/windows/PluginDebugWindow.h"
#include "ui/grapheditor/windows/PluginWindow.h"
#include "ui/grapheditor/windows/PluginWindowFactoryForEditor.h"
#include "ui/grapheditor/windows/ProgramAudioProcessorEditor.h"

#include "tests/support/PumpUntil.h"
#include "tests/support/QuietXErrors.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <set>
#include <thread>

using namespace zel;
using NodeID = juce::AudioProcessorGraph::NodeID;

namespace
{
// LV2 identifies a plug-in by a URI and not by its file, so this is what the format is asked for
// once the bundle has been found.
constexpr const char* amplifierUri = "http://lv2plug.in/plugins/eg-amp";

/** What the X server shows in that area of the screen. */
juce::Image grabScreen (juce::Rectangle<int> area)
{
    // A size of zero is an error for XGetImage, so an empty area becomes one pixel. The image
    // starts cleared and is returned that way if the grab fails, which the colour count in the
    // test then reports as a blank window.
    juce::Image image (juce::Image::RGB, juce::jmax (1, area.getWidth()), juce::jmax (1, area.getHeight()), true);
    // Opens a connection of its own, apart from JUCE's, and closes it before returning.
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return image;

    // Reads from the root window, so the result is what is really on the screen, other processes'
    // and embedded windows included. An area that reaches outside the root window makes the call
    // fail and return null.
    if (auto* shot = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(),
                                (unsigned)image.getWidth(), (unsigned)image.getHeight(), AllPlanes, ZPixmap))
    {
        // The pixel value is taken as 0xRRGGBB, as on a 24-bit true colour screen. X leaves the
        // top byte undefined or zero, so the alpha is set to opaque here.
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                image.setPixelAt (x, y, juce::Colour ((juce::uint32) (0xff000000 | XGetPixel (shot, x, y))));
        // Frees the pixel data along with the structure.
        XDestroyImage (shot);
    }
    XCloseDisplay (display);
    return image;
}

// Looks at one pixel in two each way, a quarter of the image: for 400 by 25 that is 200 by 13
// points. It is meant for telling a painted window from a blank one and may miss a colour used
// only on odd rows or columns.
int distinctColours (const juce::Image& image)
{
    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
            colours.insert (image.getPixelAt (x, y).getARGB());
    return (int)colours.size();
}

void saveScreenshot (const juce::Image& image, const juce::String& name)
{
    const juce::File folder (ZEL_SCREENSHOT_DIR);
    folder.createDirectory();
    const auto file = folder.getChildFile ("pluginwindow-" + name + ".png");
    // The output stream appends to an existing file, so the picture from the last run has to go
    // first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

// The graph keeps one property for each window kind, named by a prefix and the kind's name, such
// as uiLastX_ and Normal. A property that was never set comes back as a void value, which is
// different from one set to false.
juce::var property (const juce::AudioProcessorGraph::Node& node, const char* prefix, PluginWindowKind kind)
{
    return node.properties[juce::Identifier (juce::String (prefix) + pluginWindowKindName (kind))];
}

/** The plug-in folder ("vst") holds our equaliser VST3 and the LV2 amplifier; the known list has
    what a scan of it finds. */
class PluginWindows : public ::testing::Test
{
protected:
    // The steps depend on each other: the look comes before anything is drawn, and the formats,
    // the known list and the folder before the document, which is given them when it is made.
    void SetUp() override
    {
        // The program's look, whose typeface has the built-in editors' Chinese texts.
        look.applyStartupColours();
        MainLook::useChineseCapableTypeface (look);
        juce::LookAndFeel::setDefaultLookAndFeel (&look);

        // The format manager takes ownership of the formats added to it.
        formats.addFormat (new juce::VST3PluginFormat());
        formats.addFormat (new juce::LV2PluginFormat());
        formats.addFormat (new InternalPluginFormat());
        root = juce::File::createTempFile ("zel-plugin-windows");
        ASSERT_TRUE (root.createDirectory());
        vst = root.getChildFile ("vst");
        ASSERT_TRUE (vst.createDirectory());

        // The amplifier first: the LV2 scan of the folder then meets no other bundle.
        juce::OwnedArray<juce::PluginDescription> found;
        const juce::File installed ("/usr/lib/lv2/eg-amp.lv2");
        // The amplifier is optional. Where it is not installed, amplifier stays empty and the
        // tests use the equaliser in its place.
        if (installed.isDirectory() && installed.copyDirectoryTo (vst.getChildFile ("eg-amp.lv2")))
        {
            juce::LV2PluginFormat lv2;
            // Makes the bundle known first, because the next call gets only the URI, which does
            // not say where the plug-in lies.
            lv2.searchPathsForPlugins (juce::FileSearchPath (vst.getFullPathName()), false, false);
            lv2.findAllTypesForFile (found, amplifierUri);
            if (!found.isEmpty())
            {
                // A copy, because the array that owns the description is cleared before the
                // equaliser is looked up.
                amplifier = *found.getFirst();
                known.addType (*amplifier);
            }
        }

        // A VST3 here is a bundle, that is a folder, so it is checked and copied as a directory.
        const auto built =
            juce::File (ZEL_BIN_DIR).getChildFile ("comps").getChildFile (componentPluginFiles.equaliser);
        ASSERT_TRUE (built.isDirectory()) << built.getFullPathName();
        const auto eqBundle = vst.getChildFile (built.getFileName());
        ASSERT_TRUE (built.copyDirectoryTo (eqBundle));
        juce::VST3PluginFormat vst3;
        // Without this the first entry would still be the amplifier, and equaliser would be set to
        // it.
        found.clear();
        vst3.findAllTypesForFile (found, eqBundle.getFullPathName());
        ASSERT_FALSE (found.isEmpty());
        equaliser = *found.getFirst();
        known.addType (equaliser);

        // Picks the noise reducer by its place in the built-in format's list. If that order
        // changes, the tests get another plug-in, so this index has to change with it.
        denoiser = InternalPluginFormat().getAllTypes()[2];
        graph = makeDocument (windows);
    }

    void TearDown() override
    {
        // The windows go first, while the graph and processors they show still exist. Left to the
        // members' own destruction the graph would go first, since it is declared last.
        windows.reset();
        graph.reset();
        // Lets messages posted during the closing be delivered before the look is taken away.
        zeltest::pumpFor (20);
        // The default look points at a member of this fixture and must not outlive it.
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        root.deleteRecursively();
    }

    // The document keeps only a plain pointer to the factory, so the factory is handed back
    // through the parameter and the caller has to keep it alive while the document can open
    // windows.
    std::unique_ptr<PluginGraph> makeDocument (std::unique_ptr<PluginWindowFactoryForEditor>& factory)
    {
        auto document = std::make_unique<PluginGraph> (formats, known, vst);
        factory = std::make_unique<PluginWindowFactoryForEditor> (*document);
        document->setWindowFactory (factory.get());
        zeltest::pumpFor (20); // the new document settles
        return document;
    }

    /** The node of the plug-in, added as the editor adds it. */
    juce::AudioProcessorGraph::Node* add (const juce::PluginDescription& description)
    {
        // addPlugin() finishes later, on the message loop, so the new node is recognised by the
        // count going up by one.
        const auto before = graph->graph().getNumNodes();
        graph->addPlugin (description, {0.5, 0.5});
        // Returns null if the node does not appear in time; the callers assert on that before they
        // use it.
        if (!zeltest::pumpUntil ([&] { return graph->graph().getNumNodes() == before + 1; }))
            return nullptr;
        // A new node is appended, so the last one is it. The pointer is not a counted reference
        // and is good only while the graph holds the node.
        return graph->graph().getNodes().getLast().get();
    }

    // Opens the window on the first call and returns the one already open after that. The cast
    // gives null if the factory made nothing or a window of another type.
    PluginWindow* open (juce::AudioProcessorGraph::Node* node, PluginWindowKind kind)
    {
        return dynamic_cast<PluginWindow*> (graph->getOrCreateWindowFor (node, kind));
    }

    // Declared first and so destroyed last, after the windows and editors that may draw with it.
    MainLook look;
    juce::AudioPluginFormatManager formats;
    // The list and the formats above are passed to the documents, so they are declared before the
    // graph in order to outlive it.
    juce::KnownPluginList known;
    juce::File root, vst;
    juce::PluginDescription equaliser, denoiser;
    std::optional<juce::PluginDescription> amplifier;
    std::unique_ptr<PluginWindowFactoryForEditor> windows;
    std::unique_ptr<PluginGraph> graph;
    const QuietXErrors quietX;
};

// A plain function template, so that is<SomeType> can go straight into the table of cases as its
// check. A null component gives false.
template <typename T> bool is (juce::Component* c)
{
    return dynamic_cast<T*> (c) != nullptr;
}

//==============================================================================
TEST_F (PluginWindows, EveryKindShowsItsContentForARealProcessorAndClosingClearsItsFlag)
{
    // The plug-ins are pointers to the fixture's descriptions, which outlive the table.
    struct Case
    {
        const char* screenshot; // empty: none
        PluginWindowKind kind;
        const juce::PluginDescription* plugin;
        std::function<bool (juce::Component*)> rightContent;
        juce::Rectangle<int> exactSize; // empty: any non-empty size
    };

    // JUCE's generic editor is itself an AudioProcessorEditor, so it must be ruled out to show
    // that the plug-in's own editor was used.
    const auto ownEditor = [] (juce::Component* c)
    { return is<juce::AudioProcessorEditor> (c) && !is<juce::GenericAudioProcessorEditor> (c); };

    std::vector<Case> cases{
        {"normal", PluginWindowKind::normal, &denoiser, ownEditor, {}},
        {"normal-vst3", PluginWindowKind::normal, &equaliser, ownEditor, {}},
        {"generic", PluginWindowKind::generic, &equaliser, is<juce::GenericAudioProcessorEditor>, {}},
        {"programs", PluginWindowKind::programs, &denoiser, is<ProgramAudioProcessorEditor>, {0, 0, 400, 25}},
        {"io", PluginWindowKind::io, &denoiser, is<IOConfigurationWindow>, {0, 0, 400, 360}},
    };
    // The amplifier has no editor of its own, so it covers the case where a normal window falls
    // back to the generic one. Without it that case is left out, and the debug window is tested on
    // the equaliser.
    if (amplifier)
    {
        cases.push_back ({"normal-without-editor",
                          PluginWindowKind::normal,
                          &*amplifier,
                          is<juce::GenericAudioProcessorEditor>,
                          {}});
        cases.push_back ({"debug", PluginWindowKind::debug, &*amplifier, is<PluginDebugWindow>, {0, 0, 500, 200}});
    }
    else
    {
        cases.push_back ({"debug", PluginWindowKind::debug, &equaliser, is<PluginDebugWindow>, {0, 0, 500, 200}});
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.screenshot);
        // A fresh node for each case, so no flag or position from an earlier window can affect it.
        auto* node = add (*c.plugin);
        ASSERT_NE (node, nullptr);

        auto* window = open (node, c.kind);
        ASSERT_NE (window, nullptr);
        EXPECT_EQ (graph->getOrCreateWindowFor (node, c.kind), window) << "one window per node and kind";
        EXPECT_EQ (graph->getNumOpenWindows(), 1);
        EXPECT_EQ (window->getName(), node->getProcessor()->getName());
        EXPECT_TRUE (window->isOnDesktop() && window->isVisible());
        // The flag is on the node itself and is saved with it, which is how a loaded graph knows
        // what to reopen.
        EXPECT_TRUE ((bool)property (*node, "uiopen_", c.kind));

        auto* content = window->getContentComponent();
        ASSERT_NE (content, nullptr);
        EXPECT_TRUE (c.rightContent (content)) << typeid (*content).name();
        EXPECT_FALSE (content->getLocalBounds().isEmpty());
        // A generic editor can be very tall, as it has a row for each parameter, so its height is
        // held to 400. For the other kinds 2000 is just a sanity limit.
        EXPECT_LE (content->getHeight(), c.kind == PluginWindowKind::generic ? 400 : 2000);
        if (!c.exactSize.isEmpty())
        {
            EXPECT_EQ (content->getLocalBounds(), c.exactSize);
        }
        EXPECT_EQ (window->getLocalBounds(), content->getBounds()) << "the window takes its content's size";

        // The debug window would be almost empty at first. One gesture with one change adds three
        // entries to the opening line, which makes the four waited for and gives the screenshot
        // something to show.
        if (c.kind == PluginWindowKind::debug)
        {
            auto* p = node->getProcessor()->getParameters()[0];
            p->beginChangeGesture();
            p->setValueNotifyingHost (0.5f);
            p->endChangeGesture();
            ASSERT_TRUE (
                zeltest::pumpUntil ([&] { return dynamic_cast<PluginDebugWindow*> (content)->getLog().size() == 4; }));
        }

        zeltest::pumpFor (400); // mapped and painted, the plug-in's own window included
        // Taken before the close, which deletes the window and its content; neither pointer may be
        // used after that.
        const auto shot = grabScreen (content->getScreenBounds());
        saveScreenshot (shot, c.screenshot);
        // A window that was never painted has one colour or hardly more, while drawn text and
        // controls bring many shades.
        EXPECT_GT (distinctColours (shot), 3) << "blank window";

        window->closeButtonPressed();
        EXPECT_EQ (graph->getNumOpenWindows(), 0);
        EXPECT_FALSE ((bool)property (*node, "uiopen_", c.kind));
        // The property stays and holds false. Had it been removed, it would read as void, and
        // isBool() would fail.
        EXPECT_TRUE (property (*node, "uiopen_", c.kind).isBool()) << "closed, not forgotten";

        graph->graph().removeNode (node->nodeID);
        zeltest::pumpFor (20);
    }
}

TEST_F (PluginWindows, AWindowReopensWhereTheUserLeftItAndAnUnknownPlaceIsPulledOnScreen)
{
    auto* node = add (denoiser);
    ASSERT_NE (node, nullptr);

    auto* window = open (node, PluginWindowKind::normal);
    ASSERT_NE (window, nullptr);
    // Moving the window stores its position in the node at once; it does not have to be closed
    // first.
    window->setTopLeftPosition (123, 77);
    EXPECT_EQ ((int)property (*node, "uiLastX_", PluginWindowKind::normal), 123);
    EXPECT_EQ ((int)property (*node, "uiLastY_", PluginWindowKind::normal), 77);
    window->closeButtonPressed();

    window = open (node, PluginWindowKind::normal);
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getPosition(), juce::Point<int> (123, 77));
    window->closeButtonPressed();

    // A position from a larger screen is pulled back onto this one.
    node->properties.set ("uiLastX_Normal", 100000);
    node->properties.set ("uiLastY_Normal", -5000);
    window = open (node, PluginWindowKind::normal);
    ASSERT_NE (window, nullptr);
    // The area of all displays together without their desktop bars. The window must fit in it
    // completely, not only with its corner.
    const auto screen = juce::Desktop::getInstance().getDisplays().getTotalBounds (true);
    EXPECT_TRUE (screen.contains (window->getBounds())) << window->getBounds().toString();
}

TEST_F (PluginWindows, AGraphSavedWithAWindowOpenReopensItAndAClosedOneStaysClosed)
{
    auto* node = add (equaliser);
    ASSERT_NE (node, nullptr);
    // The window stays open during the save, so its flag is written to the file as set.
    ASSERT_NE (open (node, PluginWindowKind::generic), nullptr);
    const auto file = root.getChildFile ("open.efx");
    ASSERT_TRUE (graph->saveDocument (file).wasOk());

    std::unique_ptr<PluginWindowFactoryForEditor> readerWindows;
    auto reader = makeDocument (readerWindows);
    ASSERT_TRUE (reader->loadDocument (file).wasOk());
    // Nobody asked for a window in this document, so the one counted here was opened by the
    // loading itself.
    ASSERT_EQ (reader->getNumOpenWindows(), 1);
    // Node ids are kept in the file, so the id from the first document finds the same plug-in
    // here.
    auto* loaded = reader->graph().getNodeForId (node->nodeID);
    ASSERT_NE (loaded, nullptr);
    // Returns the window that the loading opened; closing it below has to act on that one and not
    // on a new one.
    auto* reopened = dynamic_cast<PluginWindow*> (reader->getOrCreateWindowFor (loaded, PluginWindowKind::generic));
    ASSERT_NE (reopened, nullptr);
    EXPECT_TRUE (is<juce::GenericAudioProcessorEditor> (reopened->getContentComponent()));

    reopened->closeButtonPressed();
    ASSERT_TRUE (reader->saveDocument (file).wasOk());
    std::unique_ptr<PluginWindowFactoryForEditor> laterWindows;
    auto later = makeDocument (laterWindows);
    ASSERT_TRUE (later->loadDocument (file).wasOk());
    // One plug-in was added, so two of the three nodes are the document's own. The count shows
    // that the plug-in was loaded, and that its window is missing only because it had been closed.
    EXPECT_EQ (later->graph().getNumNodes(), 3);
    EXPECT_EQ (later->getNumOpenWindows(), 0);

    // Windows go with the factory that made them, before the document does.
    readerWindows.reset();
    EXPECT_EQ (reader->getNumOpenWindows(), 0);
}

TEST_F (PluginWindows, AnIoWindowOfANodeThatLeftTheGraphClosesWithoutTouchingTheGraph)
{
    auto* node = add (denoiser);
    ASSERT_NE (node, nullptr);
    ASSERT_NE (open (node, PluginWindowKind::io), nullptr);
    // Owned by the node, so it may be used only until the node is removed below.
    auto* processor = node->getProcessor();
    EXPECT_TRUE (processor->isSuspended()) << "its layout may change while the window is open";

    // Another graph is loaded (here: the node removed); the graph's change callback deletes
    // the window while the node reference still keeps its processor.
    graph->graph().removeNode (node->nodeID);
    ASSERT_TRUE (zeltest::pumpUntil ([&] { return graph->getNumOpenWindows() == 0; }));

    // Closing a remaining node's window builds the graph anew with the node's new layout, beside
    // the one that plays (the audio thread never waits on a preparation); the new node plays.
    auto* other = add (denoiser);
    ASSERT_NE (other, nullptr);
    // Copied now, because the graph that other belongs to is replaced when the window closes.
    const auto id = other->nodeID;
    auto* window = open (other, PluginWindowKind::io);
    ASSERT_NE (window, nullptr);
    EXPECT_TRUE (other->getProcessor()->isSuspended());
    // Kept only for comparing addresses and not to be dereferenced later. The new graph is built
    // while this one still exists, so the two addresses cannot be the same.
    auto* before = &graph->graph();
    window->closeButtonPressed();
    // Both parts are needed: another graph must be in place, and the loading must have ended.
    ASSERT_TRUE (zeltest::pumpUntil ([&] { return &graph->graph() != before && !graph->isLoading(); }));
    // Looked up again by id, since the pointer other belongs to the graph that was replaced.
    auto* rebuilt = graph->graph().getNodeForId (id);
    ASSERT_NE (rebuilt, nullptr);
    EXPECT_FALSE (rebuilt->getProcessor()->isSuspended());
}

TEST_F (PluginWindows, IoMinusWithOneBusLeftChangesNothing)
{
    auto* node = add (denoiser);
    ASSERT_NE (node, nullptr);
    auto* window = open (node, PluginWindowKind::io);
    ASSERT_NE (window, nullptr);
    auto* io = dynamic_cast<IOConfigurationWindow*> (window->getContentComponent());
    ASSERT_NE (io, nullptr);
    auto& processor = *node->getProcessor();
    // A copy of the layout, so the later comparison is with the state before minus was pressed.
    const auto layoutBefore = processor.getBusesLayout();
    EXPECT_EQ (io->getLayoutWhenOpened(), layoutBefore);

    for (const bool isInput : {true, false})
    {
        SCOPED_TRACE (isInput ? "inputs" : "outputs");
        auto* config = io->getConfig (isInput);
        ASSERT_NE (config, nullptr);
        // The test is about the last bus, so it first makes sure that the noise reducer has just
        // one in each direction.
        ASSERT_EQ (processor.getBusCount (isInput), 1);

        // What the minus column calls. With one bus left it must do nothing at all, neither to the
        // processor nor to the controls checked below.
        config->removeColumn();
        EXPECT_EQ (processor.getBusCount (isInput), 1);

        auto* bus = processor.getBus (isInput, 0);
        EXPECT_GT (config->getLayouts().getNumItems(), 0);
        // The layout list uses the channel count as its item id, so a stereo bus would have item 2
        // selected.
        EXPECT_EQ (config->getLayouts().getSelectedId(), bus->getLastEnabledLayout().size());
        EXPECT_TRUE (config->getEnabledToggle().getToggleState());

        EXPECT_EQ (processor.getBusesLayout(), layoutBefore);
    }
}

/** Stereo in and out; reports that its output may be switched off until it is told to refuse,
    as a plug-in that fails a layout at the moment it is applied. */
class FickleProcessor final : public juce::AudioProcessor
{
public:
    FickleProcessor()
        : juce::AudioProcessor (BusesProperties()
                                    .withInput ("In", juce::AudioChannelSet::stereo())
                                    .withOutput ("Out", juce::AudioChannelSet::stereo()))
    {
    }
    // JUCE asks this before it applies a layout. With refuse off, the output may be stereo or
    // disabled; with it on, only stereo is left. Only the main buses are looked at, so input buses
    // that a test adds do not matter.
    bool isBusesLayoutSupported (const BusesLayout& layout) const override
    {
        return layout.getMainInputChannelSet() == juce::AudioChannelSet::stereo() &&
               (layout.getMainOutputChannelSet() == juce::AudioChannelSet::stereo() ||
                (!refuse && layout.getMainOutputChannelSet().isDisabled()));
    }
    // Inputs may be added and outputs may not, which lets one processor serve for both answers.
    bool canAddBus (bool isInput) const override { return isInput; }
    bool canRemoveBus (bool isInput) const override { return isInput; }
    const juce::String getName() const override { return "Fickle"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    // getActiveEditor() is not null while an editor still exists, so this records the order in
    // which the two were destroyed. The int it writes to belongs to the test and must outlive the
    // processor.
    ~FickleProcessor() override
    {
        if (editorAliveWhenDestroyed != nullptr)
            *editorAliveWhenDestroyed = getActiveEditor() != nullptr;
    }
    juce::AudioProcessorEditor* createEditor() override { return new juce::GenericAudioProcessorEditor (*this); }
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    // Tests set this only after the window has opened, so the controls were built while switching
    // the output off was still allowed.
    bool refuse = false;
    int* editorAliveWhenDestroyed = nullptr; // 1: its editor outlived it
};

TEST_F (PluginWindows, PlusAddsABusMinusRemovesTheLastAndTheSelectionFollows)
{
    auto processor = std::make_unique<FickleProcessor>();
    // The graph takes over the processor with addNode(), so this plain pointer is kept for asking
    // it directly. It is good as long as the node lives.
    auto* fickle = processor.get();
    // Added straight to the graph, as this processor exists only in the test and is in no list of
    // known plug-ins.
    auto node = graph->graph().addNode (std::move (processor));
    ASSERT_NE (node, nullptr);
    auto* window = open (node.get(), PluginWindowKind::io);
    ASSERT_NE (window, nullptr);
    auto* io = dynamic_cast<IOConfigurationWindow*> (window->getContentComponent());
    ASSERT_NE (io, nullptr);
    auto& inputs = *io->getConfig (true);
    // Gives the node a connection to lose, so that the empty list checked after the layout change
    // means something.
    ASSERT_TRUE (graph->graph().addConnection ({{node->nodeID, 0}, {NodeID (2), 0}}));

    inputs.addColumn();
    EXPECT_EQ (fickle->getBusCount (true), 2);
    EXPECT_EQ (inputs.getBusBoxes().getHeader().getNumColumns (true), 4) << "two buses, + and -";
    EXPECT_TRUE (graph->graph().getConnections().empty()) << "connections go with a layout change";

    // Columns are numbered from 1 and buses from 0, so column 2 selects bus 1.
    inputs.columnSelected (2);
    EXPECT_EQ (inputs.getSelectedBus(), 1);
    inputs.columnSelected (9);
    EXPECT_EQ (inputs.getSelectedBus(), 1) << "no such bus";

    // Bus 1 was selected and is the one removed, so the selection has to move back to bus 0
    // instead of pointing past the end.
    inputs.removeColumn();
    EXPECT_EQ (fickle->getBusCount (true), 1);
    EXPECT_EQ (inputs.getSelectedBus(), 0);
    // One bus with the + and - columns makes three.
    EXPECT_EQ (inputs.getBusBoxes().getHeader().getNumColumns (true), 3);
    inputs.removeColumn();
    EXPECT_EQ (fickle->getBusCount (true), 1) << "the last bus stays";

    // The processor answers false to canAddBus() for outputs, and the plus column has to respect
    // that.
    io->getConfig (false)->addColumn();
    EXPECT_EQ (fickle->getBusCount (false), 1) << "outputs cannot grow";
}

TEST_F (PluginWindows, AWindowOfANodeThatLeftTheGraphDeletesTheEditorBeforeTheProcessor)
{
    // The destructor writes 0 or 1, so -1 would mean that it never ran and the processor was still
    // alive.
    int editorAlive = -1;
    auto processor = std::make_unique<FickleProcessor>();
    processor->editorAliveWhenDestroyed = &editorAlive;
    auto node = graph->graph().addNode (std::move (processor));
    ASSERT_NE (node, nullptr);
    ASSERT_NE (open (node.get(), PluginWindowKind::normal), nullptr);
    // Taken before the reference is dropped, because the removal below needs it.
    const auto id = node->nodeID;
    // Without this the test's own reference would keep the processor alive, and the window would
    // not be holding the last one.
    node = nullptr;

    // As when another graph is loaded: the graph's change callback deletes the window, whose
    // node reference is the processor's last.
    graph->graph().removeNode (id);
    ASSERT_TRUE (zeltest::pumpUntil ([&] { return graph->getNumOpenWindows() == 0; }));
    // 0 means that the processor was destroyed and had no editor left at that moment.
    EXPECT_EQ (editorAlive, 0);
}

TEST_F (PluginWindows, ALayoutChangeTheProcessorRefusesLeavesLayoutAndToggleAsTheyWere)
{
    auto processor = std::make_unique<FickleProcessor>();
    auto* fickle = processor.get();
    auto node = graph->graph().addNode (std::move (processor));
    ASSERT_NE (node, nullptr);
    auto* window = open (node.get(), PluginWindowKind::io);
    ASSERT_NE (window, nullptr);
    auto* io = dynamic_cast<IOConfigurationWindow*> (window->getContentComponent());
    ASSERT_NE (io, nullptr);
    auto& toggle = io->getConfig (false)->getEnabledToggle();
    // The toggle can be used because the processor still accepts a disabled output here, and it is
    // on because the output starts enabled. Both must hold, or the click below would prove
    // nothing.
    ASSERT_TRUE (toggle.isEnabled());
    ASSERT_TRUE (toggle.getToggleState());

    fickle->refuse = true;
    // The notification is synchronous, so the change has been tried and answered when this line
    // returns, and no pumping is needed.
    toggle.setToggleState (false, juce::sendNotificationSync);
    EXPECT_TRUE (toggle.getToggleState()) << "the toggle shows the layout the processor kept";
    // Both output channels of the stereo bus are still there.
    EXPECT_EQ (fickle->getMainBusNumOutputChannels(), 2);

    // Accepted, the node's connections go (its channels changed) and the toggle follows.
    ASSERT_TRUE (graph->graph().addConnection ({{node->nodeID, 0}, {NodeID (2), 0}}));
    fickle->refuse = false;
    toggle.setToggleState (false, juce::sendNotificationSync);
    EXPECT_FALSE (toggle.getToggleState());
    // A disabled bus has no channels.
    EXPECT_EQ (fickle->getMainBusNumOutputChannels(), 0);
    EXPECT_TRUE (graph->graph().getConnections().empty());
    toggle.setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (fickle->getMainBusNumOutputChannels(), 2) << "the last enabled layout comes back";
}

//==============================================================================
/** A processor with any number of programs, for the program list's bounds. */
class ProgramsProcessor final : public juce::AudioProcessor
{
public:
    explicit ProgramsProcessor (int count) : numPrograms (count) {}
    const juce::String getName() const override { return "Programs"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    // Reports whatever count the test asked for, zero included.
    int getNumPrograms() override { return numPrograms; }
    int getCurrentProgram() override { return current; }
    // Stores any index without a check, so an index that the editor should have held back would
    // show up in current.
    void setCurrentProgram (int index) override { current = index; }
    // Program 1 has an empty name, for which the list has to show a text of its own.
    const juce::String getProgramName (int index) override { return index == 1 ? "" : "P" + juce::String (index); }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    const int numPrograms;
    int current = 0;
};

TEST (ProgramList, SizeFollowsTheProgramsWithinBoundsAndAHugeListIsCut)
{
    struct Case
    {
        int programs;
        // A row is 25 pixels high and the total is kept between 25 and 400: 3 programs give 75, 30
        // would give 750 and are cut to 400, and 0 still give 25.
        int height;
        // Up to the limit there is one row for each program. 100000 programs give 1000 names and
        // one last row for the rest, 1001 in all.
        int rows;
    };
    for (const auto& c : {Case{0, 25, 0}, Case{1, 25, 1}, Case{3, 75, 3}, Case{30, 400, 30}, Case{100000, 400, 1001}})
    {
        SCOPED_TRACE (c.programs);
        ProgramsProcessor processor (c.programs);
        ProgramAudioProcessorEditor editor (processor);
        EXPECT_EQ (editor.getLocalBounds(), juce::Rectangle<int> (0, 0, 400, c.height));
        const auto names = editor.getRowNames();
        EXPECT_EQ (names.size(), c.rows);
        // From two programs on there is a row 1, and that is the program whose name is empty.
        if (c.programs >= 2)
        {
            EXPECT_EQ (names[1], "Unnamed");
        }
        if (c.programs > ProgramAudioProcessorEditor::maxRows)
        {
            // 100000 programs less the 1000 listed leave 99000.
            EXPECT_TRUE (names[names.size() - 1].endsWith ("99000 more")) << names[names.size() - 1];
        }
    }

    ProgramsProcessor processor (30);
    ProgramAudioProcessorEditor editor (processor);
    editor.selectProgram (7);
    EXPECT_EQ (processor.current, 7);
    // The programs are 0 to 29, so 30 is the first index outside. The processor would have stored
    // it, so the 7 that remains shows that the editor did not pass it on.
    editor.selectProgram (30);
    EXPECT_EQ (processor.current, 7) << "no such program";
}

//==============================================================================
class DebugLog : public PluginWindows
{
protected:
    // Gives null for a processor without parameters, so the tests can stop with an assertion.
    juce::AudioProcessorParameter* parameter (juce::AudioProcessor& p)
    {
        return p.getParameters().isEmpty() ? nullptr : p.getParameters()[0];
    }
};

TEST_F (DebugLog, KeepsTheNewestEntriesAfterEveryUpdate)
{
    auto* node = add (amplifier ? *amplifier : equaliser);
    ASSERT_NE (node, nullptr);
    auto& processor = *node->getProcessor();
    auto* p = parameter (processor);
    ASSERT_NE (p, nullptr);

    struct Case
    {
        // The number of changes before the first and the second update, and the number of entries
        // expected afterwards.
        int first, second, expected;
    };
    // The opening line counts too. 399 changes make 400 entries, which still fit; one more makes
    // 401, and the log is cut to the newest 300. After 400 changes the cut has already happened in
    // the first update, so 5 more give 305.
    for (const auto& c : {Case{3, 0, 4}, Case{399, 0, 400}, Case{399, 1, 300}, Case{400, 0, 300}, Case{400, 5, 305}})
    {
        SCOPED_TRACE (juce::String (c.first) + " then " + juce::String (c.second));
        // A new log for each case, so its count starts from the opening line alone. The one from
        // the case before has been destroyed by then and no longer listens.
        PluginDebugWindow log (processor);
        EXPECT_EQ (log.getLog()[0], "Parameter debug log started");
        // Neighbouring values differ, so each call is a real change. The second batch alternates
        // between 0.25 and 0.75 for the same reason.
        for (int i = 0; i < c.first; ++i)
            p->setValueNotifyingHost ((float)(i % 100) / 100.0f);
        // Takes the queued changes into the log at once, without the message loop. That keeps the
        // two batches apart as two updates, with the cut applied after each.
        log.flushPending();
        for (int i = 0; i < c.second; ++i)
            p->setValueNotifyingHost (0.25f + (float)(i % 2) * 0.5f);
        log.flushPending();
        EXPECT_EQ (log.getLog().size(), c.expected);
        EXPECT_EQ (log.getNumPending(), 0);
    }

    // This log is not flushed by hand; it has to fill by itself while the message loop runs.
    PluginDebugWindow log (processor);
    p->beginChangeGesture();
    p->setValueNotifyingHost (0.25f);
    p->endChangeGesture();
    ASSERT_TRUE (zeltest::pumpUntil ([&] { return log.getLog().size() == 4; }));
    const auto name = p->getName (30);
    const auto index = juce::String (p->getParameterIndex());
    EXPECT_EQ (log.getLog()[1], "gesture \"" + name + "\" [" + index + "]: start");
    // The value appears twice: as the processor's own text for it, and in brackets as the plain
    // number with four decimals.
    EXPECT_EQ (log.getLog()[2],
               "parameter change \"" + name + "\" [" + index + "]: \"" + p->getText (0.25f, 1024) + "\" (0.2500)");
    EXPECT_EQ (log.getLog()[3], "gesture \"" + name + "\" [" + index + "]: end");
}

TEST_F (DebugLog, ChangesFromAnotherThreadWhileTheMessageThreadIsBusyStayBounded)
{
    auto* node = add (amplifier ? *amplifier : equaliser);
    ASSERT_NE (node, nullptr);
    auto* p = parameter (*node->getProcessor());
    ASSERT_NE (p, nullptr);
    PluginDebugWindow log (*node->getProcessor());

    // Far more than the queue can hold, so that most of the changes have to be dropped and
    // counted.
    constexpr int changes = 20000;
    // This thread, the message thread, waits meanwhile: nothing is taken from the queue.
    std::thread automation (
        [p]
        {
            for (int i = 0; i < changes; ++i)
                p->setValueNotifyingHost ((float)(i % 1000) / 1000.0f);
        });
    // Blocks the message thread until the last change has been made, so the two counts below are
    // final and do not depend on timing.
    automation.join();

    EXPECT_EQ (log.getNumPending(), PluginDebugWindow::pendingCapacity);
    // Queued and dropped changes add up to the 20000 made, so none is lost without being counted.
    EXPECT_EQ (log.getNumDropped(), changes - PluginDebugWindow::pendingCapacity);

    ASSERT_TRUE (zeltest::pumpUntil ([&] { return log.getNumPending() == 0; }));
    // The bound holds even when a full queue is taken in one go.
    EXPECT_LE (log.getLog().size(), PluginDebugWindow::trimAbove);
    // The number dropped is reported as the very last entry, after the changes that were kept, so
    // a reader of the log can tell that there is a gap.
    EXPECT_TRUE (log.getLog()[log.getLog().size() - 1].startsWith (
        juce::String (changes - PluginDebugWindow::pendingCapacity) + " parameter notifications not logged"));
}

} // namespace
