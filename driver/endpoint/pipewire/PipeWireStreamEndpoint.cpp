/*
 * Joins one audio filter pin to one PipeWire stream node, with a ring between the data thread that
 * runs process and the host's service thread. Each process call reports through noteFill how much
 * audio is buffered; once a second tick averages those reports, feeds the controller and sets the
 * stream's rate so that the ring neither drains nor grows as the clocks drift. Gaps, skipped
 * backlog, cycle changes and stream stops lead to retarget, which starts the measurement over.
 * Opening runs the pin before joining the connection, and closing leaves the connection first, so
 * the stream is gone before its pin.
 */
#include "driver/endpoint/pipewire/PipeWireStreamEndpoint.h"

#include "protocol/ControlPacket.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/props.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tz
{

namespace
{
constexpr int pinFrameMilliseconds = 10;
// Room for 80 ms of recording on the pin, so that a service thread held up on a busy machine
// loses none; the playback side queues only `framesAhead` of them, so this adds no latency.
constexpr int pinQueueFrames = 8;
constexpr int servicePeriodMilliseconds = 5; // the host's system-audio thread
constexpr int jitterMilliseconds = 20;       // how late either thread may be without a gap
constexpr int ticksPerUpdate = 10;           // the controller runs once a second
constexpr int settleUpdates = 2;             // a new cycle's first second still carries the old fill, or the priming
constexpr int channels = 2;
constexpr int stallMilliseconds = 100; // more than this above the priming level is a stall's backlog
} // namespace

struct PipeWireStreamEndpoint::Listener
{
    spa_hook hook{};
    pw_stream_events events{};

    // Runs on PipeWire's data thread (PW_STREAM_FLAG_RT_PROCESS), without the loop's lock, so what
    // it reports to tick goes through atomics. With no buffer to dequeue, the cycle is passed
    // over.
    static void process (void* data)
    {
        auto& self = *static_cast<PipeWireStreamEndpoint*> (data);
        if (auto* buffer = pw_stream_dequeue_buffer (self.stream))
        {
            self.process (*buffer);
            pw_stream_queue_buffer (self.stream, buffer);
        }
    }

    static void stateChanged (void* data, pw_stream_state, pw_stream_state state, const char* error)
    {
        auto& self = *static_cast<PipeWireStreamEndpoint*> (data);
        self.streaming = state == PW_STREAM_STATE_STREAMING;
        if (state == PW_STREAM_STATE_ERROR)
            self.connection.log ("PipeWire " + self.names.name + ": " + (error != nullptr ? error : "error"));
        if (state != PW_STREAM_STATE_STREAMING)
        {
            // A new run settles anew (the graph's cycle may differ and the ring starts over);
            // the clocks' drift is what it was.
            self.retarget();
            // The capture endpoint's process acts on this in its next cycle, so the ring is
            // emptied by the thread that reads it.
            self.restarted = true;
        }
    }

    static void paramChanged (void* data, uint32_t id, const spa_pod* param)
    {
        auto& self = *static_cast<PipeWireStreamEndpoint*> (data);
        if (id != SPA_PARAM_Format || param == nullptr)
            return;

        spa_audio_info_raw info{};
        uint32_t mediaType = 0, mediaSubtype = 0;
        const bool parsed = spa_format_parse (param, &mediaType, &mediaSubtype) >= 0 &&
                            mediaType == SPA_MEDIA_TYPE_audio && mediaSubtype == SPA_MEDIA_SUBTYPE_raw &&
                            spa_format_audio_raw_parse (param, &info) >= 0;
        if (parsed && info.format == SPA_AUDIO_FORMAT_S16_LE && info.channels == channels &&
            info.rate == uint32_t (self.rate))
            return;

        const std::string offered = parsed ? "format " + std::to_string (info.format) + ", " +
                                                 std::to_string (info.channels) + " channels, " +
                                                 std::to_string (info.rate) + " Hz"
                                           : "a format that is not raw audio";
        const std::string why =
            "refused " + offered + ": the device takes 16-bit stereo at " + std::to_string (self.rate) + " Hz";
        self.connection.log ("PipeWire " + self.names.name + ": " + why);
        // Puts the stream into its error state, so that it does not go on with samples the pin
        // would misread.
        pw_stream_set_error (self.stream, -EINVAL, "%s", why.c_str());
    }
};

// The ring is asked to hold one second of audio, 96000 samples at 48000 Hz.
PipeWireStreamEndpoint::PipeWireStreamEndpoint (AudioFilter& filter, PipeWireConnection& c, PipeWireNodeNames n, Kind k)
    : PinEndpoint (filter, k == Kind::sink ? filters::playbackPin : filters::recordingPin, pinFrameMilliseconds,
                   pinQueueFrames),
      kind (k), rate (filter.rate()), ring (size_t (filter.rate()) * channels), connection (c), names (std::move (n)),
      listener (std::make_unique<Listener>())
{
    listener->events.version = PW_VERSION_STREAM_EVENTS;
    listener->events.process = Listener::process;
    listener->events.state_changed = Listener::stateChanged;
    listener->events.param_changed = Listener::paramChanged;
}

PipeWireStreamEndpoint::~PipeWireStreamEndpoint()
{
    // The render and capture endpoints close in their own destructors, while their process can
    // still be called; for them this finds nothing open.
    close();
}

int32_t PipeWireStreamEndpoint::open()
{
    if (isOpen())
        return ctl::StatusSuccess;
    if (const auto status = PinEndpoint::open(); !ctl::isSuccess (status))
        return status;
    // If the server answers, connected runs inside this call. If not, open still succeeds and the
    // node is made once the server is there.
    connection.add (*this);
    return ctl::StatusSuccess;
}

void PipeWireStreamEndpoint::close()
{
    if (!isOpen())
        return;
    connection.remove (*this);
    PinEndpoint::close();
}

PipeWireStreamEndpoint::Figures PipeWireStreamEndpoint::figures() const noexcept
{
    return {streaming.load(), lastFill.load(),  lastTarget.load(), lastCorrection.load(),
            overflows.load(), underruns.load(), skips.load()};
}

std::string PipeWireStreamEndpoint::report() const
{
    const auto f = figures();
    char line[200];
    std::snprintf (line, sizeof (line),
                   "%s %s fill %.1f ms target %.1f ms rate %+.1f ppm underruns %llu overflows %llu skips %llu at %d Hz",
                   kind == Kind::sink ? "sink" : "source", f.streaming ? "streaming" : "idle", f.fillSeconds * 1000,
                   f.targetSeconds * 1000, f.correction * 1e6, (unsigned long long)f.underruns,
                   (unsigned long long)f.overflows, (unsigned long long)f.skips, int (rate));
    return line;
}

// Called from the subclasses' process. After a cycle of 1024 frames the tolerance is 0.02 * 1024 +
// 2 = 22.48, so 1046 frames pass as resampling and 1047 flag a new cycle. A lastCycle of 0 means
// there is nothing to compare with yet.
void PipeWireStreamEndpoint::noteFill (size_t bufferedSamples, uint32_t movedFrames) noexcept
{
    // The resampler moves a frame more or less now and then; a new cycle is a larger change.
    if (lastCycle != 0 && std::abs (double (movedFrames) - lastCycle) > 0.02 * lastCycle + 2)
        cycleChanged = true;
    lastCycle = movedFrames;

    // The count of reports sits above tallyCountShift and the sum of samples below it, so one
    // exchange in tick takes a matching pair. Reports of 3000 and 3200 leave count 2 and sum 6200.
    fillTally.fetch_add ((uint64_t (1) << tallyCountShift) | bufferedSamples, std::memory_order_relaxed);
    cycleFrames.store (movedFrames, std::memory_order_relaxed);
    // Release pairs with the acquire load in the render endpoint's service: whoever sees the new
    // count also sees the cycleFrames stored just before.
    processCycles.fetch_add (1, std::memory_order_release);
}

// Called by whichever thread reads the ring: service for a sink, process for a source. At 48000 Hz
// the limit is 9600 samples above the priming level.
bool PipeWireStreamEndpoint::dropStallBacklog() noexcept
{
    const size_t prime = primeSamples();
    const size_t limit = prime + size_t (rate) * stallMilliseconds / 1000 * channels;
    const size_t fill = ring.fill();
    if (fill <= limit)
        return false;
    // Rounded down to whole stereo frames, since dropping an odd sample would swap left and right.
    ring.discard ((fill - prime) / channels * channels);
    ++skips;
    return true;
}

int PipeWireStreamEndpoint::servicePeriodsPerCycle() const noexcept
{
    const auto frames = int64_t (cycleFrames.load (std::memory_order_relaxed));
    // A cycle of 1024 frames at 48000 Hz is 21 ms, which gives 4 periods; short cycles, or none
    // seen yet, give 1.
    return int (std::max<int64_t> (1, frames * 1000 / rate / servicePeriodMilliseconds));
}

// Runs on the loop's thread only; the other threads raise cycleChanged or resettle and tick calls
// it for them. The rate already applied to the stream stays in force while the new measurement
// settles.
void PipeWireStreamEndpoint::retarget() noexcept
{
    controller.retarget();
    fillTally = 0;
    ticks = 0;
    settlingUpdates = settleUpdates;
}

size_t PipeWireStreamEndpoint::primeSamples() const noexcept
{
    // The margin is 35 ms, 1680 frames at 48000 Hz. With a cycle of 1024 frames the priming level
    // is 2704 frames, or 5408 samples.
    const size_t margin =
        size_t (rate) * (pinFrameMilliseconds + servicePeriodMilliseconds + jitterMilliseconds) / 1000;
    return (cycleFrames.load (std::memory_order_relaxed) + margin) * channels;
}

void PipeWireStreamEndpoint::connected (pw_core& core)
{
    const bool sink = kind == Kind::sink;
    auto* properties =
        pw_properties_new (PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, sink ? "Capture" : "Playback",
                           PW_KEY_MEDIA_CLASS, sink ? "Audio/Sink" : "Audio/Source", PW_KEY_NODE_NAME,
                           names.name.c_str(), PW_KEY_NODE_DESCRIPTION, names.description.c_str(), nullptr);
    // pw_stream_new takes ownership of the properties, so they are not freed here. If it fails,
    // stream stays null, and tick and disconnected return at once.
    stream = pw_stream_new (&core, names.name.c_str(), properties);
    if (stream == nullptr)
    {
        connection.log ("PipeWire " + names.name + ": the node cannot be made");
        return;
    }
    listener->hook = {};
    pw_stream_add_listener (stream, &listener->hook, &listener->events, this);

    // Only the pin's own format is offered, and paramChanged refuses any other.
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_S16_LE;
    info.channels = channels;
    info.rate = uint32_t (rate);
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;

    uint8_t podBytes[1024];
    spa_pod_builder builder{};
    spa_pod_builder_init (&builder, podBytes, sizeof (podBytes));
    const spa_pod* formats[] = {spa_format_audio_raw_build (&builder, SPA_PARAM_EnumFormat, &info)};

    // No autoconnect: a sink or source is linked to by applications, it does not link itself.
    const auto flags = pw_stream_flags (PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    if (pw_stream_connect (stream, sink ? PW_DIRECTION_INPUT : PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, formats, 1) < 0)
        connection.log ("PipeWire " + names.name + ": the node cannot be connected");

    // A new stream starts at rate 1. With the old value kept here, tick could take a correction as
    // already applied and not send it.
    appliedRate = 1.0f;
    lastCycle = 0;
    cycleChanged = false;
    controller.reset();
    retarget();
}

void PipeWireStreamEndpoint::disconnected()
{
    if (stream == nullptr)
        return;
    spa_hook_remove (&listener->hook);
    pw_stream_destroy (stream);
    stream = nullptr;
    // Cleared by hand because the hook is already removed, so stateChanged will not report the end
    // of this stream.
    streaming = false;
}

void PipeWireStreamEndpoint::tick()
{
    if (stream == nullptr)
        return;
    // The single | makes both exchanges run. With || a set cycleChanged would leave resettle
    // standing and cause a second retarget on the next tick.
    if (cycleChanged.exchange (false) | resettle.exchange (false))
        retarget();
    if (++ticks < ticksPerUpdate)
        return;
    ticks = 0;

    const auto tally = fillTally.exchange (0);
    const auto count = tally >> tallyCountShift;
    const auto samples = tally & ((uint64_t (1) << tallyCountShift) - 1);
    // No cycle ran in this second, so there is nothing to average and the settling count is not
    // used up.
    if (count == 0)
        return;
    // The average in seconds: a sum of 6200 over 2 reports is 3100 samples, 1550 frames, about
    // 32.3 ms at 48000 Hz.
    const double fill = double (samples) / double (count) / channels / rate;
    if (settlingUpdates > 0)
    {
        --settlingUpdates;
        return;
    }

    const double correction = controller.update (fill, double (ticksPerUpdate) / 10.0);
    lastFill = fill;
    lastTarget = controller.target();
    lastCorrection = correction;

    // Above 1 the resampler takes more of our frames per cycle (source) or gives us fewer (sink):
    // either way the ring drains faster.
    const auto wanted = float (1.0 + correction);
    if (wanted != appliedRate)
    {
        appliedRate = wanted;
        pw_stream_set_control (stream, SPA_PROP_rate, 1, &appliedRate, 0);
    }
}

} // namespace tz
