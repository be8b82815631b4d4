// Loading the product plug-ins from "comps" into the process-wide slots.
#include "ComponentPluginsFixture.h"

#include "base/ProgramFolder.h"

#include <functional>

using namespace zel;

namespace
{
// Exercises loading and unloading through the process-wide slots and the ComponentPluginLoad
// result that describes each attempt. A FolderCase says which bundles a temporary program folder
// links to; other tests load the built bundles, put unusable files in their place, or only compute
// descriptions. Because the slots are shared by the whole process, the tests that load rely on the
// fixture to empty them before and after.
struct FolderCase
{
    // Becomes the suffix of the test's name, so it must be unique among the cases and hold only
    // letters, digits and underscores.
    const char* what;
    bool equaliserFile;
    bool noiseReducerFile;
};

// Joins the slot-clearing fixture to the parameter, so every case runs as a test of its own with
// SetUp and TearDown around it.
class LoadingFromComps : public ComponentPluginsTest, public ::testing::WithParamInterface<FolderCase>
{
};

TEST_P (LoadingFromComps, FillsExactlyTheSlotsWhoseFileExists)
{
    const auto c = GetParam();
    CompsFolder folder (c.equaliserFile, c.noiseReducerFile);

    loadComponentPlugins (folder.path());

    // Compared in both directions: with OnlyEqualiser this slot must be filled and the four noise
    // reducer slots must be empty.
    EXPECT_EQ ((bool)eqInstance, c.equaliserFile);
    for (auto* slot : {&denoiseInstanceA, &denoiseInstanceB, &denoiseInstanceC, &denoiseInstanceD})
        EXPECT_EQ ((bool)*slot, c.noiseReducerFile);
    EXPECT_FALSE (voiceChangerInstance) << "nothing loads the voice changer";
}

INSTANTIATE_TEST_SUITE_P (Folders, LoadingFromComps,
                          ::testing::Values (FolderCase{"NoCompsFolder", false, false},
                                             FolderCase{"OnlyEqualiser", true, false},
                                             FolderCase{"OnlyNoiseReducer", false, true},
                                             FolderCase{"Both", true, true}),
                          [] (const auto& info) { return std::string (info.param.what); });

TEST_F (ComponentPluginsTest, AFileThatCannotBeLoadedLeavesItsSlotsEmptyAndSaysWhy)
{
    using Outcome = ComponentPluginLoad::Outcome;
    const struct
    {
        const char* what;
        // Called once for each plug-in with the full path where its bundle is expected; doing
        // nothing leaves that path missing.
        std::function<void (const juce::File&)> put; // makes the bundle's path hold something else
        Outcome outcome;
        // Only the tail of the message; the full path of the file comes before it, as in
        // "<folder>/comps/ZEL EQ15.vst3 is missing".
        const char* problem;
    } cases[]{
        {"nothing there", [] (const juce::File&) {}, Outcome::missing, " is missing"},
        {"a text file", [] (const juce::File& f) { f.replaceWithText ("not a plug-in"); }, Outcome::noPlugin,
         " holds no plug-in"},
        {"a bundle without its binary", [] (const juce::File& f) { f.getChildFile ("Contents").createDirectory(); },
         Outcome::noPlugin, " holds no plug-in"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        CompsFolder folder (false, false);
        // CompsFolder makes "comps" only when it has a bundle to link, so it is made here. The
        // text file needs its parent folder, and "nothing there" then means missing bundles rather
        // than a missing folder.
        folder.comps().createDirectory();
        const auto equaliser = folder.comps().getChildFile (linuxComponentPluginFiles.equaliser);
        const auto noiseReducer = folder.comps().getChildFile (linuxComponentPluginFiles.noiseReducer);
        c.put (equaliser);
        c.put (noiseReducer);

        const auto load = loadComponentPlugins (folder.path());

        EXPECT_FALSE (eqInstance);
        EXPECT_FALSE (denoiseInstanceA);
        EXPECT_FALSE (denoiseInstanceD);
        // Pairs each result with the path it has to name, so results swapped between the two
        // plug-ins would fail.
        for (const auto& [result, file] :
             {std::pair{load.equaliser, equaliser}, std::pair{load.noiseReducer, noiseReducer}})
        {
            EXPECT_EQ (result.outcome, c.outcome);
            // A missing file counts as a failure too, not just one that holds no plug-in.
            EXPECT_TRUE (result.failed());
            EXPECT_EQ (result.problem(), file.getFullPathName() + c.problem);
        }
        // The pages read the last load's result.
        EXPECT_EQ (componentPluginsLoad().equaliser.outcome, c.outcome);
        // The path is new in every round, so a record left over from the round before would not
        // match.
        EXPECT_EQ (componentPluginsLoad().noiseReducer.file, noiseReducer);
    }
}

TEST_F (ComponentPluginsTest, ALoadThatWorksSaysSoAndHasNoProblem)
{
    // The loader takes the program folder and looks in its "comps" itself, so it gets the parent
    // of the bundles' folder.
    const auto load = loadComponentPlugins (builtCompsFolder().getParentDirectory());
    for (const auto* result : {&load.equaliser, &load.noiseReducer})
    {
        EXPECT_EQ (result->outcome, ComponentPluginLoad::Outcome::loaded);
        EXPECT_FALSE (result->failed());
        EXPECT_EQ (result->problem(), "");
    }
}

TEST_F (ComponentPluginsTest, FourNoiseReducerSlotsHoldFourIndependentInstances)
{
    loadBuiltPlugins();
    // Stops the test before an empty slot is dereferenced below.
    ASSERT_TRUE (denoiseInstanceA && denoiseInstanceB && denoiseInstanceC && denoiseInstanceD);

    // A set drops duplicates, so two slots sharing one instance would leave fewer than four
    // entries.
    std::set<juce::AudioPluginInstance*> distinct{denoiseInstanceA.get(), denoiseInstanceB.get(),
                                                  denoiseInstanceC.get(), denoiseInstanceD.get()};
    EXPECT_EQ (distinct.size(), 4u);

    // Both values are written before either is read: if the two slots shared state, A would read
    // back 0.9 instead of 0.1.
    denoiseInstanceA.getParameter (6)->setValue (0.1f);
    denoiseInstanceB.getParameter (6)->setValue (0.9f);
    EXPECT_EQ (denoiseInstanceA.getParameter (6)->getValue(), 0.1f);
    EXPECT_EQ (denoiseInstanceB.getParameter (6)->getValue(), 0.9f);
}

TEST_F (ComponentPluginsTest, LoadedInstancesArePreparedAt44100With512Samples)
{
    loadBuiltPlugins();
    for (auto* slot : {&eqInstance, &denoiseInstanceA, &denoiseInstanceD})
    {
        ASSERT_TRUE (*slot);
        EXPECT_EQ ((*slot)->getSampleRate(), 44100.0);
        EXPECT_EQ ((*slot)->getBlockSize(), 512);
    }
}

TEST_F (ComponentPluginsTest, UnloadEmptiesEverySlot)
{
    // Loading first gives the unload something to clear.
    loadBuiltPlugins();
    unloadComponentPlugins();
    for (auto* slot : {&eqInstance, &denoiseInstanceA, &denoiseInstanceB, &denoiseInstanceC, &denoiseInstanceD,
                       &voiceChangerInstance})
        EXPECT_FALSE (*slot);
}

// Needs no fixture: the descriptions are computed from the folder's path, nothing is loaded, and
// /opt/zel need not exist.
TEST (ComponentPluginDescriptions, CarryTheProductFieldsAndTheFileFromThePlatformTable)
{
    const juce::File program ("/opt/zel");
    const auto eq = makeEqualiserDescription (program);
    const auto dn = makeNoiseReducerDescription (program);

    EXPECT_EQ (eq.name, "QX-MP");
    EXPECT_EQ (dn.name, "QX-DN");
    EXPECT_EQ (eq.uniqueId, 0x78938729);
    EXPECT_EQ (dn.uniqueId, 0x78938712);
    for (const auto* d : {&eq, &dn})
    {
        EXPECT_EQ (d->pluginFormatName, "VST");
        EXPECT_EQ (d->category, "dn");
        EXPECT_EQ (d->manufacturerName, "QX");
        EXPECT_EQ (d->version, "1.0");
        EXPECT_TRUE (d->descriptiveName.isEmpty());
        EXPECT_FALSE (d->isInstrument);
        EXPECT_FALSE (d->hasSharedContainer);
        EXPECT_EQ (d->numInputChannels, 2);
        EXPECT_EQ (d->numOutputChannels, 2);
    }
    EXPECT_EQ (eq.fileOrIdentifier, "/opt/zel/comps/ZEL EQ15.vst3");
    EXPECT_EQ (dn.fileOrIdentifier, "/opt/zel/comps/ZEL Voice Denoise.vst3");

    // The entries are C strings, so EXPECT_STREQ compares their characters, where EXPECT_EQ would
    // compare addresses.
    EXPECT_STREQ (windowsComponentPluginFiles.equaliser, "EQ2.dll");
    EXPECT_STREQ (windowsComponentPluginFiles.noiseReducer, "RX 6 Voice De-noise.dll");
}

TEST_F (ComponentPluginsTest, WithoutAFolderTheFilesComeFromTheProgramsFolder)
{
    const auto load = loadComponentPlugins();
    // Only the paths are checked, not the outcomes, so the test holds whether or not the program's
    // folder has the bundles.
    EXPECT_EQ (load.equaliser.file,
               zel::ProgramFolder::file (juce::String ("comps/") + linuxComponentPluginFiles.equaliser));
    EXPECT_EQ (load.noiseReducer.file,
               zel::ProgramFolder::file (juce::String ("comps/") + linuxComponentPluginFiles.noiseReducer));
}

} // namespace
