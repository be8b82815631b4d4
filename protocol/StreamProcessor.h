// The one processor for a stream's real-time work on both sides of the control channel: the
// program's ASIO buffer thread and the host's threads serving its stream requests. Waking a
// real-time thread on another processor costs a large part of a 32-frame buffer period on some
// machines, a wake-up on the same processor a small one, so both sides settle on the same
// processor without a word on the wire: each computes it from the same rule.
//
// $ZEL_ASIO_CPU names the processor; "none" (or anything that is not a processor number) pins
// nothing. Unset, it is the machine's last processor, when this process may run there and on
// another one too. A thread pins itself only once it runs at real-time priority: at a normal
// priority, on a busy processor it would wait for its turn where another could run it.
#pragma once

#include <cstdlib>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace ctl
{

/** Whether the calling thread may run on more than one processor: only then can another
    thread (the other side of the channel) run while it looks for an answer without sleeping. */
inline bool callerMayRunOnAnotherProcessor() noexcept
{
    cpu_set_t allowed;
    CPU_ZERO (&allowed);
    return ::sched_getaffinity (0, sizeof (allowed), &allowed) == 0 && CPU_COUNT (&allowed) > 1;
}

/** The processor for the stream's threads, or -1 for none. */
inline int streamProcessor() noexcept
{
    if (const char* text = std::getenv ("ZEL_ASIO_CPU"); text != nullptr && *text != 0)
    {
        char* end = nullptr;
        const auto value = std::strtol (text, &end, 10);
        return end != nullptr && *end == 0 && value >= 0 && value < CPU_SETSIZE ? static_cast<int> (value) : -1;
    }

    cpu_set_t allowed;
    CPU_ZERO (&allowed);
    if (!callerMayRunOnAnotherProcessor() || ::sched_getaffinity (0, sizeof (allowed), &allowed) != 0)
        return -1;

    const long last = ::sysconf (_SC_NPROCESSORS_ONLN) - 1;
    return last > 0 && last < CPU_SETSIZE && CPU_ISSET (static_cast<int> (last), &allowed) ? static_cast<int> (last)
                                                                                           : -1;
}

/** Pins the calling thread to `processor` (from streamProcessor()); false when it is none or
    the system refuses. */
inline bool pinCurrentThreadTo (int processor) noexcept
{
    if (processor < 0 || processor >= CPU_SETSIZE)
        return false;
    cpu_set_t only;
    CPU_ZERO (&only);
    CPU_SET (processor, &only);
    return ::pthread_setaffinity_np (::pthread_self(), sizeof (only), &only) == 0;
}

} // namespace ctl
