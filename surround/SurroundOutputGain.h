// The process-wide output gain of the surround node: the 7.1 page writes 1.0, 2.0 or 3.0 for
// its small, medium and large room on the message thread; SurroundPlugin reads it on the audio
// thread once a block and ramps to it. Starts at 2.0 once per process; constructing a node leaves it alone,
// so a later node keeps the user's room.
#pragma once

#include <atomic>

namespace zel
{

extern std::atomic<float> surroundOutputGain;

} // namespace zel
