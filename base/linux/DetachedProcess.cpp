#include "base/DetachedProcess.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zel
{
bool startDetachedProcess (const std::vector<std::string>& argv)
{
    if (argv.empty() || argv.front().empty())
        return false;

    // Built before fork: the child may only make async-signal-safe calls.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back (const_cast<char*> (a.c_str()));
    args.push_back (nullptr);

    // The grandchild reports a failed exec through this pipe; a successful one closes it.
    int report[2];
    if (::pipe2 (report, O_CLOEXEC) != 0)
        return false;

    const auto child = ::fork();
    if (child < 0)
    {
        ::close (report[0]);
        ::close (report[1]);
        return false;
    }

    if (child == 0)
    {
        ::setsid();
        if (::fork() == 0)
        {
            // Nothing of the program's (sockets, files) goes to the started program.
            constexpr unsigned closeOnExec = 1u << 2; // CLOSE_RANGE_CLOEXEC
            if (::syscall (SYS_close_range, 3u, ~0u, closeOnExec) != 0)
                for (int fd = 3; fd < 1024; ++fd)
                    if (fd != report[1])
                        ::close (fd);
            ::execvp (args[0], args.data());
            const int error = errno;
            [[maybe_unused]] const auto n = ::write (report[1], &error, sizeof (error));
            ::_exit (127);
        }
        ::_exit (0);
    }

    ::close (report[1]);
    int status = 0;
    while (::waitpid (child, &status, 0) < 0 && errno == EINTR)
    {
    }

    int error = 0;
    ssize_t n;
    while ((n = ::read (report[0], &error, sizeof (error))) < 0 && errno == EINTR)
    {
    }
    ::close (report[0]);

    return n == 0 && WIFEXITED (status) && WEXITSTATUS (status) == 0;
}
} // namespace zel
