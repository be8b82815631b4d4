// The volumes and switches the mixer reads once per period. Each is one 32-bit value,
// written whole by a control request and read without a lock: a reader sees the old or the
// new value, and a change takes effect at the next period. The request then notes the change,
// so that it is persisted soon (SettingsAutosave).
#pragma once

#include "driver/core/settings/PersistedSettings.h"
#include "driver/kernel/KernelEvent.h"

#include <atomic>
#include <cstdint>

namespace tz
{

struct LiveSettings
{
    std::atomic<int32_t> play12vol{100};
    std::atomic<int32_t> play34vol{100};
    std::atomic<int32_t> playmainvol{100};
    std::atomic<int32_t> rec12vol{100};
    std::atomic<int32_t> recmainvol{100};
    std::atomic<int32_t> switchMonitor{0};
    std::atomic<int32_t> switchDodge{0};
    std::atomic<int32_t> switchProcessMusic{0};
    std::atomic<int32_t> switchCloseMic{0};
    std::atomic<int32_t> switchCloseMusic{0};
    std::atomic<int32_t> switchCloseLive{0};
    std::atomic<int32_t> switchCloseInrec{0};
    std::atomic<int32_t> switchMic6DB{0};
    std::atomic<int32_t> switchLrReverse{0};

    /** The USB buffer: isochronous packets per IN transfer (1..8); set only through
        DeviceContext::applyStreamFormat. */
    std::atomic<int32_t> usbBuffer{StreamFormat::whenAdded().usbBuffer};

    /** Set when a control request changed a volume or a switch; the one waiter (the autosave)
        resets it by waiting. */
    KernelEvent changed{KernelEvent::Type::synchronisation};

    void noteChange() noexcept { changed.set(); }

    /** Takes the volumes and switches from the block (the stream format goes through
        DeviceContext::applyStreamFormat). */
    void loadFrom (const SettingsBlock& block) noexcept;

    /** Copies the volumes and switches into the block (rate, buffers and rec34vol stay). */
    void storeInto (SettingsBlock& block) const noexcept;
};

} // namespace tz
