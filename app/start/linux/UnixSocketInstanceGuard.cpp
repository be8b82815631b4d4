/*
 * Uses a file lock to decide whether this start is the first, and a Unix socket to carry a later
 * start's request to the first. claim() must come before listenForActivation(), which refuses
 * anyone but the primary. From then on a thread serves one connection at a time and passes each
 * valid request to the message thread through the async updater. The open lock descriptor is the
 * claim itself: it stays open until the destructor.
 */
#include "UnixSocketInstanceGuard.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace zel
{

namespace
{
constexpr const char* activateRequest = "activate\n";
constexpr const char* confirmation = "ok\n";
constexpr int ioTimeoutMs = 1000;

bool makeSocketAddress (const juce::File& file, sockaddr_un& address)
{
    const auto path = file.getFullPathName().toStdString();
    std::memset (&address, 0, sizeof (address));
    address.sun_family = AF_UNIX;

    // The terminating zero must fit as well: Linux gives sun_path 108 bytes, so the longest usable
    // path has 107.
    if (path.size() >= sizeof (address.sun_path))
        return false;

    std::memcpy (address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

void setTimeouts (int fd, int ms)
{
    // Splits milliseconds into seconds and microseconds: 1500 would become 1 s and 500000 µs. The
    // limit applies to each single send or receive.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof (tv));
    setsockopt (fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof (tv));
}

bool sendAll (int fd, const char* text)
{
    const auto length = std::strlen (text);
    // MSG_NOSIGNAL turns a peer that has hung up into an error return; otherwise SIGPIPE could end
    // the program. A partial send counts as failure.
    return ::send (fd, text, length, MSG_NOSIGNAL) == (ssize_t)length;
}

// Reads one short line (up to and including '\n'); empty on timeout, error or overlong input.
std::string readLine (int fd)
{
    std::string line;
    char c = 0;

    // Reading byte by byte never takes more than the line. The cap of 32 leaves ample room for the
    // longest line in use, the 9 bytes of "activate\n".
    while (line.size() < 32 && ::recv (fd, &c, 1, 0) == 1)
    {
        line.push_back (c);

        if (c == '\n')
            return line;
    }

    return {};
}
} // namespace

// The application name is not used; the folder name is fixed.
std::unique_ptr<InstanceGuard> InstanceGuard::createForCurrentUser (const juce::String&)
{
    return std::make_unique<UnixSocketInstanceGuard> (UnixSocketInstanceGuard::defaultRuntimeFolder());
}

juce::File UnixSocketInstanceGuard::defaultRuntimeFolder()
{
    const auto runtime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});

    // The absolute-path test comes first because juce::File expects a full path. If the variable
    // is unset, relative or names no folder, user 1000 gets /tmp/zel-1000.
    if (juce::File::isAbsolutePath (runtime) && juce::File (runtime).isDirectory())
        return juce::File (runtime).getChildFile ("zel");

    return juce::File ("/tmp/zel-" + juce::String ((int)getuid()));
}

UnixSocketInstanceGuard::UnixSocketInstanceGuard (const juce::File& runtimeFolder)
    : juce::Thread ("instance guard"), folder (runtimeFolder)
{
}

UnixSocketInstanceGuard::~UnixSocketInstanceGuard()
{
    // The thread goes first, since it can still trigger an update; cancelling afterwards keeps a
    // queued callback from reaching a destroyed object.
    stopThread (-1);
    cancelPendingUpdate();

    if (listenFd >= 0)
    {
        ::close (listenFd);
        ::unlink (getSocketFile().getFullPathName().toRawUTF8());
    }

    // Released last: while the lock is held no new primary can have made a socket, so the unlink
    // above removes only this instance's own.
    if (lockFd >= 0)
        ::close (lockFd);
}

bool UnixSocketInstanceGuard::makePrivateFolder()
{
    const auto path = folder.getFullPathName().toStdString();

    // A folder that already exists is no failure here; the checks below decide whether it can be
    // used.
    if (::mkdir (path.c_str(), 0700) != 0 && errno != EEXIST)
    {
        problem = "cannot create " + folder.getFullPathName();
        return false;
    }

    // Another user may have made the folder first (it may sit in /tmp): use it only when it is a
    // real folder of ours that nobody else can enter.
    struct stat info
    {
    };

    // lstat does not follow links, so a symbolic link fails the folder test. The mask picks the
    // group and other bits: 0700 passes, while 0750 leaves 050 and is refused.
    if (::lstat (path.c_str(), &info) != 0 || !S_ISDIR (info.st_mode) || info.st_uid != getuid() ||
        (info.st_mode & 077) != 0)
    {
        problem = folder.getFullPathName() + " is not a private folder of this user";
        return false;
    }

    return true;
}

InstanceGuard::Claim UnixSocketInstanceGuard::claim()
{
    // flock ties the lock to one opening of the file, so a primary that opened it again would
    // collide with its own lock.
    if (lockFd >= 0)
        return isPrimary ? Claim::primary : Claim::secondary;

    if (!makePrivateFolder())
        return Claim::unavailable;

    // O_CLOEXEC keeps programs started from here from inheriting the descriptor and holding the
    // lock after this instance ends. O_NOFOLLOW refuses a symbolic link in the file's place.
    lockFd = ::open (getLockFile().getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);

    if (lockFd < 0)
    {
        problem = "cannot open " + getLockFile().getFullPathName();
        return Claim::unavailable;
    }

    // LOCK_NB returns at once with EWOULDBLOCK when the lock is taken, instead of waiting for the
    // primary to end.
    if (::flock (lockFd, LOCK_EX | LOCK_NB) != 0)
    {
        if (errno == EWOULDBLOCK)
            return Claim::secondary;

        problem = "cannot lock " + getLockFile().getFullPathName();
        return Claim::unavailable;
    }

    // Holding the lock, any socket file left here belongs to an instance that has died.
    ::unlink (getSocketFile().getFullPathName().toRawUTF8());
    isPrimary = true;
    return Claim::primary;
}

bool UnixSocketInstanceGuard::listenForActivation (std::function<void()> onActivationRequest)
{
    if (!isPrimary || listenFd >= 0)
        return false;

    sockaddr_un address{};

    if (!makeSocketAddress (getSocketFile(), address))
    {
        problem = "socket path too long: " + getSocketFile().getFullPathName();
        return false;
    }

    const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (fd < 0)
        return false;

    // The folder is 0700, so nobody else can reach the socket between bind and chmod.
    if (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 ||
        ::chmod (address.sun_path, 0600) != 0 || ::listen (fd, 4) != 0)
    {
        problem = "cannot listen on " + getSocketFile().getFullPathName();
        ::close (fd);
        return false;
    }

    // Descriptor and callback are stored before the thread starts, because run() polls the one and
    // a request leads to the other.
    listenFd = fd;
    onActivation = std::move (onActivationRequest);
    startThread();
    return true;
}

void UnixSocketInstanceGuard::run()
{
    while (!threadShouldExit())
    {
        pollfd p{listenFd, POLLIN, 0};

        // The 100 ms limit lets an idle thread notice a stop request; accept is called only once a
        // connection is waiting.
        if (::poll (&p, 1, 100) <= 0)
            continue;

        const int connection = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);

        if (connection < 0)
            continue;

        serve (connection);
        ::close (connection);
    }
}

