// Effect graphs with real plug-ins in the plug-in folder: the product equaliser VST3 from this
// build and the LV2 example amplifier from Debian's lv2-examples, each saved with a changed
// parameter and read back from a file by another document.
#include "engine/graph/PluginGraph.h"
#include "engine/internal/InternalPluginFormat.h"
#include "engine/plugins/ComponentPluginFiles.h"
#include "tests/support/PumpUntil.h"

#include <gtest/gtest.h>

using namespace zel;

namespace
{
constexpr const char* amplifierUri = "http://lv2plug.in/plugins/eg-amp";

class RealPluginGraph : public ::testing::Test
{
protected:
    void SetUp() override
    {
        formats.addFormat (new juce::VST3PluginFormat());
        formats.addFormat (new juce::LV2PluginFormat());
        formats.addFormat (new InternalPluginFormat());
        root = juce::File::createTempFile ("zel-real-graph");
        ASSERT_TRUE (root.createDirectory());
    }

    void TearDown() override { root.deleteRecursively(); }

    juce::File pluginFolder (const char* name)
    {
        auto folder = root.getChildFile (name).getChildFile ("vst");
        folder.createDirectory();
        return folder;
    }

    /** The plug-in's node in a document made with `known`, added as the editor adds it. */
    juce::AudioProcessor* addToNewDocument (std::unique_ptr<PluginGraph>& document, const juce::File& folder,
                                            const juce::PluginDescription& description)
    {
        document = std::make_unique<PluginGraph> (formats, known, folder);
        document->addPlugin (description, {0.5, 0.5});
        if (!zeltest::pumpUntil ([&] { return document->graph().getNodes().size() == 3; }))
            return nullptr;
        return document->graph().getNodes().getLast()->getProcessor();
    }

    static juce::AudioProcessorParameter* parameterNamed (juce::AudioProcessor& processor, const juce::String& name)
    {
        for (auto* p : processor.getParameters())
            if (p->getName (64) == name)
                return p;
        return nullptr;
    }

    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    juce::File root;
};

TEST_F (RealPluginGraph, TheEqualiserVst3ComesBackWithItsStateFromThePluginFolderOnly)
{
    const auto built = juce::File (ZEL_BIN_DIR).getChildFile ("comps").getChildFile (componentPluginFiles.equaliser);
    ASSERT_TRUE (built.isDirectory()) << built.getFullPathName();

    const auto savedFrom = pluginFolder ("first");
    ASSERT_TRUE (built.copyDirectoryTo (savedFrom.getChildFile (built.getFileName())));
    juce::VST3PluginFormat vst3;
    juce::OwnedArray<juce::PluginDescription> found;
    vst3.findAllTypesForFile (found, savedFrom.getChildFile (built.getFileName()).getFullPathName());
    ASSERT_FALSE (found.isEmpty());

    std::unique_ptr<PluginGraph> document;
    auto* eq = addToNewDocument (document, savedFrom, *found.getFirst());
    ASSERT_NE (eq, nullptr);
    ASSERT_GT (eq->getParameters().size(), 7);
    eq->getParameters()[7]->setValueNotifyingHost (0.75f);
    const auto file = root.getChildFile ("eq.efx");
    ASSERT_TRUE (document->saveDocument (file).wasOk());
    document.reset();

    // Read elsewhere: the file names the first folder, the plug-in comes from the reader's own.
    ASSERT_TRUE (savedFrom.deleteRecursively());
    const auto readerFolder = pluginFolder ("second");
    ASSERT_TRUE (built.copyDirectoryTo (readerFolder.getChildFile (built.getFileName())));
    PluginGraph reader (formats, known, readerFolder);
    ASSERT_TRUE (reader.loadDocument (file).wasOk());
    ASSERT_EQ (reader.graph().getNodes().size(), 3);
    auto* loaded = dynamic_cast<juce::AudioPluginInstance*> (reader.graph().getNodes().getLast()->getProcessor());
    ASSERT_NE (loaded, nullptr);
    EXPECT_EQ (loaded->getPluginDescription().fileOrIdentifier,
               readerFolder.getChildFile (built.getFileName()).getFullPathName());
    EXPECT_NEAR (loaded->getParameters()[7]->getValue(), 0.75f, 1.0e-4f);

    // Without the bundle in the reader's folder the load fails, wherever else it exists, and the
    // reader's graph stays as it was.
    ASSERT_TRUE (readerFolder.deleteRecursively());
    PluginGraph without (formats, known, readerFolder);
    const auto* before = &without.graph();
    const auto result = without.loadDocument (file);
    EXPECT_TRUE (result.getErrorMessage().startsWith ("plug-in missing: ")) << result.getErrorMessage();
    EXPECT_EQ (&without.graph(), before);
}

TEST_F (RealPluginGraph, TheLv2AmplifierComesBackWithItsGainWhenTheScanFoundIt)
{
    const juce::File installed ("/usr/lib/lv2/eg-amp.lv2");
    if (!installed.isDirectory())
        GTEST_SKIP() << "the LV2 example plug-ins are not installed (Debian package lv2-examples)";

    const auto folder = pluginFolder ("lv2");
    const auto bundle = folder.getChildFile ("eg-amp.lv2");
    ASSERT_TRUE (installed.copyDirectoryTo (bundle));

    // The scan's part: the bundle in "vst" enters the known list through the LV2 format.
    juce::LV2PluginFormat lv2;
    lv2.searchPathsForPlugins (juce::FileSearchPath (folder.getFullPathName()), false, false);
    juce::OwnedArray<juce::PluginDescription> found;
    lv2.findAllTypesForFile (found, amplifierUri);
    ASSERT_FALSE (found.isEmpty());
    known.addType (*found.getFirst());

    std::unique_ptr<PluginGraph> document;
    auto* amp = addToNewDocument (document, folder, *found.getFirst());
    ASSERT_NE (amp, nullptr);
    auto* gain = parameterNamed (*amp, "Gain");
    ASSERT_NE (gain, nullptr);
    gain->setValueNotifyingHost (0.25f);
    // A parameter reaches the plug-in's port, and with it its state, with the next block.
    juce::AudioBuffer<float> buffer (amp->getTotalNumInputChannels(), 441);
    buffer.clear();
    juce::MidiBuffer midi;
    amp->processBlock (buffer, midi);
    const auto file = root.getChildFile ("amp.efx");
    ASSERT_TRUE (document->saveDocument (file).wasOk());
    document.reset();

    PluginGraph reader (formats, known, folder);
    ASSERT_TRUE (reader.loadDocument (file).wasOk());
    ASSERT_EQ (reader.graph().getNodes().size(), 3);
    auto* loaded = reader.graph().getNodes().getLast()->getProcessor();
    EXPECT_NEAR (parameterNamed (*loaded, "Gain")->getValue(), 0.25f, 1.0e-3f);

    // A reader whose scan did not find it loads no LV2 plug-in, installed system-wide or not.
    juce::KnownPluginList nothingScanned;
    PluginGraph stranger (formats, nothingScanned, folder);
    const auto* before = &stranger.graph();
    const auto result = stranger.loadDocument (file);
    EXPECT_TRUE (result.getErrorMessage().startsWith ("plug-in refused: ")) << result.getErrorMessage();
    EXPECT_EQ (&stranger.graph(), before);
}
} // namespace
