// zel-plugin-scan: reads plug-ins for the plug-in list in a process of its own, so that a
// plug-in that crashes or hangs while it is loaded takes only this process with it. Requests
// arrive on standard input and answers leave on standard output (ScanWire.h), one request at a
// time, until the input ends. Plug-ins may print anything: what they print goes to standard
// error. The one argument is a folder for the process's own files, which it may leave behind.
#include "PluginScanWorker.h"
#include "ScanWire.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace
{
bool writeAll (int fd, const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        const auto n = ::write (fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}

constexpr int exitBadRequest = 2;
constexpr int exitAnswerLost = 3;
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2 || !juce::File::isAbsolutePath (argv[1]))
        return exitBadRequest;

    // A scanner whose program is gone has no one to answer to, even when a plug-in holds it.
    prctl (PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1)
        return 0;
    std::signal (SIGPIPE, SIG_IGN);

    const int answers = fcntl (STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (answers < 0 || dup2 (STDERR_FILENO, STDOUT_FILENO) < 0)
        return exitAnswerLost;

    const juce::ScopedJuceInitialiser_GUI framework;
    zel::PluginScanWorker worker (juce::File (juce::CharPointer_UTF8 (argv[1])).getChildFile ("links"));
    zel::ScanWire::FrameReader reader;
    uint8_t chunk[4096];

    for (;;)
    {
        const auto n = ::read (STDIN_FILENO, chunk, sizeof (chunk));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;

        reader.append (chunk, (size_t)n);
        while (auto frame = reader.next())
        {
            const auto request = frame->kind == zel::ScanWire::FrameKind::scanRequest
                                     ? zel::ScanWire::decodeRequest (frame->payload)
                                     : std::nullopt;
            if (!request)
                return exitBadRequest;

            // Each plug-in is answered as soon as it is made, and each slow step as it ends: the
            // time limit runs from answer to answer, so a bundle of many plug-ins is not cut short.
            bool answered = true;
            const auto count = worker.scan (
                *request,
                [&] (const juce::PluginDescription& type)
                { answered = answered && writeAll (answers, zel::ScanWire::encodeFound (type)); },
                [&] { answered = answered && writeAll (answers, zel::ScanWire::encodeStepDone()); });
            if (!answered || !writeAll (answers, zel::ScanWire::encodeDone ((uint32_t)count)))
                return exitAnswerLost;
        }
        if (reader.isBroken())
            return exitBadRequest;
    }
}
