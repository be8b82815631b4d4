/*
 * Runs an ASIO driver as a minimal host that copies the first two inputs to the first two outputs
 * and counts what happens. Call open() first, since it creates the driver and its buffers; start()
 * returns false without a driver. From then on the driver calls back: bufferSwitch moves the
 * audio, asioMessage counts reset requests and stepDone records timings. The static callbacks
 * carry no object pointer, so they find theirs through the shared `current`. The counters are
 * atomic, so figures() can be polled while the driver runs.
 */
#include "AsioLoopback.h"

#include <algorithm>
#include <cstring>

namespace zel
{

std::atomic<AsioLoopback*> AsioLoopback::current{nullptr};

AsioLoopback::AsioLoopback (size_t maxSteps) : times (maxSteps)
{
    callbacks.bufferSwitch = &AsioLoopback::bufferSwitch;
    callbacks.asioMessage = &AsioLoopback::asioMessage;
    current = this;
}

AsioLoopback::~AsioLoopback()
{
    // Closing comes before clearing `current`, so a callback made during the stop still finds this
    // object, and the driver is gone before the members it was given pointers to.
    close();
    current = nullptr;
}

std::string AsioLoopback::open()
{
    driver = createAsioDriver();

    if (driver == nullptr)
        return "the ASIO driver could not be made";

    if (driver->init (nullptr) != ASIOTrue)
    {
        char why[124] = {};
        driver->getErrorMessage (why);
        driver.reset();

        // The driver says what went wrong: no device, a stream another program holds, a driver
        // that does not answer.
        const std::string text = why[0] != 0 ? why : "the driver did not initialise";
        return text == MyAsio::noDeviceText ? "no device: is tolvar-zel running, and does its run folder match?" : text;
    }

    int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    driver->getBufferSize (&minSize, &maxSize, &preferred, &granularity);
    driver->getSampleRate (&rate);
    driver->getLatencies (&latencyIn, &latencyOut);
    bufferFrames = preferred;

    // Entries 0-5 are inputs and 6-11 outputs, each numbered from 0: entry 8 is output channel 2.
    // bufferSwitch relies on this layout.
    for (int c = 0; c < 12; ++c)
    {
        infos[c].isInput = c < 6 ? ASIOTrue : ASIOFalse;
        infos[c].channelNum = c % 6;
    }

    if (driver->createBuffers (infos, 12, bufferFrames, &callbacks) != ASE_OK)
    {
        driver.reset();
        return "the driver's buffers could not be made";
    }

    static_cast<MyAsio&> (*driver).setStepObserver (this);
    return {};
}

bool AsioLoopback::start()
{
    return driver != nullptr && driver->start() == ASE_OK;
}

void AsioLoopback::stop()
{
    if (driver != nullptr)
        driver->stop();
}

void AsioLoopback::close()
{
    stop();
    driver.reset();
}

AsioLoopback::Figures AsioLoopback::figures() const
{
    // After close() the driver's own figures read 0, while the counts kept here remain.
    Figures f;
    f.steps = steps;
    f.latePeriods = latePeriods;
    f.resetRequests = resets;

    if (driver != nullptr)
    {
        const auto& s = static_cast<const MyAsio&> (*driver).getStatistics();
        f.buffers = s.buffersSwitched;
        f.inputBytesDropped = s.inputBytesDropped;
        f.outputBuffersDropped = s.outputBuffersDropped;
        f.outputWritesRefused = s.outputWritesRefused;
        f.badReadReplies = s.badReadReplies;
    }

    return f;
}

bool AsioLoopback::usesRequestSlot() const
{
    return driver != nullptr && static_cast<const MyAsio&> (*driver).usesRequestSlot();
}

std::vector<int64_t> AsioLoopback::stepTimes() const
{
    // The counter keeps rising once `times` is full, so it is capped at the vector's size.
    const auto n = std::min (timesRecorded.load(), times.size());
    return {times.begin(), times.begin() + std::ptrdiff_t (n)};
}

int64_t AsioLoopback::percentile (std::vector<int64_t> values, double q)
{
    if (values.empty())
        return 0;

    // With four values, q 0.5 gives index 2, the third smallest; q 1 would give 4 and is held to
    // 3.
    const auto k = std::min (values.size() - 1, size_t (q * double (values.size())));
    std::nth_element (values.begin(), values.begin() + std::ptrdiff_t (k), values.end());
    return values[k];
}

// A read of exactly two periods adds (2p - 1) / p = 1 late period; one byte more adds 2.
void AsioLoopback::stepDone (int64_t wokeAt, int64_t requestsDoneAt, int bytesRead, int) noexcept
{
    const auto slot = timesRecorded.fetch_add (1);

    if (slot < times.size())
        times[slot] = requestsDoneAt - wokeAt;

    // Each period the driver appends one period's frames and sets the event; a read that
    // finds more waiting comes after at least one later period.
    if (periodBytes > 0 && bytesRead > periodBytes)
        latePeriods += uint64_t ((bytesRead - 1) / periodBytes);

    ++steps;
}

void AsioLoopback::bufferSwitch (int32_t index, ASIOBool)
{
    auto* self = current.load();

    if (self == nullptr)
        return;

    // Two bytes per sample.
    const auto bytes = size_t (self->bufferFrames) * 2;

    for (int c = 0; c < 6; ++c)
    {
        auto* out = self->infos[6 + c].buffers[index];

        if (c < 2)
            std::memcpy (out, self->infos[c].buffers[index], bytes);
        else
            std::memset (out, 0, bytes);
    }
}

int32_t AsioLoopback::asioMessage (int32_t selector, int32_t value, void*, double*)
{
    auto* self = current.load();

    switch (selector)
    {
    case kAsioSelectorSupported:
        return value == kAsioResetRequest || value == kAsioEngineVersion ? 1 : 0;
    case kAsioEngineVersion:
        return 2;
    case kAsioResetRequest:
        if (self != nullptr)
            ++self->resets;
        return 1;
    default:
        return 0;
    }
}

} // namespace zel
