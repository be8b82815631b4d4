#include "VoiceShifter.h"

#include <pthread.h>

#include <algorithm>
#include <optional>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <utility>

namespace zeldsp
{

namespace
{
using Stretcher = RubberBand::RubberBandStretcher;

constexpr int retrieveLength = 2048;
// The worker looks for input this often. Waking it from the audio thread instead would cost
// that thread a system call per block (5 us typically, 30 us at the 99th percentile: a twentieth
// of a 32-frame block).
constexpr int pollMs = 1;
// On top of one block of hand-off: the worker's polling, one of the stretcher's bursts of work
// and the worker waiting for a CPU on a busy machine.
constexpr double handOffSeconds = 0.01;
// How long an offline host waits for the worker before it gives up on a block (a stuck worker
// must not hang the host).
constexpr int offlineWaitMs = 2000;

double ratio (float semitones)
{
    return std::pow (2.0, std::clamp (semitones, -12.0f, 12.0f) / 12.0);
}

bool formantsFollowPitch (float pitch, float formant)
{
    return std::abs (formant - pitch) < std::abs (formant);
}

void pad (Stretcher& stretcher)
{
    // Padding the start and dropping the start delay lines the output up with the input.
    std::array<float, shiftPieceLength> zeros{};
    const float* at = zeros.data();
    for (auto left = stretcher.getPreferredStartPad(); left > 0;)
    {
        const auto n = std::min (left, zeros.size());
        stretcher.process (&at, n, false);
        left -= n;
    }
}

/** The most the stretcher's aligned output falls behind its input, fed noise in pieces, over
    the pitch range. */
int measureLag (double sampleRate, ShiftEngine engine)
{
    std::minstd_rand random (1);
    std::uniform_real_distribution<float> noise (-0.1f, 0.1f);
    std::array<float, shiftPieceLength> in{};
    std::vector<float> out (retrieveLength);
    int worst = 0;
    for (const auto semitones : {-12.0f, -8.0f, -5.0f, -3.0f, -1.0f, 1.0f, 3.0f, 5.0f, 8.0f, 10.0f, 12.0f})
    {
        Stretcher stretcher ((size_t)std::lround (sampleRate), 1, stretcherOptions (engine), 1.0, ratio (semitones));
        stretcher.setMaxProcessSize (shiftPieceLength);
        if (engine == ShiftEngine::fine)
            stretcher.setFormantScale (ratio (semitones / 2) / ratio (semitones));
        pad (stretcher);
        auto discard = (long)stretcher.getStartDelay();
        long consumed = 0, produced = 0;
        for (const auto end = (long)(0.5 * sampleRate); consumed < end;)
        {
            for (auto& v : in)
                v = noise (random);
            const float* at = in.data();
            stretcher.process (&at, in.size(), false);
            consumed += (long)in.size();
            for (int available; (available = stretcher.available()) > 0;)
            {
                float* to = out.data();
                const auto got = (long)stretcher.retrieve (&to, (size_t)std::min (available, retrieveLength));
                const auto dropped = std::min (discard, got);
                discard -= dropped;
                produced += got - dropped;
            }
            worst = std::max (worst, (int)(consumed - produced));
        }
    }
    return worst;
}

/** The stretcher's lag per rate and engine, measured once per process: it takes a few hundred
    milliseconds of the stretcher's work. */
struct LagTable
{
    struct Lag
    {
        std::once_flag measured; // one measurement per entry; users of other entries never wait for it
        int samples = 0;
        std::atomic<bool> known{false}; // samples holds the measurement
    };
    std::mutex lock; // guards lags (finding or adding an entry, never measuring)
    std::map<std::pair<long, ShiftEngine>, std::unique_ptr<Lag>> lags;
};

LagTable& lagTable()
{
    static LagTable table;
    return table;
}

int stretcherLag (double sampleRate, ShiftEngine engine)
{
    auto& table = lagTable();
    LagTable::Lag* lag = nullptr;
    {
        const std::lock_guard guard (table.lock);
        auto& entry = table.lags[std::pair{std::lround (sampleRate), engine}];
        if (entry == nullptr)
            entry = std::make_unique<LagTable::Lag>();
        lag = entry.get();
    }
    std::call_once (lag->measured,
                    [&]
                    {
                        lag->samples = measureLag (sampleRate, engine);
                        lag->known.store (true);
                    });
    return lag->samples;
}

/** A lag without measuring: the one measured at this rate, else one measured at another rate
    scaled to this one (the stretcher's windows scale with the rate), else the engine's worst at
    48 kHz scaled. */
int estimatedLag (double sampleRate, ShiftEngine engine)
{
    auto& table = lagTable();
    const std::lock_guard guard (table.lock);
    const auto rate = std::lround (sampleRate);
    std::optional<int> scaled;
    for (const auto& [key, lag] : table.lags)
        if (key.second == engine && lag->known.load())
        {
            if (key.first == rate)
                return lag->samples;
            scaled = (int)std::ceil (lag->samples * sampleRate / (double)key.first);
        }
    const auto worstAt48k = engine == ShiftEngine::quick ? 0.025 : 0.054;
    return scaled.value_or ((int)std::ceil (worstAt48k * sampleRate));
}

timespec inMilliseconds (int ms)
{
    timespec t{};
    clock_gettime (CLOCK_REALTIME, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += (long)(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L)
    {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}
} // namespace

//==============================================================================
int VoiceShifter::Ring::write (const float* x, int n) noexcept
{
    const auto scope = fifo.write (std::min (n, fifo.getFreeSpace()));
    std::copy_n (x, scope.blockSize1, data.data() + scope.startIndex1);
    std::copy_n (x + scope.blockSize1, scope.blockSize2, data.data() + scope.startIndex2);
    return scope.blockSize1 + scope.blockSize2;
}

int VoiceShifter::Ring::read (float* x, int n) noexcept
{
    const auto scope = fifo.read (std::min (n, fifo.getNumReady()));
    std::copy_n (data.data() + scope.startIndex1, scope.blockSize1, x);
    std::copy_n (data.data() + scope.startIndex2, scope.blockSize2, x + scope.blockSize1);
    return scope.blockSize1 + scope.blockSize2;
}

int VoiceShifter::Ring::skip (int n) noexcept
{
    const auto scope = fifo.read (std::min (n, fifo.getNumReady()));
    return scope.blockSize1 + scope.blockSize2;
}

//==============================================================================
void VoiceShifter::keepLagsFor (double sampleRate)
{
    lagTable();
    if (sampleRate > 0.0)
        for (const auto engine : {ShiftEngine::quick, ShiftEngine::fine})
            stretcherLag (sampleRate, engine);
}

int VoiceShifter::latencyFor (double sampleRate, int maximumBlockSize, ShiftEngine engine)
{
    return stretcherLag (sampleRate, engine) + std::max (maximumBlockSize, 1) +
           (int)std::ceil (handOffSeconds * sampleRate);
}

int VoiceShifter::estimatedLatencyFor (double sampleRate, int maximumBlockSize, ShiftEngine engine)
{
    return estimatedLag (sampleRate, engine) + std::max (maximumBlockSize, 1) +
           (int)std::ceil (handOffSeconds * sampleRate);
}

VoiceShifter::VoiceShifter (double rate, int maximumBlockSize, int numChannels, ShiftEngine shiftEngine)
    : sampleRate (rate), engine (shiftEngine), maximumBlock (std::max (maximumBlockSize, 1)),
      latency (latencyFor (rate, maximumBlock, shiftEngine)),
      // Room for the worker to fall a few latencies behind before input is lost.
      input (4 * (latency + maximumBlock) + 4096), output (4 * (latency + maximumBlock) + 4096)
{
    stretcher = std::make_unique<Stretcher> ((size_t)std::lround (sampleRate), 1, stretcherOptions (engine), 1.0, 1.0);
    stretcher->setMaxProcessSize (shiftPieceLength);
    pad (*stretcher);
    toDiscard = stretcher->getStartDelay();
    piece.assign (shiftPieceLength, 0.0f);
    retrieved.assign (retrieveLength, 0.0f);

    primingLeft = latency;
    plain.resize ((size_t)std::max (numChannels, 1));
    for (auto& p : plain)
        p.line.assign ((size_t)latency, 0.0f);

    sem_init (&wake, 0, 0);
    sem_init (&delivered, 0, 0);
    worker = std::thread ([this] { work(); });
}

VoiceShifter::~VoiceShifter()
{
    stopping.store (true);
    sem_post (&wake);
    worker.join();
    sem_destroy (&wake);
    sem_destroy (&delivered);
}

void VoiceShifter::setShift (float pitch, float formant) noexcept
{
    pitchSemitones.store (pitch, std::memory_order_relaxed);
    formantSemitones.store (formant, std::memory_order_relaxed);
}

void VoiceShifter::applyShift()
{
    const auto pitch = pitchSemitones.load (std::memory_order_relaxed);
    const auto formant = formantSemitones.load (std::memory_order_relaxed);
    if (pitch == appliedPitch && formant == appliedFormant)
        return;
    appliedPitch = pitch;
    appliedFormant = formant;

    stretcher->setPitchScale (ratio (pitch));
    if (engine == ShiftEngine::fine)
    {
        // Relative to the shifted spectrum: 1 / pitch keeps the voice's own formants.
        stretcher->setFormantScale (ratio (formant) / ratio (pitch));
    }
    else
    {
        stretcher->setFormantOption (formantsFollowPitch (pitch, formant) ? Stretcher::OptionFormantShifted
                                                                          : Stretcher::OptionFormantPreserved);
    }
}

void VoiceShifter::work()
{
    // Above ordinary threads where the system lets us, below the audio thread that feeds it.
    sched_param priority{};
    priority.sched_priority = std::max (1, sched_get_priority_min (SCHED_FIFO));
    pthread_setschedparam (pthread_self(), SCHED_FIFO, &priority);

    while (!stopping.load())
    {
        const auto deadline = inMilliseconds (pollMs);
        if (sem_timedwait (&wake, &deadline) != 0 && errno != ETIMEDOUT && errno != EINTR)
            break;

        for (int n; (n = input.read (piece.data(), shiftPieceLength)) > 0;)
        {
            applyShift();
            const float* at = piece.data();
            stretcher->process (&at, (size_t)n, false);
            for (int available; (available = stretcher->available()) > 0;)
            {
                float* to = retrieved.data();
                const auto got = stretcher->retrieve (&to, (size_t)std::min (available, retrieveLength));
                const auto dropped = std::min (toDiscard, got);
                toDiscard -= dropped;
                // A full ring means the audio thread stopped taking; what does not fit is lost.
                output.write (retrieved.data() + dropped, (int)(got - dropped));
            }
            processed.fetch_add (n, std::memory_order_release);
        }
        if (offlineWaiting.load())
            sem_post (&delivered);
    }
}

void VoiceShifter::process (const float* voice, float* shifted, int numSamples, bool waitForWorker) noexcept
{
    numSamples = std::clamp (numSamples, 0, maximumBlock);
    handedOver += input.write (voice, numSamples);

    const auto silent = std::min (primingLeft, numSamples);
    std::fill_n (shifted, silent, 0.0f);
    primingLeft -= silent;
    const auto wanted = numSamples - silent;
    if (wanted == 0)
    {
        mutedLeft -= std::min (mutedLeft, numSamples);
        return;
    }

    // Offline, the worker works through everything handed over before the block goes on, so
    // what comes out does not depend on how the threads happened to run.
    if (waitForWorker)
    {
        offlineWaiting.store (true);
        sem_post (&wake);
        while (processed.load (std::memory_order_acquire) < handedOver)
        {
            const auto deadline = inMilliseconds (offlineWaitMs);
            if (sem_timedwait (&delivered, &deadline) != 0 && errno == ETIMEDOUT)
                break;
        }
        offlineWaiting.store (false);
    }

    owed -= output.skip (owed);
    const auto got = owed == 0 ? output.read (shifted + silent, wanted) : 0;
    if (got < wanted)
    {
        std::fill (shifted + silent + got, shifted + numSamples, 0.0f);
        owed += wanted - got;
        lateSamples.fetch_add (wanted - got, std::memory_order_relaxed);
    }

    const auto muted = std::min (mutedLeft, numSamples);
    std::fill_n (shifted, muted, 0.0f);
    mutedLeft -= muted;
}

void VoiceShifter::silence() noexcept
{
    // Everything due in the next latency samples was handed over before now; it is still taken
    // from the ring, so the timing holds, but not heard.
    mutedLeft = latency;
    for (auto& p : plain)
        std::fill (p.line.begin(), p.line.end(), 0.0f);
}

void VoiceShifter::delayPlain (int channel, const float* in, float* out, int numSamples) noexcept
{
    auto& p = plain[(size_t)std::clamp (channel, 0, (int)plain.size() - 1)];
    const auto length = p.line.size();
    for (int i = 0; i < numSamples; ++i)
    {
        const auto x = in[i];
        out[i] = p.line[p.position];
        p.line[p.position] = x;
        p.position = p.position + 1 == length ? 0 : p.position + 1;
    }
}

} // namespace zeldsp
