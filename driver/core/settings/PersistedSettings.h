// The device settings the driver persists under its service key: the settings block, its
// defaults and the rule for each value's accepted range. A value outside its accepted set,
// or one that cannot be read, is ignored at load and the default stays.
#pragma once

#include "driver/core/settings/StreamFormat.h"
#include "driver/kernel/RegistryStore.h"

#include <cstdint>

namespace tz
{

/** Eighteen signed 32-bit values in this order. */
struct SettingsBlock
{
    int32_t rate = StreamFormat::storedDefault().rate;
    int32_t usbbuf = StreamFormat::storedDefault().usbBuffer;
    int32_t asiobuf = StreamFormat::storedDefault().asioBuffer;
    int32_t play12vol = 100;
    int32_t play34vol = 100;
    int32_t rec12vol = 100;
    int32_t rec34vol = 100; // stored only
    int32_t playmainvol = 100;
    int32_t recmainvol = 100;
    int32_t switchMonitor = 0;
    int32_t switchDodge = 0;
    int32_t switchProcessMusic = 0;
    int32_t switchCloseMic = 0;
    int32_t switchCloseMusic = 0;
    int32_t switchCloseLive = 0;
    int32_t switchCloseInrec = 0;
    int32_t switchMic6DB = 0;
    int32_t switchLrReverse = 0;

    bool operator== (const SettingsBlock&) const = default;
};

/** Defaults, then every readable value that its rule accepts. */
SettingsBlock loadSettings (RegistryStore& store);

void saveRate (RegistryStore& store, int32_t rate);
void saveUsbBuffer (RegistryStore& store, int32_t usbbuf);
void saveAsioBuffer (RegistryStore& store, int32_t asiobuf);

/** Writes the six volumes and the nine switches (not rate, usbbuf or asiobuf). */
void saveMixer (RegistryStore& store, const SettingsBlock& block);

} // namespace tz
