/*
 * Copies the fourteen volumes and switches between the plain settings block and the atomics. The
 * two functions mirror each other, so a new setting needs a line in both.
 */
#include "driver/core/settings/LiveSettings.h"

namespace tz
{

// Each store is atomic, the group is not: a reader running meanwhile can see some new values
// beside old ones. The changed event is not set, so loading alone triggers no save.
void LiveSettings::loadFrom (const SettingsBlock& b) noexcept
{
    play12vol = b.play12vol;
    play34vol = b.play34vol;
    playmainvol = b.playmainvol;
    rec12vol = b.rec12vol;
    recmainvol = b.recmainvol;
    switchMonitor = b.switchMonitor;
    switchDodge = b.switchDodge;
    switchProcessMusic = b.switchProcessMusic;
    switchCloseMic = b.switchCloseMic;
    switchCloseMusic = b.switchCloseMusic;
    switchCloseLive = b.switchCloseLive;
    switchCloseInrec = b.switchCloseInrec;
    switchMic6DB = b.switchMic6DB;
    switchLrReverse = b.switchLrReverse;
}

void LiveSettings::storeInto (SettingsBlock& b) const noexcept
{
    b.play12vol = play12vol;
    b.play34vol = play34vol;
    b.playmainvol = playmainvol;
    b.rec12vol = rec12vol;
    b.recmainvol = recmainvol;
    b.switchMonitor = switchMonitor;
    b.switchDodge = switchDodge;
    b.switchProcessMusic = switchProcessMusic;
    b.switchCloseMic = switchCloseMic;
    b.switchCloseMusic = switchCloseMusic;
    b.switchCloseLive = switchCloseLive;
    b.switchCloseInrec = switchCloseInrec;
    b.switchMic6DB = switchMic6DB;
    b.switchLrReverse = switchLrReverse;
}

} // namespace tz
