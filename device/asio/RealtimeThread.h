// Scheduling of the ASIO buffer thread.
#pragma once

namespace zel
{

/** Asks for first-in-first-out real-time scheduling for the calling thread. Returns false when
    the system refuses; the thread then goes on at its normal priority. */
bool promoteCurrentThreadToRealtime() noexcept;

} // namespace zel
