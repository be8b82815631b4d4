#include "driver/host/SystemAudioStack.h"

#include "driver/kernel/SystemThread.h"

#include <chrono>

namespace tz
{

SystemAudioStack::SystemAudioStack (ChannelFilterFactories& i, SystemAudioBackend& b)
    : interfaces (i), backend (b), servicer ([this] { serviceLoop(); })
{
}

SystemAudioStack::~SystemAudioStack()
{
    serving = false;
    servicer.join();
    std::lock_guard guard (lock);
    closeEndpointsLocked();
}

void SystemAudioStack::attach (RegisteredPins& slots)
{
    std::lock_guard guard (lock);
    pins = &slots;
}

bool SystemAudioStack::create (const FilterFactory& factory)
{
    if (!interfaces.create (factory))
        return false;

    if (factory.isAudio())
    {
        std::lock_guard guard (lock);
        openEndpointsLocked (factory.rate);
    }
    return true;
}

void SystemAudioStack::destroy (const FilterFactory& factory)
{
    if (factory.isAudio())
    {
        std::lock_guard guard (lock);
        closeEndpointsLocked();
    }
    interfaces.destroy (factory);
}

bool SystemAudioStack::exchange (const FilterFactory& from, const FilterFactory& to)
{
    std::lock_guard guard (lock);
    closeEndpointsLocked();
    if (!interfaces.exchange (from, to))
        return false;
    openEndpointsLocked (to.rate);
    return true;
}

void SystemAudioStack::openEndpointsLocked (int32_t rate)
{
    closeEndpointsLocked();
    if (pins == nullptr)
        return;

    filter = std::make_unique<AudioFilter> (rate, *pins);
    render = backend.makeRender (*filter, error);
    capture = backend.makeCapture (*filter);
    render->open();
    capture->open();
}

void SystemAudioStack::closeEndpointsLocked()
{
    // The pins go before their filter.
    render.reset();
    capture.reset();
    filter.reset();
}

void SystemAudioStack::serviceLoop()
{
    // The system's audio thread: late visits starve the playback pin or overrun the recording
    // one, so it runs above the passive threads, below the device clock and the connections.
    setCurrentThreadPriority (systemAudioPriority);
    while (serving.load())
    {
        {
            std::lock_guard guard (lock);
            if (render != nullptr)
                render->service();
            if (capture != nullptr)
                capture->service();
        }
        // The endpoints queue several frames of 10 ms each: half a frame between visits keeps
        // them full without waking the processor more than it must.
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}

std::string SystemAudioStack::lastError() const
{
    std::lock_guard guard (lock);
    return error;
}

std::string SystemAudioStack::report() const
{
    std::lock_guard guard (lock);
    std::string line;
    for (const auto* endpoint : {render.get(), capture.get()})
        if (endpoint != nullptr)
            if (const auto part = endpoint->report(); !part.empty())
                line += (line.empty() ? "" : "; ") + part;
    return line;
}

} // namespace tz
