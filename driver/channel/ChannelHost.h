// The host end of the control channel: publishes the driver's devices in the run folder and
// serves the requests that arrive on their device interfaces.
//
// A device is a folder named by its instance id, holding a `service` file and one listening
// socket per device interface (the audio filter's, named by its reference string, and the
// control filter's, `xmosctl`). A connection to any of a device's interfaces goes to that
// device's dispatcher. Each connection is served on a thread of its own, one request after the
// other; a held request (StreamHold) leaves the connection free for the next one.
//
// Connections are bounded, so a client that opens them without end cannot take the host's
// threads, memory or descriptors: beyond the limits a connection is accepted and closed at once.
// One process holds at most maxConnectionsPerPeer; the last reservedConnections of the whole go
// only to a process that holds fewer than reserveHolderLimit, so the program can still connect
// while other processes hold all the rest. When the process runs out of descriptors the waiting
// connection is refused all the same (a spare descriptor makes room to take it) and accepting
// rests a moment, instead of polling a listener that stays readable.
#pragma once

#include "driver/kernel/IoRequest.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace tz
{

class PublishedDevice;

class ChannelHost
{
public:
    /** Prepares `runFolder` (created with mode 0700, as are the missing folders above it; an
        existing one must belong to this user and is narrowed to 0700) and starts accepting.
        nullptr when the folder cannot be used, and then `whyNot` (when given) says why. */
    static std::unique_ptr<ChannelHost> create (const std::filesystem::path& runFolder, std::string* whyNot = nullptr);

    static constexpr size_t maxConnections = 64;
    static constexpr size_t maxConnectionsPerPeer = 16;
    static constexpr size_t reservedConnections = 8;
    static constexpr size_t reserveHolderLimit = 4;

    /** $TOLVAR_ZEL_RUN_DIR, else $XDG_RUNTIME_DIR/tolvar-zel, else /tmp/tolvar-zel-<uid>. */
    static std::filesystem::path defaultRunFolder();

    /** Closes every connection and removes every device still published. */
    ~ChannelHost();

    /** Creates the device folder with its service file (a stale folder of the same id is
        replaced) and returns the handle that adds interfaces and unpublishes. Requests on the
        device's interfaces go to `dispatcher`, which must outlive the returned object. nullptr
        when the instance id is not a plain file name or the folder cannot be made. */
    std::unique_ptr<PublishedDevice> publishDevice (const std::string& instanceId, const std::string& serviceName,
                                                    ControlDispatcher& dispatcher);

    const std::filesystem::path& runFolder() const;

    class Impl;

private:
    explicit ChannelHost (std::shared_ptr<Impl>);
    std::shared_ptr<Impl> impl;
};

/** One published device. It may outlive its host: the host's end unpublishes it. */
class PublishedDevice
{
public:
    /** Unpublishes. */
    ~PublishedDevice();

    /** Creates the listening socket `name` (mode 0600) in the device folder. False when the name
        is not a plain file name, is taken, or the socket cannot be made. */
    bool addInterface (const std::string& name);

    /** Removes the socket; connections already made through it stay. */
    bool removeInterface (const std::string& name);

    /** Renames a socket in place (the audio filter's reference string on a rate change); the
        listening socket and its connections stay. */
    bool renameInterface (const std::string& from, const std::string& to);

    /** Removes the folder and closes every connection to the device (each held request's cancel
        routine runs), and waits until no request of the device is in dispatch. Called from
        within a dispatch of this device, it does not wait for that one. Idempotent. */
    void unpublish();

    const std::filesystem::path& folder() const;

    /** Connections to the device that are being served now. */
    size_t connectionCount() const;

private:
    friend class ChannelHost;
    struct State;
    explicit PublishedDevice (std::unique_ptr<State>);
    std::unique_ptr<State> state;
};

} // namespace tz
