/*
 * Loads and saves the settings block through one table that ties each registry name to its member,
 * its acceptance rule and whether saveMixer writes it. Loading walks the whole table over a
 * default block; saveMixer walks it for the marked rows. Rate and the two buffer sizes are saved
 * one at a time by their own functions, which must use the table's names for the value to be found
 * again.
 */
#include "driver/core/settings/PersistedSettings.h"

#include <array>

namespace tz
{
namespace
{
using Rule = bool (*) (int32_t);

bool anyValue (int32_t)
{
    return true;
}
// Playback volumes stop at 100, while recording volumes may go up to 150.
bool percent100 (int32_t v)
{
    return v >= 0 && v <= 100;
}
bool percent150 (int32_t v)
{
    return v >= 0 && v <= 150;
}

struct Field
{
    const char* name;
    int32_t SettingsBlock::*member;
    Rule accepts;
    bool mixer; // written by saveMixer
};

// One row per SettingsBlock member; a member without a row would be neither loaded nor saved.
constexpr std::array<Field, 18> fields{{
    {"rate", &SettingsBlock::rate, StreamFormat::isValidRate, false},
    {"usbbuf", &SettingsBlock::usbbuf, StreamFormat::isValidUsbBuffer, false},
    {"asiobuf", &SettingsBlock::asiobuf, StreamFormat::isValidAsioBuffer, false},
    {"play12vol", &SettingsBlock::play12vol, percent100, true},
    {"play34vol", &SettingsBlock::play34vol, percent100, true},
    {"rec12vol", &SettingsBlock::rec12vol, percent150, true},
    {"rec34vol", &SettingsBlock::rec34vol, percent150, true},
    {"playmainvol", &SettingsBlock::playmainvol, percent100, true},
    {"recmainvol", &SettingsBlock::recmainvol, percent150, true},
    {"switchMonitor", &SettingsBlock::switchMonitor, anyValue, true},
    {"switchDodge", &SettingsBlock::switchDodge, anyValue, true},
    {"switchProcessMusic", &SettingsBlock::switchProcessMusic, anyValue, true},
    {"switchCloseMic", &SettingsBlock::switchCloseMic, anyValue, true},
    {"switchCloseMusic", &SettingsBlock::switchCloseMusic, anyValue, true},
    {"switchCloseLive", &SettingsBlock::switchCloseLive, anyValue, true},
    {"switchCloseInrec", &SettingsBlock::switchCloseInrec, anyValue, true},
    {"switchMic6DB", &SettingsBlock::switchMic6DB, anyValue, true},
    {"switchLrReverse", &SettingsBlock::switchLrReverse, anyValue, true},
}};

void saveOne (RegistryStore& store, const char* name, int32_t value)
{
    const RegistryValue v{name, value};
    store.writeDwords ({&v, 1}); // a failed write is lost, as on the registry
}
} // namespace

SettingsBlock loadSettings (RegistryStore& store)
{
    SettingsBlock block;
    // Rules are applied here and not on saving. A stored play12vol of 150 is refused and stays
    // 100, while a rec12vol of 150 is taken.
    for (const auto& f : fields)
        if (const auto v = store.readDword (f.name); v && f.accepts (*v))
            block.*f.member = *v;
    return block;
}

void saveRate (RegistryStore& store, int32_t rate)
{
    saveOne (store, "rate", rate);
}

void saveUsbBuffer (RegistryStore& store, int32_t usbbuf)
{
    saveOne (store, "usbbuf", usbbuf);
}

void saveAsioBuffer (RegistryStore& store, int32_t asiobuf)
{
    saveOne (store, "asiobuf", asiobuf);
}

void saveMixer (RegistryStore& store, const SettingsBlock& block)
{
    // Must hold every row marked mixer, now 6 volumes and 9 switches; marking another row means
    // enlarging it, or the loop writes past the end.
    std::array<RegistryValue, 15> values{};
    size_t n = 0;
    for (const auto& f : fields)
        if (f.mixer)
            values[n++] = {f.name, block.*f.member};
    store.writeDwords ({values.data(), n});
}

} // namespace tz
