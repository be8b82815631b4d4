// The tolvar-zel host's command line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tz
{

/** Where simulated audio comes from: a generated signal or a WAV file played in a loop. */
struct AudioSourceChoice
{
    enum class Kind
    {
        silence,
        tone,
        noise,
        wav
    };

    Kind kind = Kind::silence;
    std::filesystem::path file; // wav only

    /** "silence", "tone", "noise" or "wav:FILE"; nothing for anything else. */
    static std::optional<AudioSourceChoice> parse (const std::string& text);
};

struct HostOptions
{
    std::filesystem::path runFolder;   // empty: the default run folder
    std::filesystem::path stateFolder; // empty: the default store
    std::string instanceId = "usb-3206-6002-0001";

    // The simulated device.
    uint16_t vendorId = 0x3206;
    uint16_t productId = 0x6002;
    std::string product = "ZEL USB Audio";
    int interfaceCount = 3;
    std::optional<int32_t> rate; // stored as the driver's rate before the device arrives
    double clockPpm = 0;         // how much faster the device's clock runs than the system's
    AudioSourceChoice microphone{AudioSourceChoice::Kind::tone, {}};
    std::filesystem::path headphonesWav;

    // The system audio on the audio filter's pins: the desktop's sound server, or the
    // simulated endpoints with their source and recording file.
    enum class SystemAudio
    {
        automatic, // PipeWire when a server answers on the session, else sim
        sim,
        pipewire
    };
    SystemAudio systemAudio = SystemAudio::automatic;
    AudioSourceChoice render{AudioSourceChoice::Kind::silence, {}};
    std::filesystem::path captureWav;

    // Which USB device: automatic is a real one over libusb when one is present, else the
    // simulated headset.
    enum class UsbChoice
    {
        automatic,
        sim,
        libusb
    };
    UsbChoice usb = UsbChoice::automatic;
    bool anyUac1 = false; // also stream on other makers' class-compliant USB audio devices
    bool probe = false;   // print what the libusb backend finds and exit

    bool showHelp = false;
};

struct ParsedOptions
{
    HostOptions options;
    std::string error; // empty when the command line was understood
};

ParsedOptions parseHostOptions (const std::vector<std::string>& arguments);

/** The --help text: options, signals and what the host prints. */
std::string hostUsage();

} // namespace tz
