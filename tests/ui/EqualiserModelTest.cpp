// The equaliser's shared model: the gain mapping, the preset file, and the plug-in's state as
// the store keeps it, against the real equaliser plug-in loaded from "comps" beside this test.
#include "ui/pages/eq/EqualiserModel.h"
#include "base/ProgramFolder.h"
#include "engine/plugins/ComponentPlugins.h"
#include "engine/plugins/PluginSlot.h"
#include <gtest/gtest.h>

#include <vector>

using namespace zel;
namespace Eq = zel::EqualiserModel;

namespace
{
// Covers every parameter the plug-in has and not only the bands, so a change outside the bands is
// noticed too.
std::vector<float> parameterValues (juce::AudioProcessor& plugin)
{
    std::vector<float> values;
    for (auto* p : plugin.getParameters())
        values.push_back (p->getValue());
    return values;
}

/** A preset file in a temporary folder. */
Eq::Presets presetsFrom (const juce::String& xml)
{
    // The file is written, read and deleted within one call, so each case starts from its own XML
    // and leaves nothing behind.
    const auto file = juce::File::createTempFile ("eq.xml");
    file.replaceWithText (xml);
    auto presets = Eq::readPresetFile (file);
    file.deleteFile();
    return presets;
}

// Builds a run of value elements: "1" and "2" give <v>1</v><v>2</v>.
juce::String values (std::initializer_list<const char*> texts)
{
    juce::String s;
    for (auto* t : texts)
        s << "<v>" << t << "</v>";
    return s;
}

class EqualiserPlugin : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The result is kept so that a failed load can report its own problem text.
        const auto load = loadComponentPlugins();
        ASSERT_TRUE (eqInstance) << load.equaliser.problem();
    }
    void TearDown() override { unloadComponentPlugins(); }
};
} // namespace

// The mapping is linear over 48 dB, (gain + 24) / 48: 12 dB gives 36/48 = 0.75 and 18 dB gives
// 42/48 = 0.875. The listed values are exact in binary, so they can be compared without a
// tolerance.
TEST (EqualiserModel, GainsMapToParameterValuesAndBack)
{
    struct Case
    {
        int gain;
        float value;
    };
    // Beyond the plug-in's +-24 dB a gain is limited first: the value never leaves 0..1.
    const Case cases[]{{12, 0.75f}, {-12, 0.25f}, {0, 0.5f},    {18, 0.875f}, {24, 1.0f},
                       {-24, 0.0f}, {100, 1.0f},  {-100, 0.0f}, {1000, 1.0f}, {-1000, 0.0f}};
    for (const auto& c : cases)
        EXPECT_EQ (Eq::gainToValue (c.gain), c.value) << c.gain << " dB";

    EXPECT_DOUBLE_EQ (Eq::valueToGain (0.625f), 6.0);
    EXPECT_DOUBLE_EQ (Eq::valueToGain (0.5f), 0.0);
    EXPECT_DOUBLE_EQ (Eq::valueToGain (0.0f), -24.0);
    // All 49 whole gains must come back whole, including those like 1 dB, whose 25/48 has no exact
    // binary form.
    for (int g = -24; g <= 24; ++g)
        EXPECT_DOUBLE_EQ (Eq::valueToGain (Eq::gainToValue (g)), g);

    EXPECT_STREQ (Eq::bands[1].label, "63");
    // A band's label and its catalogue key are separate texts, 63 against v64, so one cannot be
    // derived from the other.
    EXPECT_STREQ (Eq::bands[1].catalogueKey, "v64");
    EXPECT_STREQ (Eq::bands[14].label, "16K");
}

TEST (EqualiserModel, PresetValuesReadAsLeadingIntegers)
{
    struct Case
    {
        const char* text;
        int gain;
    };
    // Leading white space is skipped, one sign may follow, then digits count up to the first other
    // character. No digit directly after the sign gives 0, so "- 3" and "--3" are both 0. Overlong
    // numbers stop at one thousand million either way, which still fits an int.
    const Case cases[]{{"12abc", 12},
                       {"", 0},
                       {" -3", -3},
                       {"+5", 5},
                       {"\n\t7 ", 7},
                       {"abc", 0},
                       {"-", 0},
                       {"4.9", 4},
                       {"- 3", 0},
                       {"--3", 0},
                       {"0012", 12},
                       {"99999999999999999999", 1000000000},
                       {"-99999999999999999999", -1000000000}};
    for (const auto& c : cases)
        EXPECT_EQ (Eq::readGainText (c.text), c.gain) << '"' << c.text << '"';
}

