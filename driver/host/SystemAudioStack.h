// What the system does with the device's filter factories, on this host: their device
// interfaces are published on the control channel, and the audio filter is opened by the
// endpoint layer (the backend's: PipeWire nodes or the simulation), which keeps its playback
// pin fed and its recording pin drained on a service thread of its own. A rate change closes
// the endpoints on the old filter and opens them on the new one.
#pragma once

#include "driver/core/pins/AudioFilter.h"
#include "driver/core/pins/RegisteredPins.h"
#include "driver/device/FilterFactories.h"
#include "driver/device/linux/ChannelFilterFactories.h"
#include "driver/endpoint/AudioEndpoint.h"
#include "driver/host/SystemAudioBackend.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace tz
{

class SystemAudioStack : public FilterFactories
{
public:
    /** Kernel priority of the service thread. */
    static constexpr int systemAudioPriority = 27;

    /** The endpoints come from `backend`, which must outlive this object. */
    SystemAudioStack (ChannelFilterFactories& interfaces, SystemAudioBackend& backend);

    /** Closes the endpoints; the device must have destroyed its audio factory already. */
    ~SystemAudioStack() override;

    /** The pin slots of the device whose audio filter is opened here (set before its start). */
    void attach (RegisteredPins& pins);

    bool create (const FilterFactory& factory) override;
    void destroy (const FilterFactory& factory) override;
    bool exchange (const FilterFactory& from, const FilterFactory& to) override;

    /** A problem the endpoints met (a WAV file that cannot be read), or empty. */
    std::string lastError() const;

    /** The endpoints' lines on how they fare, joined ("" when they have none). */
    std::string report() const;

private:
    void openEndpointsLocked (int32_t rate);
    void closeEndpointsLocked();
    void serviceLoop();

    ChannelFilterFactories& interfaces;
    SystemAudioBackend& backend;
    RegisteredPins* pins = nullptr;

    mutable std::mutex lock; // the filter and its endpoints
    std::unique_ptr<AudioFilter> filter;
    std::unique_ptr<AudioEndpoint> render;
    std::unique_ptr<AudioEndpoint> capture;
    std::string error;

    std::atomic<bool> serving{true};
    std::thread servicer;
};

} // namespace tz
