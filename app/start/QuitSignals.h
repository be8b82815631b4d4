// Ctrl-C and the system's request to terminate end the program, however busy its message thread.
#pragma once

#include <functional>
#include <memory>

namespace zel
{

/** While the returned object lives, an interrupt or termination signal asks the program to quit
    through its normal shutdown: `quit` is called once, on a thread of the watcher's own (it must
    only post to the message thread). Should the shutdown not be over `graceMs` later, or should a
    second signal come, the process ends at once: a message thread held up by a device that
    stopped answering must not keep the program alive. */
class QuitSignals
{
public:
    virtual ~QuitSignals() = default;

    /** nullptr when the watch could not be set up (the signals then keep their old handling). */
    static std::unique_ptr<QuitSignals> watch (std::function<void()> quit, int graceMs);
};

} // namespace zel
