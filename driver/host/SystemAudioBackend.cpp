/*
 * Supplies the endpoints that play into and record from an audio filter, either simulated or as
 * PipeWire nodes. The choice is made once, and the backend then makes a new pair of endpoints
 * whenever a filter is opened, so it holds what has to survive a rate change: the recording sink
 * or the server connection. The endpoints are handed references to these, so they must be
 * destroyed before the backend.
 */
#include "driver/host/SystemAudioBackend.h"

#include "driver/endpoint/pipewire/PipeWireCaptureEndpoint.h"
#include "driver/endpoint/pipewire/PipeWireConnection.h"
#include "driver/endpoint/pipewire/PipeWireRenderEndpoint.h"
#include "driver/endpoint/sim/SimCaptureEndpoint.h"
#include "driver/endpoint/sim/SimRenderEndpoint.h"
#include "driver/host/AudioSources.h"

namespace tz
{

namespace
{
// The render endpoint of the simulation with the source it plays, made for the filter's rate.
struct SourceHolder
{
    std::unique_ptr<SampleSource> ownedSource;
};

// SourceHolder is the first base on purpose: bases are built in order and destroyed in reverse, so
// the source exists before SimRenderEndpoint receives a reference to it and outlives that
// endpoint. As a plain member it would be built too late.
class SourcedRenderEndpoint : private SourceHolder, public SimRenderEndpoint
{
public:
    SourcedRenderEndpoint (AudioFilter& filter, std::unique_ptr<SampleSource> s)
        : SourceHolder{std::move (s)}, SimRenderEndpoint (filter, *ownedSource)
    {
    }
};

class SimSystemAudio : public SystemAudioBackend
{
public:
    SimSystemAudio (const HostOptions& options, int32_t rate, std::string& error)
        : renderChoice (options.render), captureSink (makeSink (options.captureWav, rate, error))
    {
    }

    std::string name() const override { return "sim"; }

    std::unique_ptr<AudioEndpoint> makeRender (AudioFilter& filter, std::string& error) override
    {
        // The source is made anew at the filter's own rate, so after a rate change it fits the new
        // filter. This is why the choice is kept and not a finished source.
        return std::make_unique<SourcedRenderEndpoint> (filter, makeSource (renderChoice, filter.rate(), error));
    }

    std::unique_ptr<AudioEndpoint> makeCapture (AudioFilter& filter) override
    {
        return std::make_unique<SimCaptureEndpoint> (filter, *captureSink);
    }

private:
    const AudioSourceChoice renderChoice;
    std::unique_ptr<SampleSink> captureSink; // one recording across rates and arrivals
};

class PipeWireSystemAudio : public SystemAudioBackend
{
public:
    // The node names carry the instance id and no rate, so they stay the same when a rate change
    // recreates the endpoints. The default id gives "tolvar-zel.usb-3206-6002-0001.sink".
    PipeWireSystemAudio (const HostOptions& options, std::function<void (const std::string&)> log)
        : connection (std::move (log)), nodePrefix ("tolvar-zel." + options.instanceId), description (options.product)
    {
    }

    bool start() { return connection.start(); }

    std::string name() const override { return "pipewire"; }

    std::unique_ptr<AudioEndpoint> makeRender (AudioFilter& filter, std::string&) override
    {
        return std::make_unique<PipeWireRenderEndpoint> (filter, connection,
                                                         PipeWireNodeNames{nodePrefix + ".sink", description});
    }

    std::unique_ptr<AudioEndpoint> makeCapture (AudioFilter& filter) override
    {
        return std::make_unique<PipeWireCaptureEndpoint> (filter, connection,
                                                          PipeWireNodeNames{nodePrefix + ".source", description});
    }

private:
    PipeWireConnection connection;
    const std::string nodePrefix, description;
};
} // namespace

std::unique_ptr<SystemAudioBackend> chooseSystemAudio (const HostOptions& options, int32_t rate,
                                                       std::function<void (const std::string&)> log, std::string& error)
{
    // The server is asked only for the automatic choice; an explicit choice skips the question.
    const bool pipewire =
        options.systemAudio == HostOptions::SystemAudio::pipewire ||
        (options.systemAudio == HostOptions::SystemAudio::automatic && PipeWireConnection::serverAnswers());
    // A backend can come back together with a text in error, so callers must test the pointer for
    // failure.
    if (!pipewire)
        return std::make_unique<SimSystemAudio> (options, rate, error);

    // From here a failed start yields nothing, even for the automatic choice: there is no second
    // fallback to the simulation.
    auto backend = std::make_unique<PipeWireSystemAudio> (options, std::move (log));
    if (!backend->start())
    {
        error = "PipeWire cannot run in this process";
        return nullptr;
    }
    return backend;
}

} // namespace tz
