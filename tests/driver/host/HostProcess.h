// The real tolvar-zel host started by a test: a private run folder and state folder under a
// temporary folder, the host's output in a file there. The host is stopped (killed if it must
// be) and the folder removed when the object goes, so nothing outlives the test.
#pragma once

#include "tests/support/WaitUntil.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tz::test
{

using zeltest::waitUntil;

class HostProcess
{
public:
    static constexpr const char* instanceId = "usb-3206-6002-0001";

    explicit HostProcess (std::vector<std::string> extraArguments = {}, std::filesystem::path stateFolderToUse = {})
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tz-host-XXXXXX").string();
        if (::mkdtemp (pattern.data()) == nullptr)
            return;
        folder = pattern;
        runFolder = folder / "run";
        stateFolder = stateFolderToUse.empty() ? folder / "state" : stateFolderToUse;
        start (std::move (extraArguments));
    }

    ~HostProcess()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all (folder, ignored);
    }

    HostProcess (const HostProcess&) = delete;
    HostProcess& operator= (const HostProcess&) = delete;

    std::filesystem::path deviceFolder() const { return runFolder / instanceId; }

    /** Waits until the device's control filter is published. */
    bool waitForDevice() const
    {
        return waitUntil ([&] { return std::filesystem::exists (deviceFolder() / "xmosctl"); });
    }

    bool waitForNoDevice() const
    {
        return waitUntil ([&] { return !std::filesystem::exists (deviceFolder()); });
    }

    void signal (int number) const
    {
        if (pid > 0)
            ::kill (pid, number);
    }

    /** SIGSTOP, and waits until it has taken effect: the host keeps its sockets but answers
        nothing, as a hung driver. SIGCONT lets it run on. */
    bool freeze() const
    {
        signal (SIGSTOP);
        return waitUntil (
            [&]
            {
                std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
                std::string number, name, state;
                stat >> number >> name >> state;
                return state == "T";
            });
    }

    /** SIGTERM, then the exit code (-1 when it did not exit normally). */
    int terminate()
    {
        signal (SIGTERM);
        return wait();
    }

    /** Waits for the host to end by itself; its exit code (-1 when it did not exit normally). */
    int wait()
    {
        if (pid <= 0)
            return -1;
        int status = 0;
        ::waitpid (pid, &status, 0);
        pid = -1;
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    std::string output() const
    {
        std::ifstream in (folder / "host.out");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path folder, runFolder, stateFolder;
    pid_t pid = -1;

private:
    void start (std::vector<std::string> extra)
    {
        std::vector<std::string> arguments{ZEL_HOST_PROGRAM, "--run-dir", runFolder.string(), "--state-dir",
                                           stateFolder.string()};
        arguments.insert (arguments.end(), extra.begin(), extra.end());
        const auto out = (folder / "host.out").string();

        pid = ::fork();
        if (pid == 0)
        {
            std::freopen (out.c_str(), "w", stdout);
            std::freopen (out.c_str(), "a", stderr);
            std::vector<char*> argv;
            for (auto& a : arguments)
                argv.push_back (a.data());
            argv.push_back (nullptr);
            ::execv (argv[0], argv.data());
            ::_exit (127);
        }
    }
};

} // namespace tz::test
