/*
 * Saves and loads the settings through the real key-file store, in a temporary folder made anew
 * for each case so that no value carries over. Loading judges every checked value by itself and
 * puts the default in place of one that is missing, unreadable or outside its set. Saving is
 * split: the mixer values go together, while the rate and the two buffer sizes each have their own
 * call.
 */
#include "driver/core/settings/PersistedSettings.h"
#include "driver/kernel/linux/KeyFileRegistryStore.h"
#include "tests/driver/kernel/TempFolder.h"

#include <fstream>
#include <gtest/gtest.h>

namespace tz
{

TEST (PersistedSettings, AMissingKeyGivesTheDefaults)
{
    test::TempFolder tmp;
    KeyFileRegistryStore store (tmp.path() / "none" / "values.conf");

    const auto block = loadSettings (store);
    // The comparison ties loading to the defaults of the struct; the literal numbers below also
    // catch a change to those defaults.
    EXPECT_EQ (block, SettingsBlock{});
    EXPECT_EQ (block.rate, 48000);
    EXPECT_EQ (block.usbbuf, 5);
    EXPECT_EQ (block.asiobuf, 128);
    EXPECT_EQ (block.playmainvol, 100);
    EXPECT_EQ (block.switchLrReverse, 0);
}

TEST (PersistedSettings, EachValueIsAcceptedOnlyInsideItsSet)
{
    struct Case
    {
        const char* name;
        int32_t stored;
        int32_t loaded;
        // A pointer to member lets one loop check a different field in each row.
        int32_t SettingsBlock::*member;
    };

    // A refused value becomes the default and is not moved to the nearest limit: usbbuf 9 gives 5,
    // not 8, and play12vol -1 gives 100, not 0. Playback volumes refuse 120 while recording
    // volumes accept up to 150. The switches shown take any number, even -3.
    const Case cases[]{
        {"rate", 22050, 48000, &SettingsBlock::rate},
        {"rate", 96000, 96000, &SettingsBlock::rate},
        {"usbbuf", 0, 5, &SettingsBlock::usbbuf},
        {"usbbuf", 8, 8, &SettingsBlock::usbbuf},
        {"usbbuf", 9, 5, &SettingsBlock::usbbuf},
        {"asiobuf", 100, 128, &SettingsBlock::asiobuf},
        {"asiobuf", 512, 512, &SettingsBlock::asiobuf},
        {"playmainvol", 120, 100, &SettingsBlock::playmainvol},
        {"playmainvol", 0, 0, &SettingsBlock::playmainvol},
        {"play12vol", -1, 100, &SettingsBlock::play12vol},
        {"recmainvol", 120, 120, &SettingsBlock::recmainvol},
        {"recmainvol", 151, 100, &SettingsBlock::recmainvol},
        {"rec34vol", 150, 150, &SettingsBlock::rec34vol},
        {"switchMonitor", 7, 7, &SettingsBlock::switchMonitor},
        {"switchLrReverse", -3, -3, &SettingsBlock::switchLrReverse},
    };

    for (const auto& c : cases)
    {
        test::TempFolder tmp;
        KeyFileRegistryStore store (tmp.path() / "values.conf");
        const RegistryValue v{c.name, c.stored};
        // Asserted, because after a failed write the load would only show defaults.
        ASSERT_TRUE (store.writeDwords ({&v, 1}));

        EXPECT_EQ (loadSettings (store).*c.member, c.loaded) << c.name << " stored as " << c.stored;
    }
}

TEST (PersistedSettings, SaveMixerWritesVolumesAndSwitchesButNotTheStreamValues)
{
    test::TempFolder tmp;
    KeyFileRegistryStore store (tmp.path() / "values.conf");
    // Saved first, so that the 96000 in the block would show up below if saveMixer wrote the rate.
    saveRate (store, 44100);

    SettingsBlock block;
    block.rate = 96000;
    block.usbbuf = 2;
    block.asiobuf = 64;
    block.play12vol = 40;
    block.rec12vol = 150;
    block.rec34vol = 90;
    block.recmainvol = 130;
    block.switchMonitor = 2;
    block.switchMic6DB = 1;
    saveMixer (store, block);

    const auto loaded = loadSettings (store);
    EXPECT_EQ (loaded.rate, 44100);
    // Never saved so far, so these are the defaults 5 and 128 and not the 2 and 64 of the block.
    EXPECT_EQ (loaded.usbbuf, 5);
    EXPECT_EQ (loaded.asiobuf, 128);
    EXPECT_EQ (loaded.play12vol, 40);
    EXPECT_EQ (loaded.rec12vol, 150);
    EXPECT_EQ (loaded.rec34vol, 90);
    EXPECT_EQ (loaded.recmainvol, 130);
    EXPECT_EQ (loaded.switchMonitor, 2);
    EXPECT_EQ (loaded.switchMic6DB, 1);

    saveUsbBuffer (store, 3);
    saveAsioBuffer (store, 256);
    EXPECT_EQ (loadSettings (store).usbbuf, 3);
    EXPECT_EQ (loadSettings (store).asiobuf, 256);
}

TEST (PersistedSettings, AVolumeSavedAbove100IsIgnoredAtTheNextLoad)
{
    test::TempFolder tmp;
    KeyFileRegistryStore store (tmp.path() / "values.conf");
    SettingsBlock block;
    block.playmainvol = 150;
    saveMixer (store, block);

    // 100 is the default. A recording volume of 130 survives the same round trip in the test
    // above.
    EXPECT_EQ (loadSettings (store).playmainvol, 100);
}

TEST (PersistedSettings, AHandEditedFileLoadsWhatIsReadableAndKeepsDefaultsForTheRest)
{
    test::TempFolder tmp;
    const auto file = tmp.path() / "values.conf";
    {
        // The inner scope closes the stream, so the text is in the file before the store reads it.
        std::ofstream out (file);
        // The good rec12vol line comes after the junk, which shows that reading goes on past a
        // line it cannot use.
        out << "rate=96000\nusbbuf=lots\n\x01\x02\xff binary junk\nrec12vol=80\n";
    }
    KeyFileRegistryStore store (file);

    const auto block = loadSettings (store);
    EXPECT_EQ (block.rate, 96000);
    EXPECT_EQ (block.usbbuf, 5);
    EXPECT_EQ (block.rec12vol, 80);
}

} // namespace tz
