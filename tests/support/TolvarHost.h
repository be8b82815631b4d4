// The real tolvar-zel host with its simulated device, started by a test or benchmark: private
// run and state folders under a temporary folder, the host's output in a file there. The host
// is always stopped and reaped, and the folder removed, when the object goes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zeltest
{

class TolvarHost
{
public:
    /** The simulated device's folder name in the run folder (the host's default). */
    static constexpr const char* instanceId = "usb-3206-6002-0001";

    /** Where the build puts the host. */
    static std::filesystem::path program();
    static bool isBuilt();

    /** Makes the temporary folder with its "run" sub-folder and points TOLVAR_ZEL_RUN_DIR there,
        for the program's code under test. `stateFolder` keeps the settings across hosts (by
        default the folder's "state"). `arguments` go on the host's command line after the
        folders. Nothing runs before start(). */
    explicit TolvarHost (std::vector<std::string> arguments = {}, std::filesystem::path stateFolder = {});

    /** Stops the host (SIGKILL when it must) and removes the temporary folder. */
    ~TolvarHost();

    TolvarHost (const TolvarHost&) = delete;
    TolvarHost& operator= (const TolvarHost&) = delete;

    const std::filesystem::path& folder() const { return folderPath; }
    const std::filesystem::path& runFolder() const { return runPath; }
    const std::filesystem::path& stateFolder() const { return statePath; }
    std::filesystem::path deviceFolder() const { return runPath / instanceId; }

    /** The settings file the host keeps in its state folder. */
    std::filesystem::path settingsFile() const { return statePath / "tolvar-zel-service.conf"; }

    /** The settings file as text (empty before the host has saved any). */
    std::string settingsText() const;

    /** WAV files in the folder for the simulated device's microphone and the system playback
        (written by the caller before start()), and the recordings the host makes of the
        recording endpoint and the headphones; useWavFiles() puts all four on the command line. */
    std::filesystem::path micFile() const { return folderPath / "mic.wav"; }
    std::filesystem::path playbackFile() const { return folderPath / "playback.wav"; }
    std::filesystem::path recordingFile() const { return folderPath / "recording.wav"; }
    std::filesystem::path headphonesFile() const { return folderPath / "headphones.wav"; }
    void useWavFiles();

    /** More arguments for the host's command line, from the next start() on. */
    void addArguments (const std::vector<std::string>& arguments);

    /** Starts the host and waits (up to 10 s) for its status line, which it prints once the
        device is published; false when it ended or did not come up (see output()). Stops a
        host that runs first; the device keeps its settings across restarts. */
    bool start();

    /** Starts the host without waiting, for a command line it should refuse. */
    void launch();

    /** Everything the host printed, both streams. */
    std::string output() const;

    /** True once `text` appears in the host's output (within `seconds`). */
    bool waitForOutput (const std::string& text, int seconds = 10) const;

    /** The device's control filter is published, or gone. */
    bool waitForDevice() const;
    bool waitForNoDevice() const;

    /** Sends a signal; the named ones are the host's: surprise removal (SIGUSR1), the device
        arriving again (SIGUSR2, waits up to 10 s for it), low and full power (SIGRTMIN and
        SIGRTMIN+1) and the device's event (SIGRTMIN+2). */
    void signal (int number) const;
    void unplug() const;
    bool plugIn() const;
    void powerDown() const;
    void powerUp() const;
    void raiseDeviceEvent() const;

    /** How many vendor requests with this bRequest the simulated device received since it
        arrived, as the host reports them (SIGRTMIN+3); nothing when there is no device or the
        host does not answer. */
    std::optional<int> vendorRequestCount (int request) const;

    /** Stops the host in its tracks (SIGSTOP) and waits until that has taken effect: it keeps
        its sockets but answers nothing, as a hung driver. thaw() lets it run on. */
    bool freeze() const;
    void thaw() const;

    /** SIGTERM, as a system shutdown, then waits for the host to end; its exit code (-1 when
        it did not exit normally or was not running). A frozen host is thawed first. */
    int stop();

    /** SIGKILL, as a crash; waits for the host to end. */
    void kill();

    /** Waits for the host to end by itself; its exit code (-1 when it did not exit normally). */
    int wait();

    bool isRunning() const { return pid > 0; }
    pid_t processId() const { return pid; }

private:
    std::filesystem::path folderPath, runPath, statePath;
    std::vector<std::string> extraArguments;
    pid_t pid = -1;
};

} // namespace zeltest
