// The host's one connection to the PipeWire sound server, on a thread of its own (PipeWire's
// thread loop): the server's events, the streams' process callbacks and a 100 ms timer all run
// there, one at a time. When the server goes away (it quits or restarts) the clients drop their
// streams and the connection is tried again every half second; once the server answers, the
// clients make their streams anew. Everything else takes the loop's lock (`Lock`) to touch
// what lives on that thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct pw_context;
struct pw_core;
struct pw_thread_loop;
struct spa_source;

namespace tz
{

class PipeWireConnection
{
public:
    /** What lives on the connection: called on the loop's thread, with its lock held. */
    class Client
    {
    public:
        virtual ~Client() = default;
        /** The server answers: make the streams on `core`. */
        virtual void connected (pw_core& core) = 0;
        /** The server went away or the client leaves: drop the streams. */
        virtual void disconnected() = 0;
        /** Every 100 ms while connected. */
        virtual void tick() {}
    };

    using Log = std::function<void (const std::string&)>;

    /** `log` hears of the server going and coming back, on the loop's thread. */
    explicit PipeWireConnection (Log log);
    ~PipeWireConnection();

    PipeWireConnection (const PipeWireConnection&) = delete;
    PipeWireConnection& operator= (const PipeWireConnection&) = delete;

    /** Starts the thread and connects (or keeps trying); false when the library cannot run. */
    bool start();

    /** Whether a PipeWire server answers on this session ($PIPEWIRE_REMOTE, $PIPEWIRE_RUNTIME_DIR,
        $XDG_RUNTIME_DIR), asked once with a connection of its own. */
    static bool serverAnswers();

    /** The client joins (and makes its streams now if the server answers) or leaves (and drops
        them); both take the loop's lock. */
    void add (Client& client);
    void remove (Client& client);

    /** Holds the loop's lock: nothing runs on the loop's thread meanwhile. */
    class Lock
    {
    public:
        explicit Lock (const PipeWireConnection& connection);
        ~Lock();
        Lock (const Lock&) = delete;
        Lock& operator= (const Lock&) = delete;

    private:
        pw_thread_loop* loop;
    };

    void log (const std::string& line) const;

private:
    static void onTimer (void* self, uint64_t expirations);
    static void onCoreError (void* self, uint32_t id, int seq, int res, const char* message);

    bool connectLocked();
    void disconnectLocked();

    Log logLine;
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    spa_source* timer = nullptr;
    struct CoreListener;
    std::unique_ptr<CoreListener> coreListener; // the hook PipeWire links into the core's list
    std::vector<Client*> clients;
    bool lost = false; // the server broke the connection; the timer tears it down
    bool everConnected = false;
    int ticksSinceAttempt = 0;
};

} // namespace tz
