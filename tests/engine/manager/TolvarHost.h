// The real tolvar-zel host with its simulated device, started by a test or benchmark in a
// private folder: microphone and system playback from WAV files, recording endpoint and
// headphones recorded to WAV files, settings through the control channel.
#pragma once

#include "device/ControlChannel.h"
#include "protocol/ControlPacket.h"

#include <filesystem>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zeltest
{

class TolvarHost
{
public:
    /** Where the build puts the host. */
    static std::filesystem::path program();
    static bool isBuilt();

    /** Makes the folder's "run" and "state" sub-folders and points TOLVAR_ZEL_RUN_DIR there. */
    explicit TolvarHost (const std::filesystem::path& folder);

    /** Stops the host if it runs. */
    ~TolvarHost();

    std::filesystem::path micFile() const { return folder / "mic.wav"; }
    std::filesystem::path playbackFile() const { return folder / "playback.wav"; }
    std::filesystem::path recordingFile() const { return folder / "recording.wav"; }
    std::filesystem::path headphonesFile() const { return folder / "headphones.wav"; }

    /** The host's command line (the one place that knows it). */
    std::vector<std::string> arguments() const;

    /** Starts the host and waits (up to 10 s) for its device to be published and controllable;
        false when it did not come up. The device keeps its settings across restarts. */
    bool start();

    /** SIGTERM, as a system shutdown; waits for the host to end. The device goes away. */
    void stop();

    /** Surprise removal of the simulated device (the host keeps running). */
    void unplug();

    /** The device arrives again after a removal; waits (up to 10 s) until it is controllable. */
    bool plugIn();

    /** Stops the host process in its tracks (SIGSTOP) and waits until it has taken effect: it
        keeps its sockets but answers nothing, as a hung driver. thaw() lets it run on; stop()
        thaws it first. */
    bool freeze();
    void thaw();

    bool isRunning() const { return pid > 0; }
    pid_t processId() const { return pid; }

    int32_t settingsSet (ctl::SettingsSubCode subCode, int32_t value);
    ctl::DeviceInfo deviceInfo();

private:
    bool openControlWithin (int seconds);

    std::filesystem::path folder, runFolder, stateFolder;
    pid_t pid = -1;
    std::unique_ptr<zel::ControlChannel> control;
};

/** Writes a stereo 16-bit WAV file: `seconds` of frames from the generator (left, right). */
template <typename Generator>
void writeWav (const std::filesystem::path& file, int rate, int seconds, Generator&& generator);

/** Reads the left or right channel of a 16-bit WAV file as floats; empty when unreadable. */
std::vector<float> readWavChannel (const std::filesystem::path& file, int channel);

/** Amplitude of the component at `frequency` in the samples (Goertzel). */
double toneAmplitude (const float* samples, int numSamples, double frequency, double rate);

} // namespace zeltest

#include "TolvarHost.inl"
