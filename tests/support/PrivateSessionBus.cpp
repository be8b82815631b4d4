/*
 * Gives tests a D-Bus daemon of their own and both ends of the tray icon protocol around it. The
 * bus object starts the daemon on a socket in a temporary folder and publishes the address only
 * once a call has been answered. The watcher takes the well-known name on that bus and serves it
 * from its own thread, noting each registration under a lock. The host has a separate connection
 * and makes blocking calls to an item to read its properties and menu or to trigger it. A
 * connection that could not be made is kept as null, and the host's calls then give empty results
 * or false.
 */
#include "PrivateSessionBus.h"
#include "ChildProcess.h"
#include "PrivateXServer.h"
#include "WaitUntil.h"

#include <systemd/sd-bus.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace zeltest
{

namespace
{
namespace fs = std::filesystem;

constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* watcherInterface = "org.kde.StatusNotifierWatcher";
constexpr const char* itemPath = "/StatusNotifierItem";
constexpr const char* itemInterface = "org.kde.StatusNotifierItem";
constexpr const char* menuInterface = "com.canonical.dbusmenu";

sd_bus* connectTo (const std::string& address)
{
    sd_bus* bus = nullptr;
    if (address.empty() || sd_bus_new (&bus) < 0)
        return nullptr;
    // Being a bus client makes sd-bus say Hello to the daemon, which it needs before it routes any
    // calls. Starting only begins the handshake, so a connection returned here need not be
    // complete yet; answers() therefore makes a real call.
    if (sd_bus_set_address (bus, address.c_str()) < 0 || sd_bus_set_bus_client (bus, 1) < 0 || sd_bus_start (bus) < 0)
    {
        sd_bus_unref (bus);
        return nullptr;
    }
    return bus;
}

// Connected, and the daemon answers a call.
bool answers (const std::string& address)
{
    sd_bus* bus = connectTo (address);
    if (bus == nullptr)
        return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call_method (bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "GetId", &error, nullptr, "");
    sd_bus_error_free (&error);
    sd_bus_flush_close_unref (bus);
    return r >= 0;
}

// A call's reply, or null; the caller unrefs it.
sd_bus_message* call (sd_bus* bus, const std::string& service, const char* path, const char* interface,
                      const char* member, const char* types, ...)
{
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // Checked before va_start, so that every path after it passes through the one va_end.
    if (bus == nullptr)
        return nullptr;

    va_list args;
    va_start (args, types);
    sd_bus_message* request = nullptr;
    int result = sd_bus_message_new_method_call (bus, &request, service.c_str(), path, interface, member);
    // The type string decides how many arguments are taken and how wide they are, so they must
    // match it exactly: "ss" takes two C strings, and an empty array such as "as" takes just the
    // count 0.
    if (result >= 0 && types != nullptr && *types != '\0')
        result = sd_bus_message_appendv (request, types, args);
    va_end (args);
    // A timeout of 0 means sd-bus's default, so an item that never replies holds up the caller for
    // that long.
    if (result >= 0)
        result = sd_bus_call (bus, request, 0, &error, &reply);
    // Accepts null, so this also covers a request that could not be created.
    sd_bus_message_unref (request);
    sd_bus_error_free (&error);
    return result >= 0 ? reply : nullptr;
}
} // namespace

//==================================================================================================
PrivateSessionBus::PrivateSessionBus()
{
    const std::string daemon = fs::exists ("/usr/bin/dbus-daemon") ? "/usr/bin/dbus-daemon" : "";
    if (daemon.empty())
        return;

    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/zel-bus-XXXXXX";
    if (::mkdtemp (pattern) == nullptr)
        return;
    folder = pattern;

    const auto address = "unix:path=" + (folder / "bus").string();
    // Without --nofork the daemon would move to another process, and pid would no longer be the
    // one to stop.
    pid = startChild ({daemon, "--session", "--nofork", "--nopidfile", "--address=" + address}, folder / "daemon.txt");
    // If no answer comes within 20 seconds busAddress stays empty, which connectTo() turns into a
    // null connection.
    if (pid > 0 && waitUntil ([&] { return answers (address); }, 20))
        busAddress = address;
}

PrivateSessionBus::~PrivateSessionBus()
{
    // The daemon is stopped first, as its socket and its output file are in the folder.
    stopChild (pid);
    if (!folder.empty())
        fs::remove_all (folder);
}

//==================================================================================================
StatusNotifierWatcher::StatusNotifierWatcher (const std::string& address)
{
    // Static because sd-bus keeps pointing at the table for as long as the object is registered.
    // The handlers capture nothing, so they can be plain function pointers and reach the watcher
    // through userdata, the `this` passed on registration.
    static constexpr sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START (0),
        SD_BUS_METHOD (
            "RegisterStatusNotifierItem", "s", "",
            [] (sd_bus_message* m, void* userdata, sd_bus_error*)
            {
                auto& self = *static_cast<StatusNotifierWatcher*> (userdata);
                const char* service = nullptr;
                // The string belongs to the message, so it is copied into the list below. A
                // negative result returned from a handler becomes an error reply to the caller.
                if (const int r = sd_bus_message_read (m, "s", &service); r < 0)
                    return r;
                {
                    // Held only for the append, so registrations() on another thread never waits
                    // for bus traffic. The entry is stored before the reply is sent, so a client
                    // that has its reply is already in the list.
                    const std::scoped_lock l (self.lock);
                    self.services.emplace_back (service);
                }
                sd_bus_emit_signal (self.bus, "/StatusNotifierWatcher", watcherInterface,
                                    "StatusNotifierItemRegistered", "s", service);
                return sd_bus_reply_method_return (m, "");
            },
            SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD (
            "RegisterStatusNotifierHost", "s", "",
            [] (sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return (m, ""); },
            SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_PROPERTY (
            "IsStatusNotifierHostRegistered", "b",
            [] (sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
            { return sd_bus_message_append (reply, "b", 1); },
            0, 0),
        SD_BUS_PROPERTY (
            "ProtocolVersion", "i",
            [] (sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
            { return sd_bus_message_append (reply, "i", 0); },
            0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_SIGNAL ("StatusNotifierItemRegistered", "s", 0),
        SD_BUS_SIGNAL ("StatusNotifierHostRegistered", "", 0),
        SD_BUS_VTABLE_END};

    bus = connectTo (address);
    // The object is added before the name is requested, so whoever finds the name also finds the
    // object. With flags 0 the request fails if the name is already owned, and then neither the
    // thread nor serving is set.
    if (bus == nullptr ||
        sd_bus_add_object_vtable (bus, nullptr, "/StatusNotifierWatcher", watcherInterface, vtable, this) < 0 ||
        sd_bus_request_name (bus, watcherName, 0) < 0)
        return;

    serving = true;
    thread = std::thread (
        [this]
        {
            // A result of 0 means nothing is left to process, so the thread sleeps for up to 50000
            // microseconds. The destructor therefore waits about 50 ms at most on an idle bus.
            while (!stopping)
                if (sd_bus_process (bus, nullptr) == 0)
                    sd_bus_wait (bus, 50000);
        });
}

StatusNotifierWatcher::~StatusNotifierWatcher()
{
    // The order matters: a bus connection must not be used from two threads at once, so the thread
    // is joined before the connection is closed.
    stopping = true;
    if (thread.joinable())
        thread.join();
    if (bus != nullptr)
        sd_bus_flush_close_unref (bus);
}

std::vector<std::string> StatusNotifierWatcher::registrations() const
{
    // Gives a copy in order of arrival; an item that registers twice appears twice.
    const std::scoped_lock l (lock);
    return services;
}

//==================================================================================================
StatusNotifierHost::StatusNotifierHost (const std::string& address) : bus (connectTo (address)) {}

StatusNotifierHost::~StatusNotifierHost()
{
    if (bus != nullptr)
        sd_bus_flush_close_unref (bus);
}

std::string StatusNotifierHost::menuPath (const std::string& service)
{
    std::string path;
    if (auto* reply =
            call (bus, service, itemPath, "org.freedesktop.DBus.Properties", "Get", "ss", itemInterface, "Menu"))
    {
        const char* p = nullptr;
        // Opens the variant and insists on an object path inside; any other type fails and leaves
        // the path empty. The pointer is into the reply, so it is copied before the unref.
        if (sd_bus_message_read (reply, "v", "o", &p) >= 0 && p != nullptr)
            path = p;
        sd_bus_message_unref (reply);
    }
    return path;
}

std::string StatusNotifierHost::itemProperty (const std::string& service, const char* name)
{
    std::string value;
    if (auto* reply =
            call (bus, service, itemPath, "org.freedesktop.DBus.Properties", "Get", "ss", itemInterface, name))
    {
        const char* s = nullptr;
        // Only string properties can be read: one of another type, a missing one and an empty one
        // all give an empty string.
        if (sd_bus_message_read (reply, "v", "s", &s) >= 0 && s != nullptr)
            value = s;
        sd_bus_message_unref (reply);
    }
    return value;
}

std::vector<StatusNotifierHost::MenuEntry> StatusNotifierHost::menu (const std::string& service)
{
    std::vector<MenuEntry> entries;
    const auto path = menuPath (service);
    if (path.empty())
        return entries;

    // Asks for the layout from item 0, the root, at unlimited depth (-1); the last 0 is the length
    // of an empty list of property names.
    auto* reply = call (bus, service, path.c_str(), menuInterface, "GetLayout", "iias", 0, -1, 0);
    if (reply == nullptr)
        return entries;

    // u (i a{sv} av): the root, whose children are variants holding (i a{sv} av).
    uint32_t revision = 0;
    int rootId = 0;
    // The reads must follow the order of the message, and the chain stops at the first that fails.
    // Entering a container gives 1 on success, 0 at the end of the surrounding array and a
    // negative value on an error, hence the test for more than 0.
    bool ok = sd_bus_message_read (reply, "u", &revision) >= 0 &&
              sd_bus_message_enter_container (reply, 'r', "ia{sv}av") > 0 &&
              sd_bus_message_read (reply, "i", &rootId) >= 0 && sd_bus_message_skip (reply, "a{sv}") >= 0 &&
              sd_bus_message_enter_container (reply, 'a', "v") > 0;
    while (ok && sd_bus_message_enter_container (reply, 'v', "(ia{sv}av)") > 0)
    {
        // An entry without a label, as a separator may be, is still listed, with an empty one.
        MenuEntry entry{0, {}};
        ok = sd_bus_message_enter_container (reply, 'r', "ia{sv}av") > 0 &&
             sd_bus_message_read (reply, "i", &entry.id) >= 0 &&
             sd_bus_message_enter_container (reply, 'a', "{sv}") > 0;
        while (ok && sd_bus_message_enter_container (reply, 'e', "sv") > 0)
        {
            const char* key = nullptr;
            ok = sd_bus_message_read (reply, "s", &key) >= 0;
            if (ok && std::strcmp (key, "label") == 0)
            {
                const char* label = nullptr;
                ok = sd_bus_message_read (reply, "v", "s", &label) >= 0;
                entry.label = label != nullptr ? label : "";
            }
            else if (ok)
            {
                // An unwanted value has to be skipped, because sd-bus refuses to leave a container
                // that is not read to its end.
                ok = sd_bus_message_skip (reply, "v") >= 0;
            }
            ok = ok && sd_bus_message_exit_container (reply) >= 0;
        }
        // Leaves the properties, skips the entry's own children and then leaves the struct and its
        // variant. Submenu items are therefore not listed. If a step fails the entry is dropped
        // and the loop ends, with the earlier entries still returned.
        ok = ok && sd_bus_message_exit_container (reply) >= 0 && sd_bus_message_skip (reply, "av") >= 0 &&
             sd_bus_message_exit_container (reply) >= 0 && sd_bus_message_exit_container (reply) >= 0;
        if (ok)
            entries.push_back (entry);
    }
    sd_bus_message_unref (reply);
    return entries;
}

bool StatusNotifierHost::activate (const std::string& service)
{
    auto* reply = call (bus, service, itemPath, itemInterface, "Activate", "ii", 0, 0);
    // Unref accepts null, and the line below only compares the pointer, so true means the item
    // replied without an error.
    sd_bus_message_unref (reply);
    return reply != nullptr;
}

bool StatusNotifierHost::click (const std::string& service, int id)
{
    const auto path = menuPath (service);
    if (path.empty())
        return false;
    // The variant "v" takes two arguments, its type "i" and the value 0; the final 0u is the
    // timestamp. The id is one that menu() gave.
    auto* reply = call (bus, service, path.c_str(), menuInterface, "Event", "isvu", id, "clicked", "i", 0, 0u);
    sd_bus_message_unref (reply);
    return reply != nullptr;
}

} // namespace zeltest
