// The effect chain's player: one of the engine's audio callbacks, switching between prepared
// chains with a short crossfade and never waiting on the message thread.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace zel
{

/** Plays one processor (the effect chain) on the engine's microphone input and switches to
    another without a gap: the message thread offers a processor already prepared for
    getFormat(), the audio thread takes it at the start of a block and plays the old and the new
    one on the same input for crossfadeSeconds, their outputs summed with gains that ramp from
    1 to 0 and from 0 to 1. The old one is then handed back through a lock-free queue; the
    message thread collects it with takeHandedBack() and may destroy it from then on.

    The player owns no processor. An offered processor must stay alive until it is handed back;
    a processor the audio thread never took (a newer offer replaced it) is handed back at once.

    While no device runs (before audioDeviceAboutToStart, after audioDeviceStopped) nothing
    plays, so offer() switches at once and hands the old processor back at once.

    A new chain first runs beside the old one with its output unheard, at least for the latency
    it reports and then until it sounds (at most maxPrimingSeconds in all): the fade meets its
    sound rather than the silence it starts with, also where a plug-in reports less latency
    than it has.

    Hand-off between threads: `offered` (one slot) from the message thread to the audio thread;
    `handedBack` (a fixed ring) the other way. The audio thread takes no lock and allocates
    nothing: a processor whose callback lock is held (a bus-layout window changing it) plays
    silence for that block rather than be waited for. `formatLock` guards the format and the
    running flag between the message thread and the device's start and stop, which never
    happen while a block runs. */
class ChainPlayer : public juce::AudioIODeviceCallback
{
public:
    /** Long enough that neither chain's edge clicks, short enough to sound like one switch. */
    static constexpr double crossfadeSeconds = 0.02;
    /** The longest a new chain runs unheard before its fade: more latency than a voice chain
        has; a chain that stays silent that long (the voice paused) fades in then. */
    static constexpr double maxPrimingSeconds = 0.25;
    /** What counts as sound from a new chain (-80 dB). */
    static constexpr float soundLevel = 1.0e-4f;

    /** What a chain must be prepared for: the device's rate, buffer size and channel counts
        (the engine's microphone path), and the precision. `generation` changes with every
        device start, so a chain prepared for an older format can be told apart. */
    struct Format
    {
        double sampleRate = 44100.0;
        int blockSize = 441;
        int numInputs = 2;
        int numOutputs = 2;
        bool doublePrecision = false;
        bool running = false;
        int generation = 0;

        bool samePreparation (const Format& other) const noexcept
        {
            return sampleRate == other.sampleRate && blockSize == other.blockSize && numInputs == other.numInputs &&
                   numOutputs == other.numOutputs && doublePrecision == other.doublePrecision;
        }
    };

    ChainPlayer();
    ~ChainPlayer() override;

    /** Message thread. Sets the processor's channels, rate, block size and precision from the
        format and prepares it: what offer() expects. */
    static void prepare (juce::AudioProcessor& processor, const Format& format);

    /** Message thread. Plays `next` (prepared for getFormat(), or nullptr for silence) from the
        next block on, crossfading from what plays now. */
    void offer (juce::AudioProcessor* next);

    /** Message thread. The processors the audio thread no longer touches, oldest first. */
    std::vector<juce::AudioProcessor*> takeHandedBack();

    /** Message thread. The processor the player will be playing once every offer is taken. */
    juce::AudioProcessor* getLatestOffer() const noexcept { return latestOffer; }

    Format getFormat() const;
    /** Takes effect for chains prepared from now on (the caller replaces the playing one). */
    void setDoublePrecisionProcessing (bool doublePrecision);
    bool getDoublePrecisionProcessing() const;

    /** Crossfades the audio thread has completed so far. */
    int getSwitchCount() const noexcept { return switchCount.load(); }

    juce::MidiMessageCollector& getMidiMessageCollector() noexcept { return midiCollector; }

    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

private:
    static constexpr int handBackSlots = 16;

    void handBack (juce::AudioProcessor* processor);
    void takeOffer();
    void processPiece (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                       int numSamples);
    /** Runs the chain on the input into `buffer` (its channel count: the widest chain's); false
        when it played nothing (absent, suspended, or its lock held). */
    bool render (juce::AudioProcessor* chain, const float* const* inputs, int numInputs,
                 juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int numSamples);
    void allocateBuffers (int channels, int samples);

    mutable std::mutex formatLock;
    Format format;

    // Message thread only.
    juce::AudioProcessor* latestOffer = nullptr;
    std::vector<juce::AudioProcessor*> untakenOffers;

    std::atomic<std::uintptr_t> offered{0};
    juce::AbstractFifo handBackFifo{handBackSlots};
    std::array<juce::AudioProcessor*, handBackSlots> handBackRing{};
    std::atomic<int> switchCount{0};

    // Audio thread (and the device's start and stop, which no block overlaps).
    juce::AudioProcessor* playing = nullptr;
    juce::AudioProcessor* fadingOut = nullptr;
    bool fading = false;
    bool priming = false;
    int fadePosition = 0, fadeLength = 1, primed = 0, primedAtLeast = 0, maxPriming = 0;
    int capacity = 0;
    juce::AudioBuffer<float> playingBuffer, fadingBuffer;
    juce::AudioBuffer<double> doubleBuffer;
    juce::MidiBuffer midi, fadingMidi;
    juce::MidiMessageCollector midiCollector;

    JUCE_DECLARE_NON_COPYABLE (ChainPlayer)
};

} // namespace zel
