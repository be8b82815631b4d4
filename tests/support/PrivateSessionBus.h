// A D-Bus session bus of a test's own (dbus-daemon on a Unix socket in a private folder), a
// StatusNotifierWatcher on it, and what a notification area asks of an item there.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

struct sd_bus;

namespace zeltest
{

class PrivateSessionBus
{
public:
    /** Starts dbus-daemon with the session configuration on a socket in a new private folder
        and waits until it answers. */
    PrivateSessionBus();

    /** Stops the daemon and removes the folder. */
    ~PrivateSessionBus();

    PrivateSessionBus (const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator= (const PrivateSessionBus&) = delete;

    /** "unix:path=...", or empty when no daemon could be started (dbus-daemon missing). */
    const std::string& address() const { return busAddress; }

    /** "DBUS_SESSION_BUS_ADDRESS=..." for a child's environment. */
    std::string environmentEntry() const { return "DBUS_SESSION_BUS_ADDRESS=" + busAddress; }

private:
    std::filesystem::path folder;
    std::string busAddress;
    pid_t pid = -1;
};

/** org.kde.StatusNotifierWatcher at /StatusNotifierWatcher, served on a thread of its own: it
    takes item registrations and says a host is registered. Gone (its name released) when
    destroyed. */
class StatusNotifierWatcher
{
public:
    /** Connects to the bus at `address` and takes the watcher's name; isServing() tells whether
        that worked. */
    explicit StatusNotifierWatcher (const std::string& address);
    ~StatusNotifierWatcher();

    bool isServing() const { return serving; }

    /** The services that registered an item, in order, repeats included. */
    std::vector<std::string> registrations() const;

private:
    sd_bus* bus = nullptr;
    std::atomic<bool> serving{false}, stopping{false};
    mutable std::mutex lock;
    std::vector<std::string> services;
    std::thread thread;
};

/** What a notification area asks of an item, as blocking calls from the test's thread. */
class StatusNotifierHost
{
public:
    explicit StatusNotifierHost (const std::string& address);
    ~StatusNotifierHost();

    bool isConnected() const { return bus != nullptr; }

    struct MenuEntry
    {
        int id;
        std::string label;
    };

    /** The item's menu (the object named by its Menu property) through GetLayout; empty on failure. */
    std::vector<MenuEntry> menu (const std::string& service);

    /** A string property of the item; empty on failure. */
    std::string itemProperty (const std::string& service, const char* name);

    /** Activate (a left click); false when the call failed. */
    bool activate (const std::string& service);

    /** The menu's Event "clicked" on `id`; false when the call failed. */
    bool click (const std::string& service, int id);

private:
    sd_bus* bus = nullptr;
    std::string menuPath (const std::string& service);
};

} // namespace zeltest