TEST (EqualiserModel, PresetFileTable)
{
    const auto fifteen = values ({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15"});
    const Eq::Gains oneToFifteen{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const Eq::Gains flat{};

    struct Case
    {
        const char* what;
        juce::String xml;
        Eq::Preset preset;
        Eq::Gains gains;
    };
    // Values are taken by position, whatever their tags are called: missing ones read 0 and those
    // after the fifteenth are dropped. In the nested case "1" and "2" join to 12, and the empty
    // element gives the 0 of band 3.
    const Case cases[]{
        {"bass is read though not offered", "<x><bass>" + fifteen + "</bass></x>", Eq::bass, oneToFifteen},
        {"any root and value tags",
         "<root><game><a>1</a><b>2</b><c>3</c><d>4</d><e>5</e><f>6</f><g>7</g><h>8</h>"
         "<i>9</i><j>10</j><k>11</k><l>12</l><m>13</m><n>14</n><o>15</o></game></root>",
         Eq::game, oneToFifteen},
        {"all nested text joined", "<eq><pro><v>1<b>2</b></v><v> -3</v><v>12abc</v><v/></pro></eq>", Eq::pro,
         Eq::Gains{12, -3, 12}},
        {"ten values: the last five read 0",
         "<eq><rock>" + values ({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}) + "</rock></eq>", Eq::rock,
         Eq::Gains{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"the first element of a name counts",
         "<eq><popular>" + fifteen + "</popular><popular>" + values ({"9", "9", "9"}) + "</popular></eq>", Eq::popular,
         oneToFifteen},
        {"extra values ignored", "<eq><primary>" + fifteen + values ({"99"}) + "</primary></eq>", Eq::primary,
         oneToFifteen},
        {"a missing preset is flat", "<eq><bass>" + fifteen + "</bass></eq>", Eq::game, flat},
        {"not XML: all flat", "<eq><bass>", Eq::bass, flat},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Only the preset named in the case is compared; what the same file gives for the others
        // is not looked at here.
        EXPECT_EQ (presetsFrom (c.xml)[(size_t)c.preset], c.gains);
    }

    // No file at all: every preset flat.
    for (const auto& preset : Eq::readPresetFile (juce::File::createTempFile ("absent.xml")))
        EXPECT_EQ (preset, flat);
}

TEST (EqualiserModel, TheShippedPresetFileHoldsSixMusicalPresets)
{
    const auto file = ProgramFolder::file ("setting/eq.xml");
    ASSERT_TRUE (file.existsAsFile()) << "runs beside the program";

    // Exactly 15 integer values each, within the page's +-12 dB.
    const auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    for (const auto* name : Eq::presetNames)
    {
        const auto* preset = xml->getChildByName (name);
        ASSERT_NE (preset, nullptr) << name;
        EXPECT_EQ (preset->getNumChildElements(), Eq::numBands) << name;
        for (const auto* value : preset->getChildIterator())
            EXPECT_TRUE (value->getAllSubText().trim().containsOnly ("-0123456789")) << name;
    }

    const auto presets = Eq::readPresetFile (file);
    for (size_t p = 0; p < presets.size(); ++p)
    {
        SCOPED_TRACE (Eq::presetNames[p]);
        EXPECT_NE (presets[p], Eq::Gains{}) << "not flat";
        // Within 12 dB the sliders can show each gain as it is, without limiting it.
        for (auto g : presets[p])
            EXPECT_LE (std::abs (g), 12);
        // Comparing only with earlier presets covers each pair once: preset 2 is checked against 0
        // and 1.
        for (size_t q = 0; q < p; ++q)
            EXPECT_NE (presets[p], presets[q]) << "distinct from " << Eq::presetNames[q];
    }

    // The bass preset lifts the lows above the highs.
    const auto& bass = presets[Eq::bass];
    // The three lowest bands together must exceed the three highest by more than 6 dB, which is
    // over 2 dB per band on average.
    EXPECT_GT (bass[0] + bass[1] + bass[2], bass[12] + bass[13] + bass[14] + 6);
}

TEST_F (EqualiserPlugin, AStateSurvivesThroughTheStoreIntoANewInstance)
{
    // The gains go past both limits on purpose: 18 exceeds the sliders' 12 dB but fits the
    // plug-in, while -100 is limited to -24.
    const Eq::Gains gains{12, -12, 6, 0, 18, -100, 3, -3, 1, -1, 9, -9, 24, -24, 5};
    Eq::applyGains (eqInstance.get(), gains);

    const auto applied = parameterValues (*eqInstance.get());
    for (int band = 0; band < Eq::numBands; ++band)
        EXPECT_EQ (applied[(size_t)band], Eq::gainToValue (gains[(size_t)band])) << "band " << band;

    juce::ApplicationProperties properties;
    auto options = juce::PropertiesFile::Options();
    // A unique name keeps runs from reading each other's settings.
    options.applicationName = "zel-eq-model-test-" + juce::Uuid().toString();
    options.folderName = juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName();
    options.filenameSuffix = ".settings";
    juce::PropertiesFile settings (options);
    Eq::saveCurrentState (eqInstance.get(), &settings, false);
    // The key is spelt out here, so changing the name under which states are stored fails this
    // test; settings already on users' disks depend on that name.
    const auto text = settings.getValue ("eq2 state");
    EXPECT_TRUE (text.containsChar ('.')) << "byte count, full stop, characters";

    // A new instance of the plug-in, as after a restart.
    unloadComponentPlugins();
    loadComponentPlugins();
    ASSERT_TRUE (eqInstance);
    EXPECT_NE (parameterValues (*eqInstance.get()), applied) << "a new instance starts flat";

    // Loads the text directly, without a page, so only the model and the plug-in take part in the
    // round trip.
    EXPECT_TRUE (Eq::loadStateFromText (eqInstance.get(), text));
    EXPECT_EQ (parameterValues (*eqInstance.get()), applied);

    const auto shown = Eq::readGains (eqInstance.get());
    // Has to be an ASSERT, since the lines below dereference the optional.
    ASSERT_TRUE (shown.has_value());
    EXPECT_DOUBLE_EQ ((*shown)[0], 12.0);
    EXPECT_DOUBLE_EQ ((*shown)[4], 18.0) << "the slider limits it, the plug-in keeps it";
    EXPECT_DOUBLE_EQ ((*shown)[5], -24.0);
}

TEST_F (EqualiserPlugin, AHostileStoredStateLeavesThePluginAsItWas)
{
    // 3 dB everywhere differs from a new instance's flat state, so both a reset and a partly
    // applied state would be noticed.
    Eq::applyGains (eqInstance.get(), Eq::Gains{3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3});
    const auto before = parameterValues (*eqInstance.get());

    // A well-formed block of the other plug-in, and one whose values leave 0..1.
    const auto foreign = [] (uint32_t tag, float value)
    {
        // Builds a state block of four 32-bit words and fifteen floats, 16 + 60 = 76 bytes. Only
        // the second word and the repeated value vary, so each block differs from an acceptable
        // one in a single respect.
        juce::MemoryOutputStream out;
        for (uint32_t word : {0x5354535Au, tag, 1u, 15u})
            out.writeInt ((int)word);
        for (int i = 0; i < 15; ++i)
            out.writeFloat (value);
        // MemoryBlock's own text form, which starts with the byte count and a full stop.
        return out.getMemoryBlock().toBase64Encoding();
    };

    // The framework's own decoder would try to allocate for "-1." (size_t max) and 999999999.
    const juce::String hostile[]{
        "-1.",      "999999999.AAAA",           "3000000000.AAAA",         "16.AAAA", "not a state", ".",
        "4.!!!!!!", foreign (0x314E445A, 0.5f), foreign (0x3151455A, 7.0f)};
    // The texts fail at different stages: an impossible byte count, a count of 16 with only four
    // characters, no count at all, characters outside the alphabet, and blocks that decode but do
    // not fit the plug-in.
    for (const auto& text : hostile)
    {
        SCOPED_TRACE (text.toStdString());
        // The result is not checked here, as the rule for all these texts is only that no
        // parameter moves.
        Eq::loadStateFromText (eqInstance.get(), text);
        EXPECT_EQ (parameterValues (*eqInstance.get()), before);
    }

    EXPECT_FALSE (Eq::loadStateFromText (eqInstance.get(), "-1."));
    EXPECT_FALSE (Eq::loadStateFromText (eqInstance.get(), ""));
    // The block itself has the equaliser's tag and values within range, so the missing plug-in is
    // the only reason for the refusal.
    EXPECT_FALSE (Eq::loadStateFromText (nullptr, foreign (0x3151455A, 0.5f)));
}

// Needs no fixture, as no plug-in is loaded. With a null pointer, applying does nothing, reading
// gives no value and the state is an empty text, which loadStateFromText refuses.
TEST (EqualiserModel, WithoutThePluginNothingHappens)
{
    Eq::applyGains (nullptr, Eq::Gains{1});
    EXPECT_FALSE (Eq::readGains (nullptr).has_value());
    EXPECT_TRUE (Eq::stateAsText (nullptr).isEmpty());
}
