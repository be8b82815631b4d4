// The program's audio engine: one device (the in-process ASIO driver), one audio callback per
// driver buffer, and the product's fixed processing chain around the user's effect graph.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace zel
{

/** The audio engine manager.

    It composes a juce::AudioDeviceManager, which keeps the device types, the current setup,
    device opening and closing, MIDI and change messages, and registers one callback handler with
    it. That handler runs the chain per block:

    - microphone: device input 1 through the noise reducer (bypassed, with the same delay, when
      `denoiseEnabled` is off) into channel 0 of the input the registered callbacks see (the effect graph's player); the callbacks write
      the outputs;
    - playback (when `playbackEnabled`): device inputs 3-4 through the equaliser plug-in (when
      `eqEnabled` and loaded) and the virtual surround (when bit 0 of `surroundMode` is set),
      replacing outputs 3-4.

    Both paths need at least 4 device inputs and 4 outputs. Blocks longer than `maxBlockSamples`
    are processed in pieces of at most that size, so nothing on the audio thread allocates.

    The switches are written by the pages on the message thread and read once per block on the
    audio thread; a change takes effect at the next block.
*/
class SpecialAudioMgr : public juce::ChangeBroadcaster
{
public:
    using AudioDeviceSetup = juce::AudioDeviceManager::AudioDeviceSetup;

    /** The longest block the chain processes in one piece; the processors are prepared for it. */
    static constexpr int maxBlockSamples = 512;

    SpecialAudioMgr();
    ~SpecialAudioMgr() override;

    //==============================================================================
    /** Run the playback path (device inputs 3-4 to outputs 3-4). */
    std::atomic<bool> playbackEnabled{false};
    /** Bit 0 set: run the surround processor on the playback path. The pages use 0 (off), 1 (on)
        and 2 (off, the effects page's third mode); device arrival sets nothing else. */
    std::atomic<int32_t> surroundMode{0};
    /** Reduce noise on the microphone; off, the reducer runs bypassed and keeps its delay. */
    std::atomic<bool> denoiseEnabled{true};
    /** Run the equaliser plug-in (when one is loaded) on the playback path. */
    std::atomic<bool> eqEnabled{false};

    //==============================================================================
    /** Scans the device types if needed and opens the default device of the engine's type. The
        saved state, the on-failure flag and the preferred setup are not consulted: every open
        uses the driver's current rate and buffer size. Returns an error text, empty on success. */
    juce::String initialise (int numInputChannelsNeeded, int numOutputChannelsNeeded,
                             const juce::XmlElement* savedState, bool selectDefaultDeviceOnFailure,
                             const juce::String& preferredDefaultDeviceName = {},
                             const AudioDeviceSetup* preferredSetupOptions = nullptr);

    /** Opens the engine's device with 4 inputs and 4 outputs: how the program opens it at device
        arrival and when the effects engine is switched on. Returns an error text, empty on
        success. */
    juce::String initialiseDefaultDevice();

    /** How often openDefaultDeviceRetrying tries again: as often as the device retries its
        reopen after the driver asked for a reset. */
    static constexpr int openRetryMs = 500;

    /** The device has arrived: the playback path runs, and surround keeps what the pages chose.
        On stays on (the virtual 7.1 page shows it on); off becomes 2, arrival's surround-off
        value, which the effects page shows as its third mode. */
    void deviceArrived();

    /** Opens the engine's device as initialiseDefaultDevice does. While that fails (the stream is
        busy in another program, or the driver is restarting it) it tries again every
        openRetryMs on the message thread, until the device opens or closeAudioDevice() is
        called; `whenOpened` runs on the message thread when a later try opens it. Returns the
        first try's error text, empty when that opened the device. */
    juce::String openDefaultDeviceRetrying (std::function<void()> whenOpened = {});

    /** True while a failed open is being tried again. */
    bool isRetryingOpen() const noexcept;

    juce::String setAudioDeviceSetup (const AudioDeviceSetup& newSetup, bool treatAsChosenDevice);
    AudioDeviceSetup getAudioDeviceSetup() const;

    /** Stops and deletes the device, and stops trying to open one. Switches and processors keep
        their values and state. */
    void closeAudioDevice();

    juce::AudioIODevice* getCurrentAudioDevice() const noexcept;
    const juce::OwnedArray<juce::AudioIODeviceType>& getAvailableDeviceTypes();

    /** A callback added while a device is open is told audioDeviceAboutToStart at once. The first
        callback added writes the device outputs; the others are mixed in. */
    void addAudioCallback (juce::AudioIODeviceCallback* newCallback);
    void removeAudioCallback (juce::AudioIODeviceCallback* callback);

    void addMidiInputDeviceCallback (const juce::String& deviceIdentifier, juce::MidiInputCallback* callback);
    void removeMidiInputDeviceCallback (const juce::String& deviceIdentifier, juce::MidiInputCallback* callback);
    void setDefaultMidiOutputDevice (const juce::String& deviceIdentifier);

    /** The composed JUCE manager, for framework components that want one (device selectors). */
    juce::AudioDeviceManager& getDeviceManager() noexcept;

    //==============================================================================
    /** Peak levels (linear, 0 = silence, 1 = full scale): first the microphone as it enters the
        effect graph, second what the graph sends to the recording side (outputs 1-2). */
    struct LevelReadings
    {
        double first = 0.0;
        double second = 0.0;
    };

private:
    // One reader's held peaks: raised by the audio thread, taken by the reader.
    struct LevelPeaks
    {
        std::atomic<bool> open{false};
        std::atomic<double> first{0.0};
        std::atomic<double> second{0.0};
    };

public:
    /** One reader's view of the level peaks. Every open reader sees every peak: take() returns the
        largest levels since this reader last took them, whatever other readers do. A reader must
        not outlive its engine; a default-made one, or one opened when all are in use, reads 0. */
    class LevelReader
    {
    public:
        LevelReader() = default;
        LevelReader (LevelReader&& other) noexcept;
        LevelReader& operator= (LevelReader&& other) noexcept;
        ~LevelReader();

        bool isOpen() const noexcept { return peaks != nullptr; }

        /** The peaks since the previous take() (or since opening); safe from any thread. */
        LevelReadings take() noexcept;

    private:
        friend class SpecialAudioMgr;
        explicit LevelReader (LevelPeaks* peaksToRead) noexcept : peaks (peaksToRead) {}

        LevelPeaks* peaks = nullptr;
    };

    /** How many readers can be open at once, the effects page's included. */
    static constexpr int maxLevelReaders = 8;

    /** A reader of its own for any meter besides the effects page's. Never blocks the audio
        thread, which only raises the held peaks of the open readers. */
    LevelReader openLevelReader() noexcept;

    /** The effects page meter's reader (opened with the engine): the peaks since the previous
        call. Other readers open their own with openLevelReader(). */
    LevelReadings takeLevelReadings() noexcept;

    juce::AudioProcessor& getSurroundProcessor() noexcept { return *surroundProcessor; }
    juce::AudioProcessor& getMicDenoiser() noexcept { return *micDenoiser; }

protected:
    /** Fills the list of device types when the manager first scans; the engine offers only the
        in-process ASIO driver. Any type with one device of at least 4 inputs and 4 outputs in the
        same channel meaning runs the engine unchanged. */
    virtual void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types);

private:
    class CallbackHandler;
    class DeviceManager;
    class ChangeForwarder;
    class OpenRetry;

    void retryOpen();

    void prepareChain (juce::AudioIODevice& device);
    void deviceAboutToStart (juce::AudioIODevice* device);
    void deviceStopped();
    void deviceError (const juce::String& message);
    void audioCallback (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                        int numSamples, const juce::AudioIODeviceCallbackContext& context);
    void processPiece (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs, int numSamples,
                       const juce::AudioIODeviceCallbackContext& context);
    void raiseLevels (double microphone, double recording) noexcept;

    juce::AudioBuffer<float> playbackBuffer;
    juce::AudioBuffer<float> inputCopy;
    juce::AudioBuffer<float> micBuffer;
    juce::MidiBuffer emptyMidi;
    juce::AudioBuffer<float> tempBuffer;

    std::unique_ptr<juce::AudioProcessor> surroundProcessor;
    std::unique_ptr<juce::AudioProcessor> micDenoiser;

    bool surroundRanLastPiece = false; // audio thread only, and the device start before it
    std::array<LevelPeaks, maxLevelReaders> levelPeaks;
    LevelReader effectsPageLevels;

    // Guards `callbacks` between the message thread and the audio thread, which takes it for every
    // block in audioCallback. That wait is bounded because no other holder is long or waits on the
    // audio thread: addAudioCallback and removeAudioCallback hold it only to look up, append or
    // remove one pointer (an append may grow the list), preparing and releasing the callback
    // outside it. deviceAboutToStart and deviceStopped hold it while the callbacks prepare or
    // release, but the device calls them only while no block can reach audioCallback: it publishes
    // its callback after audioDeviceAboutToStart, and withdraws it and waits out the running block
    // before audioDeviceStopped (the framework's one re-preparation of a running device, on a MIDI
    // output change, first takes this handler out of its own list). The engine's device never
    // reports errors, so deviceError does not run while blocks do. The framework's device manager
    // takes its own lock around this callback under the same terms.
    juce::CriticalSection audioCallbackLock;
    juce::Array<juce::AudioIODeviceCallback*> callbacks;

    std::unique_ptr<CallbackHandler> callbackHandler;
    std::unique_ptr<ChangeForwarder> changeForwarder;
    std::unique_ptr<OpenRetry> openRetry;
    std::function<void()> openedAfterRetry;
    // Declared last so the device it owns is deleted before everything the callback uses.
    std::unique_ptr<DeviceManager> deviceManager;

    JUCE_DECLARE_NON_COPYABLE (SpecialAudioMgr)
};

} // namespace zel
