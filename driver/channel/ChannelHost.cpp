#include "driver/channel/ChannelHost.h"

#include "driver/channel/HostConnection.h"
#include "driver/kernel/linux/PrivateFolder.h"
#include "protocol/ChannelFrame.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tz
{

namespace frame = ctl::channel;

namespace
{
// A peer that takes no reply for this long loses its connection, so a program that stops
// reading cannot hold up the driver's thread completing a request.
constexpr int replySendLimitSeconds = 5;
constexpr int listenBacklog = 16;

// How long the accepting thread rests when the process has run out of descriptors or memory.
constexpr std::chrono::milliseconds exhaustedRest{100};

bool isPlainName (const std::string& name)
{
    return !name.empty() && name.size() < 256 && name != "." && name != ".." &&
           name.find_first_of (std::string_view ("/\0", 2)) == std::string::npos;
}

bool fitsSocketAddress (const std::filesystem::path& path)
{
    return path.native().size() < sizeof (sockaddr_un::sun_path);
}

/** Empty when `folder` is a folder of this user's, made or narrowed to mode 0700; else why not. */
std::string makePrivateFolder (const std::filesystem::path& folder)
{
    const bool made = ::mkdir (folder.c_str(), 0700) == 0;
    if (!made && errno != EEXIST)
        return std::string ("it cannot be made: ") + std::strerror (errno);

    // An existing folder must be a real folder of ours; it is narrowed to the owner.
    struct stat info
    {
    };
    if (::lstat (folder.c_str(), &info) != 0)
        return std::string ("it cannot be looked at: ") + std::strerror (errno);
    if (!S_ISDIR (info.st_mode))
        return "it is not a folder";
    if (info.st_uid != ::geteuid())
        return "it belongs to user " + std::to_string (info.st_uid) + ", not to this user (" +
               std::to_string (::geteuid()) + ")";

    if (::chmod (folder.c_str(), 0700) != 0)
        return std::string ("its mode cannot be set: ") + std::strerror (errno);
    return {};
}

bool writeServiceFile (const std::filesystem::path& path, const std::string& serviceName)
{
    const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;

    const auto text = serviceName + "\n";
    const bool written = ::write (fd, text.data(), text.size()) == static_cast<ssize_t> (text.size());
    return (::close (fd) == 0) && written;
}

int makeListeningSocket (const std::filesystem::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy (address.sun_path, path.c_str(), path.native().size());

    const int fd = ::socket (AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;

    if (::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
    {
        ::close (fd);
        return -1;
    }

    if (::chmod (path.c_str(), 0600) != 0 || ::listen (fd, listenBacklog) != 0)
    {
        ::unlink (path.c_str());
        ::close (fd);
        return -1;
    }

    return fd;
}

/** The peer's process when its user is the host's own or root; nothing for anyone else. */
std::optional<pid_t> trustedPeer (int fd)
{
    ucred peer{};
    socklen_t size = sizeof (peer);
    if (::getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || (peer.uid != ::geteuid() && peer.uid != 0))
        return std::nullopt;
    return peer.pid;
}

/** Held open so that, when the process runs out of descriptors, one can be let go to accept a
    waiting connection and close it: otherwise it stays queued and the listener polls readable
    for ever. */
int openSpareDescriptor() noexcept
{
    return ::open ("/dev/null", O_RDONLY | O_CLOEXEC);
}
} // namespace

//==============================================================================
struct DeviceEntry
{
    std::string instanceId;
    std::filesystem::path folder;
    ControlDispatcher* dispatcher = nullptr;
    bool published = true;
};

class ChannelHost::Impl
{
public:
    ~Impl();

    /** Empty when the host is accepting; else why the run folder cannot be used. */
    std::string start (const std::filesystem::path& runFolder);
    void stop();

    std::shared_ptr<DeviceEntry> publish (const std::string& instanceId, const std::string& serviceName,
                                          ControlDispatcher& dispatcher);
    bool addInterface (const std::shared_ptr<DeviceEntry>& device, const std::string& name);
    bool removeInterface (const std::shared_ptr<DeviceEntry>& device, const std::string& name);
    bool renameInterface (const std::shared_ptr<DeviceEntry>& device, const std::string& from, const std::string& to);
    void unpublish (const std::shared_ptr<DeviceEntry>& device);
    size_t connectionCount (const std::shared_ptr<DeviceEntry>& device);

    std::filesystem::path folder;

private:
    struct Listener
    {
        uint64_t key = 0;
        int fd = -1;
        std::filesystem::path path;
        std::shared_ptr<DeviceEntry> device;
    };

    struct Link
    {
        std::shared_ptr<HostConnection> connection;
        std::shared_ptr<DeviceEntry> device;
        pid_t peer = 0;
    };

    enum class Accepted
    {
        drained,   // nobody is waiting any more
        exhausted, // the process cannot take a connection now: rest before the next try
    };

    void wake() noexcept;
    void acceptLoop();
    Accepted acceptOn (uint64_t key); // lock held
    bool admits (pid_t peer) const;   // lock held
    enum class Refusal
    {
        refused,
        nobodyWaiting,
        impossible
    };
    Refusal refuseWaiting (int listenerFd) noexcept; // lock held
    void retire (Listener& listener);                // lock held
    void reap();                                     // lock held

    int wakeFd = -1;
    int spareFd = -1;
    std::thread acceptThread;

    // Guards everything below. The accept thread holds it only between polls; connection threads
    // never take it.
    std::mutex lock;
    bool stopping = false;
    uint64_t nextKey = 1;
    std::vector<Listener> listeners;
    std::vector<int> retired; // closed by the accept thread, which may be polling them
    std::vector<Link> links;
    std::vector<std::shared_ptr<DeviceEntry>> devices;
};

ChannelHost::Impl::~Impl()
{
    stop();
}

std::string ChannelHost::Impl::start (const std::filesystem::path& runFolder)
{
    folder = runFolder;

    if (folder.has_parent_path())
        if (auto problem = createPrivateFolders (folder.parent_path()); !problem.empty())
            return problem;

    if (auto problem = makePrivateFolder (folder); !problem.empty())
        return problem;

    wakeFd = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0)
        return std::string ("no event for the accepting thread: ") + std::strerror (errno);
    spareFd = openSpareDescriptor();
    links.reserve (maxConnections);

    acceptThread = std::thread ([this] { acceptLoop(); });
    return {};
}

void ChannelHost::Impl::stop()
{
    {
        std::lock_guard guard (lock);
        if (stopping)
            return;
        stopping = true;
    }

    wake();
    if (acceptThread.joinable())
        acceptThread.join();

    std::vector<std::shared_ptr<DeviceEntry>> remaining;
    {
        std::lock_guard guard (lock);
        remaining = devices;
    }
    for (auto& device : remaining)
        unpublish (device);

    // Connections whose held requests were never completed: the driver is done with them now.
    std::vector<Link> left;
    {
        std::lock_guard guard (lock);
        left.swap (links);
        for (int fd : retired)
            ::close (fd);
        retired.clear();
    }
    for (auto& link : left)
    {
        link.connection->shutdownSocket();
        link.connection->join();
    }
    left.clear();

    if (wakeFd >= 0)
        ::close (wakeFd);
    wakeFd = -1;
    if (spareFd >= 0)
        ::close (spareFd);
    spareFd = -1;
}

void ChannelHost::Impl::wake() noexcept
{
    const uint64_t one = 1;
    if (wakeFd >= 0)
        while (::write (wakeFd, &one, sizeof (one)) < 0 && errno == EINTR)
        {
        }
}

//==============================================================================
void ChannelHost::Impl::acceptLoop()
{
    std::vector<pollfd> watched;
    std::vector<uint64_t> keys;
    bool resting = false;

    for (;;)
    {
        {
            std::lock_guard guard (lock);
            for (int fd : retired)
                ::close (fd);
            retired.clear();
            reap();

            if (stopping)
                return;

            // While resting only the wake-up is watched: a listener with a connection waiting
            // would make poll return at once.
            watched.assign (1, pollfd{wakeFd, POLLIN, 0});
            keys.assign (1, 0);
            if (!resting)
            {
                for (const auto& listener : listeners)
                {
                    watched.push_back ({listener.fd, POLLIN, 0});
                    keys.push_back (listener.key);
                }
            }
        }

        const int timeout = resting ? int (exhaustedRest.count()) : -1;
        if (::poll (watched.data(), watched.size(), timeout) < 0 && errno != EINTR)
            return;
        resting = false;

        uint64_t drained = 0;
        while (::read (wakeFd, &drained, sizeof (drained)) > 0)
        {
        }

        std::lock_guard guard (lock);
        for (size_t i = 1; i < watched.size(); ++i)
            if ((watched[i].revents & POLLIN) != 0 && acceptOn (keys[i]) == Accepted::exhausted)
                resting = true;
    }
}

ChannelHost::Impl::Refusal ChannelHost::Impl::refuseWaiting (int listenerFd) noexcept
{
    if (spareFd < 0)
        return Refusal::impossible;

    ::close (spareFd);
    const int fd = ::accept4 (listenerFd, nullptr, nullptr, SOCK_CLOEXEC);
    const bool nobody = fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (fd >= 0)
        ::close (fd);
    spareFd = openSpareDescriptor();
    return fd >= 0 ? Refusal::refused : (nobody ? Refusal::nobodyWaiting : Refusal::impossible);
}

bool ChannelHost::Impl::admits (pid_t peer) const
{
    size_t peerHolds = 0;
    for (const auto& link : links)
        if (link.peer == peer)
            ++peerHolds;

    if (links.size() >= maxConnections || peerHolds >= maxConnectionsPerPeer)
        return false;

    // The last few go only to a program that holds few, so one that floods from several
    // processes cannot lock the program out.
    return links.size() < maxConnections - reservedConnections || peerHolds < reserveHolderLimit;
}

ChannelHost::Impl::Accepted ChannelHost::Impl::acceptOn (uint64_t key)
{
    // A listener removed since the poll accepts nobody more: its device may be gone.
    const auto it = std::find_if (listeners.begin(), listeners.end(), [key] (const auto& l) { return l.key == key; });
    if (it == listeners.end() || stopping)
        return Accepted::drained;

    reap(); // connections that ended since the poll make room

    for (;;)
    {
        const int fd = ::accept4 (it->fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
        {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return Accepted::drained;

            // Out of descriptors (or memory): the waiting connection is refused if a spare
            // descriptor lets it be taken, and the listener rests a moment either way.
            if (errno == EMFILE || errno == ENFILE)
            {
                const auto refusal = refuseWaiting (it->fd);
                if (refusal == Refusal::refused)
                    continue;
                if (refusal == Refusal::nobodyWaiting)
                    return Accepted::drained;
            }
            return Accepted::exhausted;
        }

        const auto peer = trustedPeer (fd);
        if (!peer || !admits (*peer))
        {
            // Refused: the peer sees its connection end before any request is served.
            ::close (fd);
            continue;
        }

        const timeval limit{replySendLimitSeconds, 0};
        ::setsockopt (fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof (limit));

        // No memory or no thread for it: the connection is refused like any other excess.
        std::shared_ptr<HostConnection> connection;
        try
        {
            connection = std::make_shared<HostConnection> (fd, *it->device->dispatcher, [this] { wake(); });
        }
        catch (const std::exception&)
        {
            ::close (fd);
            return Accepted::exhausted;
        }

        links.push_back ({connection, it->device, *peer}); // room for every admitted one is reserved
        try
        {
            connection->start();
        }
        catch (const std::exception&)
        {
            links.pop_back(); // its destructor closes the socket
            return Accepted::exhausted;
        }
    }
}

void ChannelHost::Impl::reap()
{
    for (auto it = links.begin(); it != links.end();)
    {
        if (it->connection->isFinished())
        {
            it->connection->join();
            it = links.erase (it);
        }
        else
        {
            ++it;
        }
    }
}

void ChannelHost::Impl::retire (Listener& listener)
{
    ::unlink (listener.path.c_str());
    retired.push_back (listener.fd);
    listener.fd = -1;
}

//==============================================================================
std::shared_ptr<DeviceEntry> ChannelHost::Impl::publish (const std::string& instanceId, const std::string& serviceName,
                                                         ControlDispatcher& dispatcher)
{
    if (!isPlainName (instanceId) || serviceName.find ('\n') != std::string::npos)
        return nullptr;

    std::lock_guard guard (lock);
    if (stopping)
        return nullptr;

    const bool taken = std::any_of (devices.begin(), devices.end(),
                                    [&] (const auto& device) { return device->instanceId == instanceId; });
    if (taken)
        return nullptr;

    // A folder of the same id left by a host that ended without cleaning up is replaced.
    const auto deviceFolder = folder / instanceId;
    std::error_code error;
    std::filesystem::remove_all (deviceFolder, error);

    if (!makePrivateFolder (deviceFolder).empty() ||
        !writeServiceFile (deviceFolder / std::string (frame::serviceFileName), serviceName))
    {
        std::filesystem::remove_all (deviceFolder, error);
        return nullptr;
    }

    auto device = std::make_shared<DeviceEntry>();
    device->instanceId = instanceId;
    device->folder = deviceFolder;
    device->dispatcher = &dispatcher;
    devices.push_back (device);
    return device;
}

bool ChannelHost::Impl::addInterface (const std::shared_ptr<DeviceEntry>& device, const std::string& name)
{
    if (!isPlainName (name) || name == frame::serviceFileName)
        return false;

    std::lock_guard guard (lock);
    const auto path = device->folder / name;
    std::error_code error;
    if (!device->published || stopping || !fitsSocketAddress (path) ||
        std::filesystem::exists (std::filesystem::symlink_status (path, error)))
        return false;

    const int fd = makeListeningSocket (path);
    if (fd < 0)
        return false;

    listeners.push_back ({nextKey++, fd, path, device});
    wake();
    return true;
}

bool ChannelHost::Impl::removeInterface (const std::shared_ptr<DeviceEntry>& device, const std::string& name)
{
    std::lock_guard guard (lock);
    const auto path = device->folder / name;
    const auto it = std::find_if (listeners.begin(), listeners.end(),
                                  [&] (const auto& l) { return l.device == device && l.path == path; });
    if (it == listeners.end())
        return false;

    retire (*it);
    listeners.erase (it);
    wake();
    return true;
}

bool ChannelHost::Impl::renameInterface (const std::shared_ptr<DeviceEntry>& device, const std::string& from,
                                         const std::string& to)
{
    if (!isPlainName (to) || to == frame::serviceFileName)
        return false;

    std::lock_guard guard (lock);
    const auto oldPath = device->folder / from;
    const auto newPath = device->folder / to;
    const auto it = std::find_if (listeners.begin(), listeners.end(),
                                  [&] (const auto& l) { return l.device == device && l.path == oldPath; });

    std::error_code error;
    if (it == listeners.end() || !fitsSocketAddress (newPath) ||
        std::filesystem::exists (std::filesystem::symlink_status (newPath, error)))
        return false;

    // The listening socket is bound to the file, not the name: it goes on accepting under the new one.
    if (::rename (oldPath.c_str(), newPath.c_str()) != 0)
        return false;

    it->path = newPath;
    return true;
}

void ChannelHost::Impl::unpublish (const std::shared_ptr<DeviceEntry>& device)
{
    std::vector<std::shared_ptr<HostConnection>> closing;
    {
        std::lock_guard guard (lock);
        if (!device->published)
            return;
        device->published = false;

        for (auto it = listeners.begin(); it != listeners.end();)
        {
            if (it->device == device)
            {
                retire (*it);
                it = listeners.erase (it);
            }
            else
            {
                ++it;
            }
        }

        for (auto& link : links)
        {
            if (link.device == device)
            {
                link.connection->shutdownSocket();
                closing.push_back (link.connection);
            }
        }

        std::error_code error;
        std::filesystem::remove_all (device->folder, error);
        devices.erase (std::remove (devices.begin(), devices.end(), device), devices.end());
    }

    wake();

    // After this no request of the device is in dispatch, except the caller's own.
    for (auto& connection : closing)
        if (!connection->isServingThread())
            connection->join();
}

size_t ChannelHost::Impl::connectionCount (const std::shared_ptr<DeviceEntry>& device)
{
    std::lock_guard guard (lock);
    return static_cast<size_t> (std::count_if (links.begin(), links.end(),
                                               [&] (const auto& link)
                                               { return link.device == device && link.connection->isServing(); }));
}

//==============================================================================
struct PublishedDevice::State
{
    std::shared_ptr<ChannelHost::Impl> host;
    std::shared_ptr<DeviceEntry> device;
};

std::unique_ptr<ChannelHost> ChannelHost::create (const std::filesystem::path& runFolder, std::string* whyNot)
{
    auto impl = std::make_shared<Impl>();
    if (auto problem = impl->start (runFolder); !problem.empty())
    {
        if (whyNot != nullptr)
            *whyNot = std::move (problem);
        return nullptr;
    }

    return std::unique_ptr<ChannelHost> (new ChannelHost (std::move (impl)));
}

std::filesystem::path ChannelHost::defaultRunFolder()
{
    return frame::resolveRunFolder (std::getenv (std::string (frame::runFolderVariable).c_str()),
                                    std::getenv (std::string (frame::runtimeFolderVariable).c_str()), ::getuid());
}

ChannelHost::ChannelHost (std::shared_ptr<Impl> implToUse) : impl (std::move (implToUse)) {}

ChannelHost::~ChannelHost()
{
    impl->stop();
}

std::unique_ptr<PublishedDevice> ChannelHost::publishDevice (const std::string& instanceId,
                                                             const std::string& serviceName,
                                                             ControlDispatcher& dispatcher)
{
    auto device = impl->publish (instanceId, serviceName, dispatcher);
    if (device == nullptr)
        return nullptr;

    return std::unique_ptr<PublishedDevice> (
        new PublishedDevice (std::make_unique<PublishedDevice::State> (PublishedDevice::State{impl, device})));
}

const std::filesystem::path& ChannelHost::runFolder() const
{
    return impl->folder;
}

//==============================================================================
PublishedDevice::PublishedDevice (std::unique_ptr<State> stateToUse) : state (std::move (stateToUse)) {}

PublishedDevice::~PublishedDevice()
{
    unpublish();
}

bool PublishedDevice::addInterface (const std::string& name)
{
    return state->host->addInterface (state->device, name);
}

bool PublishedDevice::removeInterface (const std::string& name)
{
    return state->host->removeInterface (state->device, name);
}

bool PublishedDevice::renameInterface (const std::string& from, const std::string& to)
{
    return state->host->renameInterface (state->device, from, to);
}

void PublishedDevice::unpublish()
{
    state->host->unpublish (state->device);
}

const std::filesystem::path& PublishedDevice::folder() const
{
    return state->device->folder;
}

size_t PublishedDevice::connectionCount() const
{
    return state->host->connectionCount (state->device);
}

} // namespace tz
