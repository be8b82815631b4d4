// Pitch and formant shifting of a voice off the audio thread, at a fixed latency.
#pragma once

#include "ShiftEngine.h"

#include <juce_core/juce_core.h>

#include <semaphore.h>

#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace zeldsp
{

/** The stretcher of one voice on a worker thread of its own.

    The audio thread hands each block of the voice over through a preallocated single-producer,
    single-consumer ring and takes the shifted voice back from a second ring; it never waits for
    the worker, never allocates and makes no system call. The worker looks for input every
    millisecond, feeds the stretcher in short pieces (its lag grows with longer ones) and lines
    its output up with its input. The shifted voice comes out exactly latency samples after the
    voice went in: the stretcher's own lag (measured once per process for a rate and an engine),
    one block for the hand-off, and 10 ms for the worker's polling, the stretcher's bursts of
    work and a busy machine. Output the worker has not delivered in time plays as silence and is
    skipped when it comes, so the timing never drifts.

    A host running offline (faster than real time) wakes the worker and waits for it instead.

    The plain voice of every channel goes through a delay line of the same latency, so a voice
    that fades between plain and shifted stays in time.

    Construction and destruction allocate, start and stop the thread: never on the audio thread.
    setShift(), process() and delayPlain() are the audio thread's. */
class VoiceShifter
{
public:
    VoiceShifter (double sampleRate, int maximumBlockSize, int numChannels, ShiftEngine);
    ~VoiceShifter();

    VoiceShifter (const VoiceShifter&) = delete;
    VoiceShifter& operator= (const VoiceShifter&) = delete;

    int getLatencySamples() const noexcept { return latency; }

    /** The least latency of a shifter at this rate, block size and engine. The stretcher's lag is
        measured on the first call for a rate and engine and remembered for the process. */
    static int latencyFor (double sampleRate, int maximumBlockSize, ShiftEngine);

    /** What latencyFor will give, without measuring (a cheap guess where the lag at this rate is
        not measured yet): for a host that asks before it prepares. */
    static int estimatedLatencyFor (double sampleRate, int maximumBlockSize, ShiftEngine);

    /** Measures the stretcher's lag at this rate for every engine now, so that the first shifter
        made later costs no measurement (a rate of 0 only makes the table of lags). Blocks for the
        measurement: call it off the message and audio threads. */
    static void keepLagsFor (double sampleRate);

    /** The shift the worker applies from its next piece on. The quick engine makes a formant
        shift it cannot make the nearer of its two ways: kept or moved with the pitch. */
    void setShift (float pitchSemitones, float formantSemitones) noexcept;

    /** Hands numSamples (at most the prepared block) of the voice over and writes the shifted
        voice, latency samples late, into `shifted`. */
    void process (const float* voice, float* shifted, int numSamples, bool waitForWorker) noexcept;

    /** Plays silence until what was handed over so far has passed, and clears the plain voice's
        delay lines: a reset that neither allocates nor stops the worker. */
    void silence() noexcept;

    /** Channel `channel` of the plain voice, latency samples late. */
    void delayPlain (int channel, const float* input, float* output, int numSamples) noexcept;

    /** Samples of shifted voice that came too late and played as silence, so far. */
    long getLateSamples() const noexcept { return lateSamples.load (std::memory_order_relaxed); }

private:
    struct Ring
    {
        explicit Ring (int capacity) : fifo (capacity), data ((size_t)capacity) {}
        int write (const float* x, int n) noexcept; // what fitted
        int read (float* x, int n) noexcept;        // what there was
        int skip (int n) noexcept;
        juce::AbstractFifo fifo;
        std::vector<float> data;
    };

    void work();
    void applyShift();

    const double sampleRate;
    const ShiftEngine engine;
    const int maximumBlock;
    const int latency;

    std::unique_ptr<RubberBand::RubberBandStretcher> stretcher;
    size_t toDiscard = 0; // the stretcher's start delay, dropped from its first output

    Ring input, output;
    sem_t wake{}, delivered{};
    std::atomic<bool> stopping{false};
    std::atomic<bool> offlineWaiting{false}; // the audio thread waits for `delivered`
    std::atomic<float> pitchSemitones{0.0f}, formantSemitones{0.0f};
    std::atomic<long> processed{0};                   // input samples the worker has worked through
    float appliedPitch = 0.0f, appliedFormant = 0.0f; // the worker's
    std::vector<float> piece, retrieved;              // the worker's

    // The audio thread's.
    int primingLeft = 0; // the silence before the first shifted sample is due
    int mutedLeft = 0;   // shifted samples still to silence after a reset
    int owed = 0;        // late samples still to be skipped when they come
    long handedOver = 0; // input samples given to the worker
    std::atomic<long> lateSamples{0};
    struct PlainDelay
    {
        std::vector<float> line;
        size_t position = 0;
    };
    std::vector<PlainDelay> plain;

    std::thread worker; // last: it starts once everything else is in place
};

} // namespace zeldsp
