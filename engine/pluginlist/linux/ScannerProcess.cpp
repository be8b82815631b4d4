/*
 * Runs a scanner as a child process in a process group of its own and talks to it over one end of
 * a socket pair, whose other end is the child's standard input and output. start() spawns the
 * child and hands its pid, the socket and the work folder to an object that gives them up in its
 * destructor. The pid doubles as state: once the child has been waited for it is -1, and no
 * further signal is sent.
 */
#include "engine/pluginlist/ScannerProcess.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace zel
{

namespace
{
/** A process that has closed its output is given this long to end before it is killed. */
constexpr int endGraceMs = 500;

class PosixScannerProcess final : public ScannerProcess
{
public:
    PosixScannerProcess (pid_t childPid, int socket, juce::File folder)
        : pid (childPid), fd (socket), workFolder (std::move (folder))
    {
    }

    ~PosixScannerProcess() override
    {
        if (pid > 0)
        {
            // Its whole group: a plug-in may have started processes of its own.
            ::kill (-pid, SIGKILL);
            // Collects the killed child's status, so that no zombie is left behind.
            reap (0);
        }
        ::close (fd);
        // Comes last, when the child can no longer write into the folder.
        workFolder.deleteRecursively (false);
    }

    bool send (const std::vector<uint8_t>& bytes) override
    {
        size_t done = 0;
        while (done < bytes.size())
        {
            // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed
            // connection an error return instead of a SIGPIPE, which by default ends the program.
            const auto n = ::send (fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += (size_t)n;
        }
        return true;
    }

    Output read (std::vector<uint8_t>& into, int waitMs) override
    {
        pollfd p{fd, POLLIN, 0};
        // poll takes a negative time as "wait forever", so it is raised to 0.
        const auto ready = ::poll (&p, 1, juce::jmax (0, waitMs));
        if (ready <= 0)
            return Output::nothing;

        uint8_t chunk[16384];
        const auto n = ::recv (fd, chunk, sizeof (chunk), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return Output::nothing;
        // 0 means the other end is closed; remaining errors count as the end too, since no more
        // answers can be expected.
        if (n <= 0)
            return Output::ended;
        into.insert (into.end(), chunk, chunk + n);
        return Output::bytes;
    }

    juce::String waitForEnd() override
    {
        // Already reaped: a repeated call gives the text kept from the first.
        if (pid <= 0)
            return endText;

        for (int waited = 0; waited < endGraceMs; waited += 10)
        {
            // Asks without blocking, every 10 ms and at most 50 times, before the group is killed.
            if (reap (WNOHANG))
                return endText;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        ::kill (-pid, SIGKILL);
        reap (0);
        return endText;
    }

private:
    bool reap (int options)
    {
        int status = 0;
        pid_t got;
        do
            got = ::waitpid (pid, &status, options);
        while (got < 0 && errno == EINTR);

        // Happens with WNOHANG only: the child is still running, and the pid stays valid.
        if (got == 0)
            return false;
        if (got == pid)
            endText = WIFSIGNALED (status) ? "signal " + juce::String (WTERMSIG (status))
                                           : "exit status " + juce::String (WEXITSTATUS (status));
        // Also set when waitpid fails, where endText keeps its former text. The system may give
        // the number to another process from now on, so it must not be signalled again.
        pid = -1;
        return true;
    }

    pid_t pid;
    const int fd;
    const juce::File workFolder;
    juce::String endText{"ended"};
};
} // namespace

std::unique_ptr<ScannerProcess> ScannerProcess::start (const juce::File& program, const juce::File& workFolder,
                                                       juce::String& error)
{
    if (!program.existsAsFile())
    {
        error = program.getFullPathName() + " is missing";
        return nullptr;
    }

    // One stream socket for both directions: the program side writes without SIGPIPE.
    int sockets[2];
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
    {
        error = "no socket: " + juce::String (std::strerror (errno));
        return nullptr;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // The copies made by dup2 survive exec, while the socket pair's own descriptors close there
    // through SOCK_CLOEXEC.
    posix_spawn_file_actions_adddup2 (&actions, sockets[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, sockets[1], STDOUT_FILENO);

    // A group of its own, so that it and whatever a plug-in starts can be killed together.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    // 0 makes the child the leader of a new group numbered like its pid, which kill (-pid) relies
    // on.
    posix_spawnattr_setpgroup (&attributes, 0);
    // Nothing of the program's signal handling: blocked or ignored signals would outlive exec.
    sigset_t none, defaults;
    sigemptyset (&none);
    sigemptyset (&defaults);
    for (const auto s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD})
        sigaddset (&defaults, s);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &defaults);
    // The group, mask and default signals set above take effect only through their flags.
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const auto path = program.getFullPathName().toStdString();
    const auto folder = workFolder.getFullPathName().toStdString();
    char* argv[] = {const_cast<char*> (path.c_str()), const_cast<char*> (folder.c_str()), nullptr};

    pid_t pid = -1;
    const auto spawned = posix_spawn (&pid, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy (&actions);
    // The parent's copy of the child's end is closed next: while it stayed open, recv would not
    // report an end when the child goes.
    posix_spawnattr_destroy (&attributes);
    ::close (sockets[1]);

    if (spawned != 0)
    {
        ::close (sockets[0]);
        // posix_spawn returns its error number, so the text comes from `spawned` and not from
        // errno.
        error = program.getFullPathName() + " cannot be started: " + juce::String (std::strerror (spawned));
        return nullptr;
    }
    return std::make_unique<PosixScannerProcess> (pid, sockets[0], workFolder);
}

} // namespace zel
