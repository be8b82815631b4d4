#include "driver/core/settings/SettingsAutosave.h"

namespace tz
{

SettingsAutosave::SettingsAutosave (LiveSettings& l, const SettingsBlock& loaded, RegistryStore& s, Clock& c)
    : live (l), store (s), clock (c), block (loaded)
{
    // A change noted before this start is in the values just loaded.
    live.changed.reset();
    thread = std::make_unique<SystemThread> ([this] { run(); }, savePriority);
}

SettingsAutosave::~SettingsAutosave()
{
    stopping.set();
    live.changed.set(); // wakes the thread; the next autosave resets it
    thread->join();
}

void SettingsAutosave::run()
{
    for (;;)
    {
        live.changed.wait();
        if (stopping.isSet() || clock.delay (settleTime, stopping))
            return;

        // Every change so far is in what is read now; a later one sets the event again and is
        // written in the next round.
        live.changed.reset();
        live.storeInto (block);
        saveMixer (store, block);
    }
}

} // namespace tz
