// Fuzz target of the driver's settings store: any bytes as the service key's file, read by
// the store as the driver reads it at Start (every value through loadSettings), then saved
// back as the driver saves a rate, a buffer or the mixer, then read again.
//
// What must hold for every file:
// - every loaded value is within its accepted set (a rate of 44100, 48000 or 96000, an ASIO
//   buffer of 32..512, a USB buffer of 1..8, volumes within 0..100 or 0..150);
// - a file the store refuses is kept aside, byte for byte;
// - what the driver saves is what it loads next time, and the lines the store does not
//   understand (any line naming none of its values) are still in the file after the save.
#include "FuzzSupport.h"

#include "driver/core/settings/PersistedSettings.h"
#include "driver/kernel/linux/KeyFileRegistryStore.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <utility>

namespace
{
using namespace tz;
using zelfuzz::check;

constexpr const char* names[]{
    "rate",           "usbbuf",           "asiobuf",         "play12vol",        "play34vol",    "rec12vol",
    "rec34vol",       "playmainvol",      "recmainvol",      "switchMonitor",    "switchDodge",  "switchProcessMusic",
    "switchCloseMic", "switchCloseMusic", "switchCloseLive", "switchCloseInrec", "switchMic6DB", "switchLrReverse"};

bool withinRanges (const SettingsBlock& b)
{
    const auto within = [] (int32_t v, int32_t high) { return v >= 0 && v <= high; };
    return StreamFormat::isValidRate (b.rate) && StreamFormat::isValidUsbBuffer (b.usbbuf) &&
           StreamFormat::isValidAsioBuffer (b.asiobuf) && within (b.play12vol, 100) && within (b.play34vol, 100) &&
           within (b.rec12vol, 150) && within (b.rec34vol, 150) && within (b.playmainvol, 100) &&
           within (b.recmainvol, 150);
}

std::vector<std::string> linesOf (const std::vector<uint8_t>& bytes)
{
    std::vector<std::string> lines;
    std::string line;
    for (const auto c : bytes)
    {
        if (c == '\n')
            lines.push_back (std::exchange (line, {}));
        else
            line += char (c);
    }
    if (!line.empty())
        lines.push_back (line);
    return lines;
}

/** A line that cannot be an entry of any value the driver saves, however it is read. */
bool namesNoValue (const std::string& line)
{
    std::string lower;
    for (const auto c : line)
        lower += char (std::tolower ((unsigned char)c));
    return std::none_of (std::begin (names), std::end (names),
                         [&] (const char* name)
                         {
                             std::string n (name);
                             std::transform (n.begin(), n.end(), n.begin(),
                                             [] (char c) { return char (std::tolower ((unsigned char)c)); });
                             return lower.find (n) != std::string::npos;
                         });
}
} // namespace

// The store reads its file into a buffer of the largest size for every value; with the
// sanitizer's default quarantine each of those buffers is fresh memory, which made a run
// many times slower.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=8";
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    zelfuzz::clearScratchFolder();
    const auto file = zelfuzz::scratchFolder() / "tolvar-zel-service.conf";
    const std::vector<uint8_t> input (data, data + size);
    zelfuzz::writeBytes (file, input);

    KeyFileRegistryStore store (file);
    const auto loaded = loadSettings (store);
    check (withinRanges (loaded));

    const bool keptAside = !std::filesystem::exists (file);
    if (keptAside)
    {
        // Nothing but the original is beside it, and it is unchanged.
        size_t entries = 0;
        for (const auto& entry : std::filesystem::directory_iterator (zelfuzz::scratchFolder()))
        {
            ++entries;
            check (entry.path().filename().string().starts_with ("tolvar-zel-service.conf.unreadable-"));
            check (zelfuzz::readBytes (entry.path()) == input);
        }
        check (entries == 1);
        check (loaded == SettingsBlock{});
    }

    saveRate (store, loaded.rate);
    saveUsbBuffer (store, loaded.usbbuf);
    saveAsioBuffer (store, loaded.asiobuf);
    saveMixer (store, loaded);

    KeyFileRegistryStore again (file);
    check (loadSettings (again) == loaded);

    if (!keptAside)
    {
        const auto before = linesOf (input);
        const auto after = linesOf (zelfuzz::readBytes (file));
        for (const auto& line : before)
            if (namesNoValue (line))
                check (std::find (after.begin(), after.end(), line) != after.end());
    }
    return 0;
}
