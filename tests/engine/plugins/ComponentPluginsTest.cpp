// Loading the product plug-ins from "comps" into the process-wide slots.
#include "ComponentPluginsFixture.h"

using namespace zel;

namespace
{
struct FolderCase
{
    const char* what;
    bool equaliserFile;
    bool noiseReducerFile;
};

class LoadingFromComps : public ComponentPluginsTest, public ::testing::WithParamInterface<FolderCase>
{
};

TEST_P (LoadingFromComps, FillsExactlyTheSlotsWhoseFileExists)
{
    const auto c = GetParam();
    ProgramFolder folder (c.equaliserFile, c.noiseReducerFile);

    loadComponentPlugins (folder.path());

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

TEST_F (ComponentPluginsTest, AnUnloadableFileLeavesItsSlotsEmptySilently)
{
    ProgramFolder folder (false, false);
    folder.comps().createDirectory();
    // A file where the equaliser bundle belongs, and a bundle folder without a binary.
    ASSERT_TRUE (folder.comps().getChildFile (linuxComponentPluginFiles.equaliser).replaceWithText ("not a plug-in"));
    ASSERT_TRUE (folder.comps().getChildFile (linuxComponentPluginFiles.noiseReducer).createDirectory());

    loadComponentPlugins (folder.path());

    EXPECT_FALSE (eqInstance);
    EXPECT_FALSE (denoiseInstanceA);
    EXPECT_FALSE (denoiseInstanceD);
}

TEST_F (ComponentPluginsTest, FourNoiseReducerSlotsHoldFourIndependentInstances)
{
    loadBuiltPlugins();
    ASSERT_TRUE (denoiseInstanceA && denoiseInstanceB && denoiseInstanceC && denoiseInstanceD);

    std::set<juce::AudioPluginInstance*> distinct{denoiseInstanceA.get(), denoiseInstanceB.get(),
                                                  denoiseInstanceC.get(), denoiseInstanceD.get()};
    EXPECT_EQ (distinct.size(), 4u);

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
    loadBuiltPlugins();
    unloadComponentPlugins();
    for (auto* slot : {&eqInstance, &denoiseInstanceA, &denoiseInstanceB, &denoiseInstanceC, &denoiseInstanceD,
                       &voiceChangerInstance})
        EXPECT_FALSE (*slot);
}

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

    EXPECT_STREQ (windowsComponentPluginFiles.equaliser, "EQ2.dll");
    EXPECT_STREQ (windowsComponentPluginFiles.noiseReducer, "RX 6 Voice De-noise.dll");
}

TEST (ComponentPluginDescriptions, TheProgramFolderIsTheExecutablesFolder)
{
    EXPECT_EQ (getProgramFolder(),
               juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory());
}

} // namespace
