// Volumes and switches persisted soon after a change, on a clock the test advances, into the
// real key-file store.
#include "driver/core/settings/SettingsAutosave.h"
#include "driver/kernel/linux/KeyFileRegistryStore.h"
#include "driver/kernel/sim/ManualClock.h"
#include "tests/driver/kernel/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace tz
{
namespace
{
using namespace std::chrono_literals;
using zeltest::waitUntil;

/** The real store, counting the writes that reach it. */
class CountingStore : public RegistryStore
{
public:
    explicit CountingStore (RegistryStore& realStore) : real (realStore) {}

    std::optional<int32_t> readDword (std::string_view name) override { return real.readDword (name); }
    bool writeDwords (std::span<const RegistryValue> values) override
    {
        // Counted once the values are in the file, so a reader woken by the count finds them.
        const bool written = real.writeDwords (values);
        ++writes;
        return written;
    }
    bool writeString (std::string_view name, std::string_view text) override { return real.writeString (name, text); }

    RegistryStore& real;
    std::atomic<int> writes{0};
};

struct AutosaveRig
{
    AutosaveRig()
    {
        loaded.rec34vol = 77; // kept as loaded: no request changes it
        live.loadFrom (loaded);
    }

    /** The autosave has seen a change and waits for it to settle. */
    bool settling()
    {
        return waitUntil ([&] { return clock.waiterCount() == 1; });
    }

    /** A moment of real time in which a wrongly woken autosave would write. */
    static void pause() { std::this_thread::sleep_for (50ms); }

    test::TempFolder folder;
    KeyFileRegistryStore file{folder.path() / "values.conf"};
    CountingStore store{file};
    ManualClock clock;
    SettingsBlock loaded;
    LiveSettings live;
};

TEST (SettingsAutosave, ABurstOfChangesIsWrittenOnceWhenItHasSettled)
{
    AutosaveRig rig;
    SettingsAutosave autosave (rig.live, rig.loaded, rig.store, rig.clock);

    // A slider dragged and a switch flipped.
    for (int level : {90, 75, 60, 55})
    {
        rig.live.play12vol = level;
        rig.live.noteChange();
    }
    rig.live.switchMonitor = 1;
    rig.live.noteChange();

    ASSERT_TRUE (rig.settling());
    rig.clock.advance (SettingsAutosave::settleTime - 1ms);
    AutosaveRig::pause();
    EXPECT_EQ (rig.store.writes, 0) << "nothing is written before the burst has settled";

    rig.clock.advance (1ms);
    ASSERT_TRUE (waitUntil ([&] { return rig.store.writes == 1; }));
    EXPECT_EQ (rig.file.readDword ("play12vol"), 55);
    EXPECT_EQ (rig.file.readDword ("switchMonitor"), 1);
    EXPECT_EQ (rig.file.readDword ("rec34vol"), 77);
    EXPECT_FALSE (rig.file.readDword ("rate")) << "rate and buffers are saved where they change";

    // No change, no write, however long the device runs.
    rig.clock.advance (10s);
    AutosaveRig::pause();
    EXPECT_EQ (rig.store.writes, 1);

    // The next change is written by itself.
    rig.live.recmainvol = 120;
    rig.live.noteChange();
    ASSERT_TRUE (rig.settling());
    rig.clock.advance (SettingsAutosave::settleTime);
    ASSERT_TRUE (waitUntil ([&] { return rig.store.writes == 2; }));
    EXPECT_EQ (rig.file.readDword ("recmainvol"), 120);
}

TEST (SettingsAutosave, StoppingWritesNothingAndAChangeBeforeTheStartIsNotWrittenAgain)
{
    AutosaveRig rig;
    rig.live.noteChange(); // made before this start: already in the loaded values
    {
        SettingsAutosave autosave (rig.live, rig.loaded, rig.store, rig.clock);
        AutosaveRig::pause();
        EXPECT_EQ (rig.clock.waiterCount(), 0);

        rig.live.playmainvol = 30;
        rig.live.noteChange();
        ASSERT_TRUE (rig.settling());
    }
    // The device's own save at stop writes the values; the autosave leaves them to it.
    rig.clock.advance (SettingsAutosave::settleTime);
    AutosaveRig::pause();
    EXPECT_EQ (rig.store.writes, 0);
}

} // namespace
} // namespace tz
