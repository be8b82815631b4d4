// What the system does with the device's filter factories, on this host: their device
// interfaces are published on the control channel, and the audio filter is opened by the
// endpoint layer, which runs its playback pin from a source and drains its recording pin into
// a sink on a service thread of its own. A rate change closes the endpoints on the old filter
// and opens them on the new one.
#pragma once

#include "driver/core/pins/AudioFilter.h"
#include "driver/core/pins/RegisteredPins.h"
#include "driver/device/FilterFactories.h"
#include "driver/device/linux/ChannelFilterFactories.h"
#include "driver/endpoint/sim/SimCaptureEndpoint.h"
#include "driver/endpoint/sim/SimRenderEndpoint.h"
#include "driver/host/HostOptions.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace tz
{

class SystemAudioStack : public FilterFactories
{
public:
    /** The recording pin's frames go to `captureSink`, which must outlive this object. */
    SystemAudioStack (ChannelFilterFactories& interfaces, AudioSourceChoice render, SampleSink& captureSink);

    /** Closes the endpoints; the device must have destroyed its audio factory already. */
    ~SystemAudioStack() override;

    /** The pin slots of the device whose audio filter is opened here (set before its start). */
    void attach (RegisteredPins& pins);

    bool create (const FilterFactory& factory) override;
    void destroy (const FilterFactory& factory) override;
    bool exchange (const FilterFactory& from, const FilterFactory& to) override;

    /** A problem the endpoints met (a WAV file that cannot be read), or empty. */
    std::string lastError() const;

private:
    void openEndpointsLocked (int32_t rate);
    void closeEndpointsLocked();
    void serviceLoop();

    ChannelFilterFactories& interfaces;
    const AudioSourceChoice renderChoice;
    SampleSink& captureSink;
    RegisteredPins* pins = nullptr;

    mutable std::mutex lock; // the filter and its endpoints
    std::unique_ptr<SampleSource> renderSource;
    std::unique_ptr<AudioFilter> filter;
    std::unique_ptr<SimRenderEndpoint> render;
    std::unique_ptr<SimCaptureEndpoint> capture;
    std::string error;

    std::atomic<bool> serving{true};
    std::thread servicer;
};

} // namespace tz
