/*
 * Runs the host program as a child process and talks to its simulated device over a control
 * channel. start() forks and execs the program, openControlWithin() polls until a channel opens,
 * and the settings calls go through that channel. Signals to the child do the rest: removal,
 * arrival, freezing, thawing and shutdown. The methods share the child's pid, -1 while there is
 * none, and the channel, which is null until one opens and again after unplug() or stop().
 */
#include "TolvarHost.h"

#include "device/DeviceDiscovery.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zeltest
{

std::filesystem::path TolvarHost::program()
{
    return ZEL_HOST_PROGRAM;
}

bool TolvarHost::isBuilt()
{
    return std::filesystem::exists (program());
}

TolvarHost::TolvarHost (const std::filesystem::path& folderToUse)
    : folder (folderToUse), runFolder (folder / "run"), stateFolder (folder / "state")
{
    std::filesystem::create_directories (runFolder);
    std::filesystem::create_directories (stateFolder);
    // Replaces the mode with 0700, so only the owner can enter the run folder. The variable set
    // next belongs to the whole process, so the TolvarHost constructed last decides it.
    std::filesystem::permissions (runFolder, std::filesystem::perms::owner_all);
    ::setenv ("TOLVAR_ZEL_RUN_DIR", runFolder.c_str(), 1);
}

TolvarHost::~TolvarHost()
{
    stop();
}

std::vector<std::string> TolvarHost::arguments() const
{
    return {program().string(),
            "--run-dir",
            runFolder.string(),
            "--state-dir",
            stateFolder.string(),
            "--mic",
            "wav:" + micFile().string(),
            "--render",
            "wav:" + playbackFile().string(),
            "--capture-wav",
            recordingFile().string(),
            "--headphones-wav",
            headphonesFile().string()};
}

bool TolvarHost::start()
{
    stop();
    auto args = arguments();
    pid = ::fork();

    if (pid == 0)
    {
        // argv only points into the strings of args, so args has to live until execv replaces the
        // child.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        ::execv (argv[0], argv.data());
        ::_exit (127);
    }

    // A failed fork leaves pid at -1 and returns at once. When the wait runs out pid stays set, so
    // the child counts as running until stop().
    return pid > 0 && openControlWithin (10);
}

bool TolvarHost::openControlWithin (int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (seconds);

    while (std::chrono::steady_clock::now() < deadline)
    {
        // Each turn looks the device up afresh; a missing interface or control path leaves the
        // channel null for another try 20 ms later.
        const auto path = zel::findDeviceInterface();
        const auto controlPath = path ? zel::buildControlPath (*path) : std::nullopt;
        control = controlPath ? zel::openControlChannel (*controlPath, zel::ChannelFlavour::plain) : nullptr;

        if (control != nullptr)
            return true;

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    return false;
}

void TolvarHost::unplug()
{
    control.reset();

    // Without a child pid is -1, and kill with -1 would signal every process the user may signal.
    if (pid > 0)
        ::kill (pid, SIGUSR1);
}

bool TolvarHost::plugIn()
{
    if (pid <= 0)
        return false;

    ::kill (pid, SIGUSR2);
    return openControlWithin (10);
}

bool TolvarHost::freeze()
{
    if (pid <= 0 || ::kill (pid, SIGSTOP) != 0)
        return false;

    // SIGSTOP takes effect a moment after kill returns: the process's state says when it has.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

    while (std::chrono::steady_clock::now() < deadline)
    {
        std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
        std::string number, name, state;
        // The third field is the state, T once stopped. Splitting at spaces needs a program name
        // without any.
        stat >> number >> name >> state;

        if (state == "T")
            return true;

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    return false;
}

void TolvarHost::thaw()
{
    if (pid > 0)
        ::kill (pid, SIGCONT);
}

void TolvarHost::stop()
{
    control.reset();

    if (pid > 0)
    {
        // A stopped process would hold SIGTERM until it runs again.
        ::kill (pid, SIGCONT);
        ::kill (pid, SIGTERM);
        ::waitpid (pid, nullptr, 0);
        // The child is reaped and its number may be reused, so later calls, the destructor's
        // included, must not signal it.
        pid = -1;
    }
}

int32_t TolvarHost::settingsSet (ctl::SettingsSubCode subCode, int32_t value)
{
    ctl::SettingsPacket reply{};
    return control != nullptr
               ? control->request (ctl::IoctlDeviceSettings, ctl::makeSettingsSet (subCode, value), reply)
               : zel::ControlChannel::channelDownStatus;
}

ctl::DeviceInfo TolvarHost::deviceInfo()
{
    ctl::SettingsPacket reply{};

    if (control == nullptr ||
        !ctl::isSuccess (control->request (ctl::IoctlDeviceSettings, ctl::makeSettingsGet (ctl::GetDeviceInfo), reply)))
        return {};

    return ctl::decodeDeviceInfo (reply);
}

std::vector<float> readWavChannel (const std::filesystem::path& file, int channel)
{
    const auto result = tz::readWavFile (file);
    std::vector<float> samples;

    if (!result.error.empty())
        return samples;

    samples.reserve (result.audio.stereo.size() / 2);

    // Samples are interleaved left, right: channel 0 takes indices 0, 2, 4 and channel 1 takes 1,
    // 3, 5. A value of -16384 becomes -0.5.
    for (size_t i = (size_t)channel; i < result.audio.stereo.size(); i += 2)
        samples.push_back ((float)result.audio.stereo[i] / 32768.0f);

    return samples;
}

double toneAmplitude (const float* samples, int numSamples, double frequency, double rate)
{
    const auto w = 2.0 * M_PI * frequency / rate;
    const auto c = 2.0 * std::cos (w);
    double s1 = 0.0, s2 = 0.0;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto s = samples[i] + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }

    // Squared magnitude of the component. A 1 kHz sine of amplitude 0.5 over 48 samples at 48 kHz
    // has magnitude 12, and 2 * 12 / 48 gives 0.5 again. Rounding can push the power just below
    // zero, hence the clamp before the root.
    const auto power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return numSamples > 0 ? 2.0 * std::sqrt (std::max (0.0, power)) / numSamples : 0.0;
}

} // namespace zeltest
