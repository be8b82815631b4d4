#include "driver/host/SystemAudioStack.h"

#include "driver/host/AudioSources.h"

#include <chrono>

namespace tz
{

SystemAudioStack::SystemAudioStack (ChannelFilterFactories& i, AudioSourceChoice r, SampleSink& sink)
    : interfaces (i), renderChoice (std::move (r)), captureSink (sink), servicer ([this] { serviceLoop(); })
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

    renderSource = makeSource (renderChoice, rate, error);
    filter = std::make_unique<AudioFilter> (rate, *pins);
    render = std::make_unique<SimRenderEndpoint> (*filter, *renderSource);
    capture = std::make_unique<SimCaptureEndpoint> (*filter, captureSink);
    render->open();
    capture->open();
}

void SystemAudioStack::closeEndpointsLocked()
{
    // The pins go before their filter.
    render.reset();
    capture.reset();
    filter.reset();
    renderSource.reset();
}

void SystemAudioStack::serviceLoop()
{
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

} // namespace tz