void UnixSocketInstanceGuard::serve (int connection)
{
    ucred peer{};
    socklen_t length = sizeof (peer);

    // The system supplies the peer's uid, whatever the peer sends. For a program run by user 1000,
    // a connection from user 1001 is dropped without an answer.
    if (::getsockopt (connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != getuid())
        return;

    setTimeouts (connection, ioTimeoutMs);

    if (readLine (connection) != activateRequest)
        return;

    // The confirmation means that the request is queued, not that the window is already showing.
    // Requests arriving before the callback runs merge into one call.
    triggerAsyncUpdate();
    sendAll (connection, confirmation);
}

void UnixSocketInstanceGuard::handleAsyncUpdate()
{
    if (onActivation)
        onActivation();
}

bool UnixSocketInstanceGuard::activateRunningInstance (int timeoutMs)
{
    sockaddr_un address{};

    if (!makeSocketAddress (getSocketFile(), address))
        return false;

    // A negative time counts as 0, which still allows one attempt because the deadline is checked
    // after connecting.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)juce::jmax (0, timeoutMs);

    // The primary listens only once its window exists; until then the socket is missing or
    // refuses the connection.
    for (;;)
    {
        const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

        if (fd < 0)
            return false;

        if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0)
        {
            setTimeouts (fd, ioTimeoutMs);
            // Once connected, the outcome is final: a missing or different answer returns false
            // without another try.
            const bool confirmed = sendAll (fd, activateRequest) && readLine (fd) == confirmation;
            ::close (fd);
            return confirmed;
        }

        ::close (fd);

        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;

        // With a timeout of 200 ms, refused attempts fall at roughly 0, 50, 100, 150 and 200 ms.
        juce::Thread::sleep (50);
    }
}

} // namespace zel
