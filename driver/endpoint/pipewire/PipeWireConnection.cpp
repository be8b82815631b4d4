/*
 * Owns a PipeWire thread loop with one context and at most one core, and tells the registered
 * clients when the core comes and goes. start builds the loop, context and timer and tries to
 * connect; after that the timer tears down a connection marked lost, ticks the clients while
 * connected and retries while not. Callbacks run on the loop's thread with its lock held and other
 * threads take Lock, which is what guards the core, the client list and the lost flag. start has
 * to succeed before add or remove, as both lock the loop it creates.
 */
#include "driver/endpoint/pipewire/PipeWireConnection.h"

#include <pipewire/pipewire.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace tz
{

namespace
{
constexpr int reconnectTicks = 5; // ticks of 100 ms between attempts while the server is away

void initialiseLibrary()
{
    // A local static runs pw_init once, even if start and serverAnswers are first called from
    // different threads.
    static const bool initialised = []
    {
        pw_init (nullptr, nullptr);
        return true;
    }();
    (void)initialised;
}
} // namespace

struct PipeWireConnection::CoreListener
{
    spa_hook hook{};
    pw_core_events events{};
};

PipeWireConnection::PipeWireConnection (Log log) : logLine (std::move (log)) {}

PipeWireConnection::~PipeWireConnection()
{
    if (loop == nullptr)
        return;

    pw_thread_loop_lock (loop);
    for (auto* client : clients)
        client->disconnected();
    // Emptied so that disconnectLocked does not tell the same clients a second time.
    clients.clear();
    disconnectLocked();
    if (timer != nullptr)
        pw_loop_destroy_source (pw_thread_loop_get_loop (loop), timer);
    pw_thread_loop_unlock (loop);

    // Stopping joins the loop's thread, which may need the lock to finish, so it comes after the
    // unlock. The context goes next, before the loop it was built on.
    pw_thread_loop_stop (loop);
    if (context != nullptr)
        pw_context_destroy (context);
    pw_thread_loop_destroy (loop);
}

bool PipeWireConnection::start()
{
    initialiseLibrary();
    loop = pw_thread_loop_new ("tz-pipewire", nullptr);
    if (loop == nullptr)
        return false;

    // The real-time client configuration: the data thread that runs the streams' process
    // callbacks gets a real-time priority where the system allows one.
    context = pw_context_new (
        pw_thread_loop_get_loop (loop),
        pw_properties_new (PW_KEY_APP_NAME, "tolvar-zel", PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    if (context == nullptr)
        return false;

    coreListener = std::make_unique<CoreListener>();
    coreListener->events.version = PW_VERSION_CORE_EVENTS;
    coreListener->events.error = onCoreError;

    if (pw_thread_loop_start (loop) != 0)
        return false;

    // The loop's thread runs from here on, so the timer and the first attempt need the lock.
    Lock lock (*this);
    timer = pw_loop_add_timer (pw_thread_loop_get_loop (loop), onTimer, this);
    timespec interval{0, 100'000'000};
    pw_loop_update_timer (pw_thread_loop_get_loop (loop), timer, &interval, &interval, false);
    if (!connectLocked())
        log ("no PipeWire server answers yet; trying again every half second");
    return true;
}

bool PipeWireConnection::serverAnswers()
{
    initialiseLibrary();
    // This loop is never run: getting a core from pw_context_connect already counts as an answer.
    auto* probeLoop = pw_loop_new (nullptr);
    if (probeLoop == nullptr)
        return false;
    bool answers = false;
    if (auto* probeContext = pw_context_new (probeLoop, nullptr, 0))
    {
        if (auto* probeCore = pw_context_connect (probeContext, nullptr, 0))
        {
            answers = true;
            pw_core_disconnect (probeCore);
        }
        pw_context_destroy (probeContext);
    }
    pw_loop_destroy (probeLoop);
    return answers;
}

void PipeWireConnection::add (Client& client)
{
    Lock lock (*this);
    clients.push_back (&client);
    // A client that joins while the server is away is only listed, and connectLocked calls it
    // later. It can therefore get disconnected without a connected before it.
    if (core != nullptr && !lost)
        client.connected (*core);
}

void PipeWireConnection::remove (Client& client)
{
    Lock lock (*this);
    if (std::erase (clients, &client) > 0)
        client.disconnected();
}

PipeWireConnection::Lock::Lock (const PipeWireConnection& connection) : loop (connection.loop)
{
    pw_thread_loop_lock (loop);
}

PipeWireConnection::Lock::~Lock()
{
    pw_thread_loop_unlock (loop);
}

void PipeWireConnection::log (const std::string& line) const
{
    if (logLine)
        logLine (line);
}

bool PipeWireConnection::connectLocked()
{
    core = pw_context_connect (context, nullptr, 0);
    if (core == nullptr)
        return false;

    lost = false;
    coreListener->hook = {};
    pw_core_add_listener (core, &coreListener->hook, &coreListener->events, this);
    if (everConnected)
        log ("PipeWire is back; the sink and source are made again");
    everConnected = true;
    for (auto* client : clients)
        client->connected (*core);
    return true;
}

void PipeWireConnection::disconnectLocked()
{
    if (core == nullptr)
        return;
    for (auto* client : clients)
        client->disconnected();
    // The hook sits in the core's listener list, so it is unlinked before the core is freed.
    spa_hook_remove (&coreListener->hook);
    pw_core_disconnect (core);
    core = nullptr;
}

void PipeWireConnection::onTimer (void* data, uint64_t)
{
    auto& self = *static_cast<PipeWireConnection*> (data);
    // The teardown waits for the timer because onCoreError is called from the core's own event
    // dispatch, where the core must not be destroyed.
    if (self.lost)
    {
        self.disconnectLocked();
        self.lost = false;
        self.log ("PipeWire went away; the device streams on, and the sink and source come back with it");
        // This same tick goes on to count as the first of five, so the first new attempt comes
        // four ticks, about 400 ms, later.
        self.ticksSinceAttempt = 0;
    }

    if (self.core != nullptr)
    {
        for (auto* client : self.clients)
            client->tick();
        return;
    }

    if (++self.ticksSinceAttempt >= reconnectTicks)
    {
        self.ticksSinceAttempt = 0;
        self.connectLocked();
    }
}

void PipeWireConnection::onCoreError (void* data, uint32_t id, int, int res, const char* message)
{
    auto& self = *static_cast<PipeWireConnection*> (data);
    if (id == PW_ID_CORE && res == -EPIPE)
        self.lost = true;
    else
        self.log (std::string ("PipeWire: ") + (message != nullptr ? message : "error") + " (object " +
                  std::to_string (id) + ")");
}

} // namespace tz
