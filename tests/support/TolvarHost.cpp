/*
 * Runs the host as a child process and steers it from outside: arguments set it up, signals
 * trigger device events, and what it does is read back from its output file, its run folder and
 * its exit code. launch() ends an earlier child before it starts the next, start() adds the wait
 * for the status line, and stop() and kill() both end in wait(), which reaps the child. The shared
 * state is pid: signals go out only while it is positive, and wait() sets it back to -1.
 */
#include "TolvarHost.h"

#include "ChildProcess.h"
#include "WaitUntil.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace zeltest
{
namespace
{
std::string readFile (const std::filesystem::path& file)
{
    std::ifstream in (file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A child ended by a signal has no exit status, so it gives -1; one that called exit (3) gives 3.
int exitCodeOf (int status)
{
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}
} // namespace

std::filesystem::path TolvarHost::program()
{
    return ZEL_HOST_PROGRAM;
}

bool TolvarHost::isBuilt()
{
    return std::filesystem::exists (program());
}

TolvarHost::TolvarHost (std::vector<std::string> arguments, std::filesystem::path stateFolder)
    : extraArguments (std::move (arguments))
{
    // mkdtemp replaces the X characters in place and so needs a writable string. If it fails,
    // folderPath stays empty and the destructor removes nothing.
    std::string pattern = (std::filesystem::temp_directory_path() / "tolvar-zel-test-XXXXXX").string();
    if (::mkdtemp (pattern.data()) != nullptr)
        folderPath = pattern;

    runPath = folderPath / "run";
    statePath = stateFolder.empty() ? folderPath / "state" : std::move (stateFolder);
    ::setenv ("TOLVAR_ZEL_RUN_DIR", runPath.c_str(), 1);
}

TolvarHost::~TolvarHost()
{
    // The child has to be gone before the folder is removed, or it could still create files there.
    kill();

    if (!folderPath.empty())
    {
        std::error_code ignored;
        std::filesystem::remove_all (folderPath, ignored);
    }
}

std::string TolvarHost::settingsText() const
{
    return readFile (settingsFile());
}

void TolvarHost::useWavFiles()
{
    addArguments ({"--mic", "wav:" + micFile().string(), "--render", "wav:" + playbackFile().string(), "--capture-wav",
                   recordingFile().string(), "--headphones-wav", headphonesFile().string()});
}

void TolvarHost::addArguments (const std::vector<std::string>& arguments)
{
    extraArguments.insert (extraArguments.end(), arguments.begin(), arguments.end());
}

void TolvarHost::launch()
{
    // Overwriting pid while a child runs would leave that one running with nobody to reap it.
    // Without a child this does nothing.
    stop();

    // The simulated headset and system audio unless a test asks for others: a test host never
    // reaches for the machine's own USB devices, and a sound server that happens to run on the
    // machine must not change what the host does under test (a later option wins).
    std::vector<std::string> arguments{
        program().string(), "--run-dir", runPath.string(), "--state-dir", statePath.string(), "--system-audio", "sim"};
    if (std::find (extraArguments.begin(), extraArguments.end(), "--usb") == extraArguments.end())
        arguments.insert (arguments.end(), {"--usb", "sim"});
    arguments.insert (arguments.end(), extraArguments.begin(), extraArguments.end());
    const auto out = (folderPath / "host.out").string();

    pid = startChild (arguments, out);
}

bool TolvarHost::start()
{
    launch();
    return pid > 0 && waitForOutput ("tolvar-zel: device ");
}

std::string TolvarHost::output() const
{
    return readFile (folderPath / "host.out");
}

bool TolvarHost::waitForOutput (const std::string& text, int seconds) const
{
    auto ended = [this]
    {
        // Looks without reaping: wait() still gets the exit code.
        siginfo_t info{};
        // With WNOHANG, waitid also returns 0 when the child has not ended; si_pid then keeps the
        // zero set above, so only a matching si_pid means the end.
        return pid <= 0 ||
               (::waitid (P_PID, id_t (pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid);
    };

    // A host that has ended prints nothing more: no need to wait out the limit.
    waitUntil ([&] { return output().find (text) != std::string::npos || ended(); }, seconds);
    // The wait also finishes when the host ends, so the text is looked for once more; it may have
    // been printed just before the end.
    return output().find (text) != std::string::npos;
}

bool TolvarHost::waitForDevice() const
{
    return waitUntil ([&] { return std::filesystem::exists (deviceFolder() / "xmosctl"); });
}

bool TolvarHost::waitForNoDevice() const
{
    return waitUntil ([&] { return !std::filesystem::exists (deviceFolder()); });
}

void TolvarHost::signal (int number) const
{
    if (pid > 0)
        ::kill (pid, number);
}

void TolvarHost::unplug() const
{
    signal (SIGUSR1);
}

bool TolvarHost::plugIn() const
{
    // A device folder that is still there satisfies the wait at once, so after unplug() call
    // waitForNoDevice() first to see a real arrival.
    signal (SIGUSR2);
    return pid > 0 && waitForDevice();
}

void TolvarHost::powerDown() const
{
    signal (SIGRTMIN);
}

void TolvarHost::powerUp() const
{
    signal (SIGRTMIN + 1);
}

void TolvarHost::raiseDeviceEvent() const
{
    signal (SIGRTMIN + 2);
}

std::optional<int> TolvarHost::vendorRequestCount (int request) const
{
    const std::string prefix = "tolvar-zel: vendor requests";
    const auto answers = [&]
    {
        const auto text = output();
        int n = 0;
        for (auto at = text.find (prefix); at != std::string::npos; at = text.find (prefix, at + 1))
            ++n;
        return n;
    };

    // Counted before the signal, so that an earlier answer is not taken for this one: with two
    // answers in the file, only a third ends the wait.
    const auto before = answers();
    signal (SIGRTMIN + 3);
    if (pid <= 0 || !waitUntil ([&] { return answers() > before; }))
        return std::nullopt;

    const auto text = output();
    const auto start = text.rfind (prefix);
    const auto line = text.substr (start, text.find ('\n', start) - start);
    if (line.find ("(no device)") != std::string::npos)
        return std::nullopt;

    // The mask and the padding give two hex digits, so request 5 is looked up as " 0x05="; a
    // request that the line does not list counts as 0.
    char key[16];
    std::snprintf (key, sizeof (key), " 0x%02x=", request & 0xff);
    const auto at = line.find (key);
    return at == std::string::npos ? 0 : std::atoi (line.c_str() + at + std::strlen (key));
}

bool TolvarHost::freeze() const
{
    if (pid <= 0)
        return false;

    // SIGSTOP takes effect a moment after kill returns, thread by thread: the host answers
    // nothing only once every one of its threads is stopped.
    signal (SIGSTOP);
    const auto tasks = std::filesystem::path ("/proc") / std::to_string (pid) / "task";
    return waitUntil (
        [&]
        {
            std::error_code error;
            bool any = false;
            for (const auto& task : std::filesystem::directory_iterator (tasks, error))
            {
                std::ifstream stat (task.path() / "stat");
                std::string number, name, state;
                stat >> number >> name >> state;
                if (state != "T")
                    return false;
                any = true;
            }
            // An empty or unreadable task list, as when the process is gone, must not pass for a
            // stopped host, so at least one thread has to be seen.
            return any && !error;
        },
        10);
}

void TolvarHost::thaw() const
{
    signal (SIGCONT);
}

int TolvarHost::stop()
{
    // A stopped process would hold SIGTERM until it runs again.
    thaw();
    signal (SIGTERM);
    return wait();
}

void TolvarHost::kill()
{
    // SIGKILL also ends a stopped process, so no thaw() is needed here.
    signal (SIGKILL);
    wait();
}

int TolvarHost::wait()
{
    if (pid <= 0)
        return -1;

    int status = 0;
    ::waitpid (pid, &status, 0);
    // Once reaped, the number can go to another process, which a later signal() would then hit.
    pid = -1;
    return exitCodeOf (status);
}

} // namespace zeltest
