// The reference strings of the device's two filter factories, which are also the names of
// their device interfaces. The program finds the control filter by its name; the audio
// filter's name differs per rate so that a rate change shows as a new device interface.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tz::filter_names
{

/** The control filter's reference string and friendly name. */
constexpr std::string_view control = "xmosctl";

/** The audio filter's friendly name and the stem of its reference string (8 characters). */
constexpr std::string_view audioStem = "zelaudio";

/** The audio filter's 11-character reference string for a rate: the stem and 3 characters
    per rate ("441", "480", "960"); empty for a rate the device does not run at. */
inline std::string audio (int32_t rate)
{
    switch (rate)
    {
    case 44100:
        return std::string (audioStem) + "441";
    case 48000:
        return std::string (audioStem) + "480";
    case 96000:
        return std::string (audioStem) + "960";
    default:
        return {};
    }
}

} // namespace tz::filter_names
