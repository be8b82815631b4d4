// Fixtures for tests that run the real control channel: a private temporary run folder and a
// dispatcher whose behaviour each test scripts.
#pragma once

#include "driver/kernel/IoRequest.h"
#include "protocol/ControlPacket.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zeltest
{

/** A fresh folder under /tmp, removed with everything in it at the end. */
class TempFolder
{
public:
    TempFolder()
    {
        std::string pattern = "/tmp/zel-link-XXXXXX";
        if (::mkdtemp (pattern.data()) != nullptr)
            path = pattern;
    }

    ~TempFolder()
    {
        std::error_code error;
        std::filesystem::remove_all (path, error);
    }

    std::filesystem::path path;
};

/** Records every request and answers through `handler` (success by default). */
class ScriptedDispatcher : public tz::ControlDispatcher
{
public:
    struct Seen
    {
        uint32_t code = 0;
        std::vector<uint8_t> input;
        size_t outputLength = 0;
        bool outputZeroFilled = true;
    };

    std::function<int32_t (tz::IoRequest&)> handler;

    int32_t dispatch (tz::IoRequest& request) override
    {
        Seen seen{
            request.controlCode(), {request.input().begin(), request.input().end()}, request.output().size(), true};
        for (auto byte : request.output())
            seen.outputZeroFilled = seen.outputZeroFilled && byte == 0;

        {
            std::lock_guard lock (mutex);
            requests.push_back (std::move (seen));
        }
        changed.notify_all();

        return handler ? handler (request) : ctl::StatusSuccess;
    }

    std::vector<Seen> seen()
    {
        std::lock_guard lock (mutex);
        return requests;
    }

    /** Marks something the test waits for (a cancel routine ran, a request arrived). */
    void note()
    {
        {
            std::lock_guard lock (mutex);
            ++notes;
        }
        changed.notify_all();
    }

    /** Waits (boundedly, so a broken channel fails the test instead of hanging it) until `count`
        notes were made. */
    bool waitForNotes (int count)
    {
        std::unique_lock lock (mutex);
        return changed.wait_for (lock, std::chrono::seconds (10), [&] { return notes >= count; });
    }

    int noteCount()
    {
        std::lock_guard lock (mutex);
        return notes;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Seen> requests;
    int notes = 0;
};

} // namespace zeltest
