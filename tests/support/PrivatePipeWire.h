// A PipeWire server and its session manager (wireplumber) of a test's or benchmark's own: a
// private runtime folder (the only socket anyone here finds), a private configuration (no
// sound cards, no Bluetooth, no D-Bus: it runs as root on a machine with neither) and a private
// state folder, all in a temporary folder. While the object lives, this process and every
// child it starts (the host, pw-play, pw-record) talk to it: XDG_RUNTIME_DIR,
// PIPEWIRE_RUNTIME_DIR and PIPEWIRE_REMOTE point there and are put back afterwards. Both
// daemons are stopped and reaped, and the folder removed, when the object goes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zeltest
{

class PrivatePipeWire
{
public:
    /** pipewire, wireplumber, pw-play, pw-record and pw-cli are installed. */
    static bool isInstalled();

    PrivatePipeWire();
    ~PrivatePipeWire();

    PrivatePipeWire (const PrivatePipeWire&) = delete;
    PrivatePipeWire& operator= (const PrivatePipeWire&) = delete;

    /** Starts both daemons and waits (up to 10 s) until the session manager has joined;
        false when they did not come up (see log()). */
    bool start();

    /** Kills both daemons (SIGKILL, as a crash) and reaps them. */
    void kill();

    const std::filesystem::path& folder() const { return folderPath; }

    /** What the daemons, pw-play and pw-record printed. */
    std::string log() const;

    /** Whether a node with this node.name is on the server (within `seconds`). */
    bool waitForNode (const std::string& name, int seconds = 10) const;
    bool hasNode (const std::string& name) const;

    /** Starts pw-play of `file` to the node `target`, or pw-record from it into `file` (16-bit
        stereo at `rate`), at cycles of 1024 frames and with `more` options (a later one wins);
        the caller waits for it or stops it (finish()). */
    pid_t play (const std::filesystem::path& file, const std::string& target,
                const std::vector<std::string>& more = {}) const;
    pid_t record (const std::filesystem::path& file, const std::string& target, int rate,
                  const std::vector<std::string>& more = {}) const;

    /** Waits up to `seconds` for a child to end (after SIGINT first when `interrupt`); its exit
        code, or nothing when it had to be killed. */
    static std::optional<int> finish (pid_t child, int seconds, bool interrupt = false);

private:
    std::string run (const std::vector<std::string>& arguments) const;

    std::filesystem::path folderPath, runtimePath;
    pid_t server = -1, sessionManager = -1;
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnvironment;
};

} // namespace zeltest
