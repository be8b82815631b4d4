// What the PipeWire sink and source share: the audio filter's pin (walked to RUN as every
// endpoint does) and a PipeWire stream that stands for it on the desktop, as a node of its own
// with the device's names, stereo 16-bit at the filter's rate. A lock-free ring sits between
// PipeWire's real-time data thread (the stream's process callback) and the host's system-audio
// thread (`service`, which moves whole pin frames), so that the period mixer never waits on
// PipeWire. The stream's other events and the controller run on the connection's loop thread.
//
// The two clocks (the device's and the graph's) drift apart; once a second the fill averaged
// over the process callbacks goes to a rate controller, whose correction sets the stream
// resampler's rate (SPA_PROP_rate), keeping the fill where it settled.
#pragma once

#include "driver/endpoint/PinEndpoint.h"
#include "driver/endpoint/pipewire/PipeWireConnection.h"
#include "driver/endpoint/pipewire/RateController.h"
#include "driver/endpoint/pipewire/SampleRing.h"

#include <atomic>
#include <memory>
#include <string>

struct pw_buffer;
struct pw_stream;

namespace tz
{

/** The node's names on the desktop: `name` (node.name, what --target takes) and the text
    users see (node.description). */
struct PipeWireNodeNames
{
    std::string name;
    std::string description;
};

class PipeWireStreamEndpoint : public PinEndpoint, private PipeWireConnection::Client
{
public:
    ~PipeWireStreamEndpoint() override;

    /** Opens the pin, then puts the node on the desktop (now, or when the server answers). */
    int32_t open() override;
    /** Takes the node off the desktop, then closes the pin. */
    void close() override;

    /** What a benchmark or a status report reads, from any thread. */
    struct Figures
    {
        bool streaming = false;
        double fillSeconds = 0;   // the ring (and the pin's queue) averaged over the last second
        double targetSeconds = 0; // where the rate controller keeps it
        double correction = 0;    // the controller's last answer (0.0002: 200 ppm)
        uint64_t overflows = 0;   // times audio found no room (in the ring, or on the recording pin)
        uint64_t underruns = 0;   // times one side found the ring empty mid-stream
        uint64_t skips = 0;       // times a stall's backlog was dropped to get back in time
    };
    Figures figures() const noexcept;

    /** "sink streaming fill 43.1 ms target 43.0 ms rate +200.0 ppm underruns 0 overflows 0 skips 0
        at 48000 Hz" */
    std::string report() const override;

protected:
    enum class Kind
    {
        sink,  // applications play into it: PipeWire -> ring -> playback pin
        source // applications record from it: recording pin -> ring -> PipeWire
    };

    PipeWireStreamEndpoint (AudioFilter& filter, PipeWireConnection& connection, PipeWireNodeNames names, Kind kind);

    /** One buffer of the stream, on PipeWire's thread. */
    virtual void process (pw_buffer& buffer) noexcept = 0;

    /** Set when the stream left the streaming state (paused, suspended, gone); the process
        callback takes it when the stream runs again. */
    std::atomic<bool> restarted{false};

    /** What the process callback saw buffered (in samples of the ring and the pin), for the
        controller; and how many frames it moved, for the priming level and to notice the
        server changing its cycle (another application with another latency joined). */
    void noteFill (size_t bufferedSamples, uint32_t movedFrames) noexcept;

    /** Samples to gather before either side starts taking: the server's cycle, one pin frame,
        the service thread's period and 20 ms for either thread being late on a busy machine,
        so that neither side finds the ring empty between two visits of the other. */
    size_t primeSamples() const noexcept;

    const Kind kind;
    const int32_t rate;
    SampleRing ring;
    std::atomic<bool> streaming{false};
    std::atomic<uint64_t> overflows{0}, underruns{0}, skips{0};
    std::atomic<uint64_t> processCycles{0}; // buffers the process callback has handled
    /** What sits on the pin's side, in samples, as the service thread last saw it (the playback
        still queued, or the recording filled into a frame not yet complete): the data thread
        reads this instead of taking the pin queue's lock, which a preempted holder could keep
        it spinning on. */
    std::atomic<uint32_t> pinSamples{0};

    /** Reader side: when one side stalled (the graph or the host held up for a while) the
        other has piled up more than the priming level and a margin on top (100 ms); that
        backlog, a glitch already heard, is dropped rather than kept as latency for the
        resampler to work off over minutes. True when it dropped some. */
    bool dropStallBacklog() noexcept;

    /** How long one of the server's cycles lasts, in the host's service periods (at least 1). */
    int servicePeriodsPerCycle() const noexcept;

private:
    void retarget() noexcept;
    void connected (pw_core& core) override;
    void disconnected() override;
    void tick() override;

    struct Listener; // the stream's events, which reach the members below

    PipeWireConnection& connection;
    const PipeWireNodeNames names;
    pw_stream* stream = nullptr;
    std::unique_ptr<Listener> listener;

    // On the loop thread only.
    RateController controller;
    int ticks = 0;
    int settlingUpdates = 0; // averages left out after a start or a change of cycle
    float appliedRate = 1.0f;

    // From the data thread to the loop thread: the process callbacks since the last update
    // (above bit 48) and their fills summed in samples (below), taken together in one exchange;
    // and whether the server's cycle changed.
    static constexpr int tallyCountShift = 48;
    std::atomic<uint64_t> fillTally{0};
    std::atomic<bool> cycleChanged{false};

protected:
    /** Set by either thread when the fill moved for good (a glitch: an underrun, a dropped
        backlog): the loop thread takes the next settled average as the new target. */
    std::atomic<bool> resettle{false};

private:
    uint32_t lastCycle = 0; // on the data thread

    std::atomic<uint32_t> cycleFrames{0};
    std::atomic<double> lastFill{0}, lastTarget{0}, lastCorrection{0};
};

} // namespace tz
