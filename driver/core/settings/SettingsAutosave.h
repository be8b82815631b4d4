// Volumes and switches persisted soon after a control request changes them, besides the saves at
// stop, removal and shutdown: a host that dies without a shutdown (a crash, a power cut) then
// keeps what the user set up to a moment before. A burst of changes (a slider being dragged) is
// written once, when it has settled for a moment, and a steady stream at least that often.
#pragma once

#include "driver/core/settings/LiveSettings.h"
#include "driver/core/settings/PersistedSettings.h"
#include "driver/kernel/Clock.h"
#include "driver/kernel/KernelEvent.h"
#include "driver/kernel/RegistryStore.h"
#include "driver/kernel/SystemThread.h"

#include <chrono>
#include <memory>

namespace tz
{

class SettingsAutosave
{
public:
    /** How long after a change the values are written; the changes within it go together. */
    static constexpr std::chrono::milliseconds settleTime{500};

    /** Kernel priority of the saving thread: ordinary passive-level work. */
    static constexpr int savePriority = 8;

    /** Starts waiting for `live.changed`. `loaded` is the block as loaded at start (the values
        saveMixer writes but no request changes, rec34vol, come from it). `live`, `store` and
        `clock` must outlive this object. */
    SettingsAutosave (LiveSettings& live, const SettingsBlock& loaded, RegistryStore& store, Clock& clock);

    /** Stops without writing: whoever stops the device saves its values itself. */
    ~SettingsAutosave();

    SettingsAutosave (const SettingsAutosave&) = delete;
    SettingsAutosave& operator= (const SettingsAutosave&) = delete;

private:
    void run();

    LiveSettings& live;
    RegistryStore& store;
    Clock& clock;
    SettingsBlock block; // touched by the saving thread only
    KernelEvent stopping{KernelEvent::Type::notification};
    std::unique_ptr<SystemThread> thread;
};

} // namespace tz
