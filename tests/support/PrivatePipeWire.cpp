/*
 * Runs a real audio server and session manager as child processes inside a temporary folder. The
 * constructor lays out the folder and points the process environment at it, and start() then
 * brings up the server, waits for its socket and only after that launches the session manager.
 * Queries about nodes go through run(), which starts the command-line tool, waits for it with
 * finish() and reads its output back from a file. play() and record() only hand out a pid, which
 * the caller must pass to finish(). The environment is shared by the whole process, so objects
 * whose lives overlap must go in reverse order of creation.
 */
#include "tests/support/PrivatePipeWire.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/WaitUntil.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace zeltest
{

namespace
{
// Used by index further down: 0 is the server, 1 the session manager, 2 the player, 3 the recorder
// and 4 the query tool, so the order matters.
const char* const tools[] = {"/usr/bin/pipewire", "/usr/bin/wireplumber", "/usr/bin/pw-play", "/usr/bin/pw-record",
                             "/usr/bin/pw-cli"};

void writeFile (const std::filesystem::path& file, const std::string& text)
{
    std::filesystem::create_directories (file.parent_path());
    std::ofstream (file) << text;
}

// A file that cannot be opened reads as an empty string, which lets log() go through logs that
// were never written.
std::string readFile (const std::filesystem::path& file)
{
    std::ifstream in (file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The session manager's own start-up, without what needs D-Bus or touches hardware: no ALSA,
// camera or Bluetooth monitors, no device reservation, no portal, no seat tracking. Linking
// streams to the node they ask for (the policy) stays as shipped.
constexpr const char* sessionManagerMain = R"(load_module("metadata")
default_access.properties["enable-flatpak-portal"] = false
default_access.enable()
device_defaults.enable()
stream_defaults.enable()
load_script("suspend-node.lua")
)";

void stopChild (pid_t& child, int signal)
{
    // A pid of 0 or -1 would make kill() signal the whole process group or every process it may
    // reach. Setting the pid to -1 afterwards makes a second call do nothing.
    if (child <= 0)
        return;
    ::kill (child, signal);
    ::waitpid (child, nullptr, 0);
    child = -1;
}
} // namespace

bool PrivatePipeWire::isInstalled()
{
    for (const auto* tool : tools)
        if (::access (tool, X_OK) != 0)
            return false;
    return true;
}

PrivatePipeWire::PrivatePipeWire()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "zel-pipewire-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so the pattern is now the folder's
    // path.
    if (::mkdtemp (pattern.data()) != nullptr)
        folderPath = pattern;
    runtimePath = folderPath / "runtime";
    std::filesystem::create_directories (runtimePath);
    std::filesystem::permissions (runtimePath, std::filesystem::perms::owner_all);

    writeFile (folderPath / "config/wireplumber/main.lua.d/90-enable-all.lua", sessionManagerMain);
    writeFile (folderPath / "config/wireplumber/bluetooth.lua.d/90-enable-all.lua", "-- no Bluetooth here\n");

    for (const auto& [name, value] : {std::pair<std::string, std::string>{"XDG_RUNTIME_DIR", runtimePath.string()},
                                      {"PIPEWIRE_RUNTIME_DIR", runtimePath.string()},
                                      {"PIPEWIRE_REMOTE", "pipewire-0"}})
    {
        const char* old = std::getenv (name.c_str());
        // The old value is copied before setenv can invalidate getenv's pointer. Nothing stored
        // means the variable was unset, so the destructor removes it instead of leaving it empty.
        savedEnvironment.emplace_back (name, old != nullptr ? std::optional<std::string> (old) : std::nullopt);
        ::setenv (name.c_str(), value.c_str(), 1);
    }
}

PrivatePipeWire::~PrivatePipeWire()
{
    // The daemons have to be gone before the folder is removed, or they could still write into it.
    kill();
    for (const auto& [name, value] : savedEnvironment)
        if (value)
            ::setenv (name.c_str(), value->c_str(), 1);
        else
            ::unsetenv (name.c_str());

    std::error_code ignored;
    if (!folderPath.empty())
        std::filesystem::remove_all (folderPath, ignored);
}

bool PrivatePipeWire::start()
{
    // Also makes a restart possible. It removes the old socket, so the wait below can only be
    // ended by the new server's.
    kill();
    // The daemons' own settings and state stay in the folder; no D-Bus session is asked for.
    const std::vector<std::string> environment{"XDG_CONFIG_HOME=" + (folderPath / "config").string(),
                                               "XDG_STATE_HOME=" + (folderPath / "state").string(),
                                               "DBUS_SESSION_BUS_ADDRESS=", "DISPLAY=", "WAYLAND_DISPLAY="};

    server = startChild ({tools[0]}, folderPath / "pipewire.log", environment);
    if (server <= 0 || !waitUntil ([&] { return std::filesystem::exists (runtimePath / "pipewire-0"); }, 10))
        return false;

    sessionManager = startChild ({tools[1]}, folderPath / "wireplumber.log", environment);
    // A running process is not enough: the session manager must show up in the server's own list
    // of clients. When this fails, whatever has started keeps running until kill() or the
    // destructor.
    return sessionManager > 0 &&
           waitUntil (
               [&] {
                   return run ({tools[4], "ls", "Client"}).find ("\"WirePlumber\"") != std::string::npos;
               },
               10);
}

void PrivatePipeWire::kill()
{
    stopChild (sessionManager, SIGKILL);
    stopChild (server, SIGKILL);
    std::error_code ignored;
    // A server ended by SIGKILL cannot clean up its sockets and locks. A socket left behind would
    // make the next start() believe the server is ready.
    for (const auto* name : {"pipewire-0", "pipewire-0.lock", "pipewire-0-manager", "pipewire-0-manager.lock"})
        std::filesystem::remove (runtimePath / name, ignored);
}

std::string PrivatePipeWire::log() const
{
    std::string text;
    for (const auto* name : {"pipewire.log", "wireplumber.log", "pw-play.log", "pw-record.log"})
        text += readFile (folderPath / name);
    return text;
}

bool PrivatePipeWire::hasNode (const std::string& name) const
{
    // The closing quote makes the match exact at the end: "zel" does not find a node called
    // "zel-2". A failed query gives an empty text and so counts as no node.
    return run ({tools[4], "ls", "Node"}).find ("node.name = \"" + name + "\"") != std::string::npos;
}

bool PrivatePipeWire::waitForNode (const std::string& name, int seconds) const
{
    return waitUntil ([&] { return hasNode (name); }, seconds);
}

pid_t PrivatePipeWire::play (const std::filesystem::path& file, const std::string& target,
                             const std::vector<std::string>& more) const
{
    // At the graph's own cycle (1024 frames), so that a player joining does not make the graph
    // change its cycle under way, which costs a gap however deep the buffers.
    std::vector<std::string> arguments{tools[2], "--target", target, "--latency", "1024"};
    // The extra options come after the defaults so that a repeated one can override them, and the
    // file stays last.
    arguments.insert (arguments.end(), more.begin(), more.end());
    arguments.push_back (file.string());
    return startChild (arguments, folderPath / "pw-play.log");
}

pid_t PrivatePipeWire::record (const std::filesystem::path& file, const std::string& target, int rate,
                               const std::vector<std::string>& more) const
{
    std::vector<std::string> arguments{tools[3],     "--target", target,     "--rate", std::to_string (rate),
                                       "--channels", "2",        "--format", "s16",    "--latency",
                                       "1024"};
    arguments.insert (arguments.end(), more.begin(), more.end());
    arguments.push_back (file.string());
    return startChild (arguments, folderPath / "pw-record.log");
}

std::optional<int> PrivatePipeWire::finish (pid_t child, int seconds, bool interrupt)
{
    if (child <= 0)
        return std::nullopt;
    if (interrupt)
        ::kill (child, SIGINT);

    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child runs and its pid once it has ended. That
    // successful call also reaps it, so only the timeout path needs another wait.
    const bool ended = waitUntil ([&] { return ::waitpid (child, &status, WNOHANG) == child; }, seconds);
    if (!ended)
    {
        ::kill (child, SIGKILL);
        ::waitpid (child, &status, 0);
        return std::nullopt;
    }
    // A child that a signal ended has no exit code and gives nothing, even if it ended in time;
    // one that exits with 3 gives 3.
    return WIFEXITED (status) ? std::optional<int> (WEXITSTATUS (status)) : std::nullopt;
}

std::string PrivatePipeWire::run (const std::vector<std::string>& arguments) const
{
    // Each call uses this same file, so two calls must not overlap.
    const auto output = folderPath / "pw-cli.out";
    const pid_t child = startChild (arguments, output);
    // Only a child that did not start, was ended by a signal or took over 5 seconds gives an empty
    // text; a non-zero exit code still has its output returned.
    if (!finish (child, 5))
        return {};
    return readFile (output);
}

} // namespace zeltest
