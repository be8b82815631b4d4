/*
 * Carries each device block through a fixed processing chain around the registered callbacks, and
 * opens, retries and closes the device that delivers it. The JUCE manager owns the device; small
 * adapter classes pass its audio calls, change messages and the retry timer's ticks back to the
 * engine. A start prepares the processors and clears old state before the first block.
 * audioCallback then takes the callback lock and cuts long blocks up, and processPiece cleans the
 * microphone, runs the callbacks, raises the level peaks and finally treats the playback channels.
 * Switches and peaks cross threads as atomics, the callback list under the lock.
 */
#include "SpecialAudioMgr.h"

#include "MyASIOAudioIODeviceType.h"
#include "engine/internal/DenoisePlugin.h"
#include "engine/plugins/PluginSlot.h"
#include "surround/SurroundPlugin.h"

#include <array>
#include <utility>

namespace zel
{

namespace
{
// Channels of a block handed on piece by piece when the device delivers more than the chain's
// longest block; the engine's devices have 6 at most.
constexpr int maxSplitChannels = 32;

// A null destination is skipped and a null source counts as silence, so callers can hand over
// device channel pointers without checking them first.
void copyOrClear (float* destination, const float* source, int numSamples) noexcept
{
    if (destination == nullptr)
        return;

    if (source != nullptr)
        juce::FloatVectorOperations::copy (destination, source, numSamples);
    else
        juce::FloatVectorOperations::clear (destination, numSamples);
}

float peakOf (const float* samples, int numSamples) noexcept
{
    if (samples == nullptr || numSamples <= 0)
        return 0.0f;

    // The lowest sample is negated, so the larger result is the absolute peak: samples from -0.8
    // to 0.5 give 0.8, samples from 0.2 to 0.6 give 0.6.
    const auto range = juce::FloatVectorOperations::findMinAndMax (samples, numSamples);
    return juce::jmax (-range.getStart(), range.getEnd());
}

// Keeps the largest value seen since the reader last took it.
void raisePeak (std::atomic<double>& held, double value) noexcept
{
    auto current = held.load (std::memory_order_relaxed);

    // A failed exchange reloads `current`, so the loop ends once the value is stored or a larger
    // one is already held. If a reader takes the peak in between, `current` becomes 0 and the
    // value is stored for that reader's next take.
    while (value > current && !held.compare_exchange_weak (current, value, std::memory_order_relaxed))
    {
    }
}
} // namespace

//==============================================================================
class SpecialAudioMgr::CallbackHandler final : public juce::AudioIODeviceCallback
{
public:
    explicit CallbackHandler (SpecialAudioMgr& ownerToUse) : owner (ownerToUse) {}

    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override
    {
        owner.audioCallback (inputs, numInputs, outputs, numOutputs, numSamples, context);
    }

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override { owner.deviceAboutToStart (device); }
    void audioDeviceStopped() override { owner.deviceStopped(); }
    void audioDeviceError (const juce::String& message) override { owner.deviceError (message); }

private:
    SpecialAudioMgr& owner;
};

/** The composed JUCE manager; its device types come from the engine. */
class SpecialAudioMgr::DeviceManager final : public juce::AudioDeviceManager
{
public:
    explicit DeviceManager (SpecialAudioMgr& ownerToUse) : owner (ownerToUse) {}

    void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types) override
    {
        // Goes through the engine's virtual function, so a derived engine can offer another device
        // type without touching this class.
        owner.createAudioDeviceTypes (types);
    }

private:
    SpecialAudioMgr& owner;
};

/** Passes the JUCE manager's change messages (device opened, closed, restarted) on to the
    engine's own listeners. */
class SpecialAudioMgr::ChangeForwarder final : public juce::ChangeListener
{
public:
    explicit ChangeForwarder (SpecialAudioMgr& ownerToUse) : owner (ownerToUse) {}

    // sendChangeMessage is asynchronous: the engine's listeners hear of the change in a later
    // message, not inside this call.
    void changeListenerCallback (juce::ChangeBroadcaster*) override { owner.sendChangeMessage(); }

private:
    SpecialAudioMgr& owner;
};

/** Tries a failed open again on the message thread. */
class SpecialAudioMgr::OpenRetry final : public juce::Timer
{
public:
    explicit OpenRetry (SpecialAudioMgr& ownerToUse) : owner (ownerToUse) {}

    // The timer keeps firing after a failed try; retryOpen stops it once a device is open.
    void timerCallback() override { owner.retryOpen(); }

private:
    SpecialAudioMgr& owner;
};

//==============================================================================
SpecialAudioMgr::SpecialAudioMgr()
{
    // Sized through setSize, as the audio thread re-dimensions them, so that no block of up to
    // maxBlockSamples needs more room than they already have.
    playbackBuffer.setSize (2, maxBlockSamples, false, true, true);
    // Four channels, matching the inputs the device is opened with; the callbacks read their input
    // from here and not from the device's own buffers.
    inputCopy.setSize (4, maxBlockSamples, false, true, true);
    micBuffer.setSize (1, maxBlockSamples, false, true, true);
    tempBuffer.setSize (4, maxBlockSamples, false, true, true);
    surroundProcessor = std::make_unique<SurroundPlugin>();
    micDenoiser = std::make_unique<DenoisePluginD>();
    // Claims one of the reader slots for the life of the engine, which leaves seven of the eight
    // for other meters.
    effectsPageLevels = openLevelReader();
    callbackHandler = std::make_unique<CallbackHandler> (*this);
    changeForwarder = std::make_unique<ChangeForwarder> (*this);
    openRetry = std::make_unique<OpenRetry> (*this);
    // Made after the buffers, processors and handlers, because once a device is opened through it
    // the audio thread uses them all. Registering the handler here starts nothing, as no device is
    // open yet.
    deviceManager = std::make_unique<DeviceManager> (*this);
    deviceManager->addChangeListener (changeForwarder.get());
    deviceManager->addAudioCallback (callbackHandler.get());
}

SpecialAudioMgr::~SpecialAudioMgr()
{
    // The order matters. The timer stops first so that no tick can open a device again; closing
    // the device then ends the audio callbacks before the processors they use are deleted. The
    // manager goes before the forwarder and the handler, since it was given plain pointers to
    // both.
    openRetry->stopTimer();
    // With a device open, this reaches deviceStopped, which calls every callback still registered,
    // so those must still exist when the engine is destroyed.
    deviceManager->closeAudioDevice();
    deviceManager->removeAudioCallback (callbackHandler.get());
    deviceManager->removeChangeListener (changeForwarder.get());
    deviceManager.reset();
    changeForwarder.reset();
    callbackHandler.reset();
    micDenoiser.reset();
    surroundProcessor.reset();
}

void SpecialAudioMgr::createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    // The array takes ownership and deletes the type.
    types.add (new MyASIOAudioIODeviceType());
}

//==============================================================================
juce::String SpecialAudioMgr::initialise (int numInputChannelsNeeded, int numOutputChannelsNeeded,
                                          const juce::XmlElement*, bool, const juce::String& preferredDefaultDeviceName,
                                          const AudioDeviceSetup*)
{
    return deviceManager->initialise (numInputChannelsNeeded, numOutputChannelsNeeded, nullptr, true,
                                      preferredDefaultDeviceName, nullptr);
}

juce::String SpecialAudioMgr::initialiseDefaultDevice()
{
    // Four each way is the least for which processPiece runs the microphone and playback paths.
    return initialise (4, 4, nullptr, true, {}, nullptr);
}

void SpecialAudioMgr::deviceArrived()
{
    playbackEnabled = true;

    // Only bit 0 counts as on: 1 stays 1, while 0 and 2 both end as 2, which leaves the surround
    // off.
    if ((surroundMode.load() & 1) == 0)
        surroundMode = 2;
}

juce::String SpecialAudioMgr::openDefaultDeviceRetrying (std::function<void()> whenOpened)
{
    // Drops a retry still pending from an earlier call, so that only the newest `whenOpened` can
    // ever run.
    openRetry->stopTimer();
    openedAfterRetry = nullptr;

    auto error = initialiseDefaultDevice();

    if (error.isNotEmpty())
    {
        // Kept only after a failure. When the first try succeeds `whenOpened` is not called; the
        // caller learns of it from the empty return value.
        openedAfterRetry = std::move (whenOpened);
        openRetry->startTimer (openRetryMs);
    }

    return error;
}

bool SpecialAudioMgr::isRetryingOpen() const noexcept
{
    // The timer is the whole retry state: it runs exactly while a failed open is pending.
    return openRetry->isTimerRunning();
}

void SpecialAudioMgr::retryOpen()
{
    // Someone else (the effects page's engine switch) may have opened it in the meantime.
    if (getCurrentAudioDevice() == nullptr && initialiseDefaultDevice().isNotEmpty())
        return;

    // Reached when a device was already open or this try opened one. An error returns above and
    // leaves the timer running for the next try.
    openRetry->stopTimer();

    // Moved out of the member before the call, so the function may itself close the device or
    // start a new retry: both reset `openedAfterRetry`, which would otherwise destroy the function
    // while it runs.
    if (auto opened = std::exchange (openedAfterRetry, nullptr))
        opened();
}

juce::String SpecialAudioMgr::setAudioDeviceSetup (const AudioDeviceSetup& newSetup, bool treatAsChosenDevice)
{
    return deviceManager->setAudioDeviceSetup (newSetup, treatAsChosenDevice);
}

SpecialAudioMgr::AudioDeviceSetup SpecialAudioMgr::getAudioDeviceSetup() const
{
    return deviceManager->getAudioDeviceSetup();
}

void SpecialAudioMgr::closeAudioDevice()
{
    // Stopped before closing; a later tick would find no device and open it again.
    openRetry->stopTimer();
    openedAfterRetry = nullptr;
    deviceManager->closeAudioDevice();
}

juce::AudioIODevice* SpecialAudioMgr::getCurrentAudioDevice() const noexcept
{
    return deviceManager->getCurrentAudioDevice();
}

const juce::OwnedArray<juce::AudioIODeviceType>& SpecialAudioMgr::getAvailableDeviceTypes()
{
    return deviceManager->getAvailableDeviceTypes();
}

juce::AudioDeviceManager& SpecialAudioMgr::getDeviceManager() noexcept
{
    return *deviceManager;
}

void SpecialAudioMgr::addAudioCallback (juce::AudioIODeviceCallback* newCallback)
{
    if (newCallback == nullptr)
        return;

    {
        const juce::ScopedLock sl (audioCallbackLock);

        // A second registration is ignored; otherwise the callback would run twice per block and
        // be mixed in on top of itself.
        if (callbacks.contains (newCallback))
            return;
    }

    // Prepared outside the lock so a slow preparation never holds up the audio thread.
    if (auto* device = getCurrentAudioDevice())
        newCallback->audioDeviceAboutToStart (device);

    const juce::ScopedLock sl (audioCallbackLock);
    // Appended only after its preparation, so no block reaches an unprepared callback. Going to
    // the end keeps the earlier callbacks' order, and with it the one at index 0 that writes the
    // outputs directly.
    callbacks.add (newCallback);
}

void SpecialAudioMgr::removeAudioCallback (juce::AudioIODeviceCallback* callback)
{
    if (callback == nullptr)
        return;

    bool wasRegistered = false;

    {
        const juce::ScopedLock sl (audioCallbackLock);
        wasRegistered = callbacks.contains (callback);
        // audioCallback holds the lock for a whole block, so once this block of code is left the
        // callback is not running and will not be called for audio again. If it was the first, the
        // next in the list takes over writing the outputs directly.
        callbacks.removeFirstMatchingValue (callback);
    }

    // Balances the audioDeviceAboutToStart the callback was given; one that was never registered
    // gets no stop call.
    if (wasRegistered && getCurrentAudioDevice() != nullptr)
        callback->audioDeviceStopped();
}

void SpecialAudioMgr::addMidiInputDeviceCallback (const juce::String& deviceIdentifier,
                                                  juce::MidiInputCallback* callback)
{
    deviceManager->addMidiInputDeviceCallback (deviceIdentifier, callback);
}

void SpecialAudioMgr::removeMidiInputDeviceCallback (const juce::String& deviceIdentifier,
                                                     juce::MidiInputCallback* callback)
{
    deviceManager->removeMidiInputDeviceCallback (deviceIdentifier, callback);
}

void SpecialAudioMgr::setDefaultMidiOutputDevice (const juce::String& deviceIdentifier)
{
    deviceManager->setDefaultMidiOutputDevice (deviceIdentifier);
}

//==============================================================================
SpecialAudioMgr::LevelReader::LevelReader (LevelReader&& other) noexcept : peaks (std::exchange (other.peaks, nullptr))
{
}

SpecialAudioMgr::LevelReader& SpecialAudioMgr::LevelReader::operator= (LevelReader&& other) noexcept
{
    // Moving onto itself must do nothing: the steps below would close the slot and then lose it.
    if (this != &other)
    {
        if (peaks != nullptr)
            peaks->open.store (false, std::memory_order_release);
        // The source is left empty, so its destructor does not close the slot that now belongs to
        // this reader.
        peaks = std::exchange (other.peaks, nullptr);
    }
    return *this;
}

SpecialAudioMgr::LevelReader::~LevelReader()
{
    // Hands the slot back: raiseLevels skips it from now on and openLevelReader may give it to
    // another reader.
    if (peaks != nullptr)
        peaks->open.store (false, std::memory_order_release);
}

SpecialAudioMgr::LevelReadings SpecialAudioMgr::LevelReader::take() noexcept
{
    if (peaks == nullptr)
        return {};

    // Reading and zeroing are one atomic step, so a peak raised at the same moment lands either in
    // this reading or in the next. The two levels are taken one after the other and may therefore
    // come from different blocks.
    return {peaks->first.exchange (0.0, std::memory_order_relaxed),
            peaks->second.exchange (0.0, std::memory_order_relaxed)};
}

SpecialAudioMgr::LevelReader SpecialAudioMgr::openLevelReader() noexcept
{
    for (auto& peaks : levelPeaks)
    {
        if (peaks.open.load (std::memory_order_relaxed))
            continue;

        // Cleared before it is claimed; a peak the audio thread raises in between is a fresh one.
        peaks.first.store (0.0, std::memory_order_relaxed);
        peaks.second.store (0.0, std::memory_order_relaxed);

        auto expected = false;
        // The exchange settles a race for the same slot: one caller gets it, the other moves on to
        // the next slot.
        if (peaks.open.compare_exchange_strong (expected, true, std::memory_order_acq_rel))
            return LevelReader (&peaks);
    }

    // All slots are taken: this reader has no peaks and its take() gives zeros.
    return {};
}

SpecialAudioMgr::LevelReadings SpecialAudioMgr::takeLevelReadings() noexcept
{
    return effectsPageLevels.take();
}

void SpecialAudioMgr::raiseLevels (double microphone, double recording) noexcept
{
    for (auto& peaks : levelPeaks)
    {
        // Each open slot receives the same values, so one reader emptying its own peaks hides
        // nothing from the others.
        if (peaks.open.load (std::memory_order_acquire))
        {
            raisePeak (peaks.first, microphone);
            raisePeak (peaks.second, recording);
        }
    }
}

//==============================================================================
// The device calls this before its first block, on every start including a restart at a new
// rate, so the processors are never prepared while the callback runs.
void SpecialAudioMgr::prepareChain (juce::AudioIODevice& device)
{
    const auto rate = device.getCurrentSampleRate();

    // Prepared for the longest piece rather than the device's buffer size, because pieces can have
    // any length up to that.
    eqInstance.prepareToPlay (rate, maxBlockSamples);

    for (auto* processor : {surroundProcessor.get(), micDenoiser.get()})
    {
        // prepareToPlay does not record these values in the base class; this call sets what
        // getSampleRate and getBlockSize return to the processor.
        processor->setRateAndBufferSizeDetails (rate, maxBlockSamples);
        processor->prepareToPlay (rate, maxBlockSamples);
    }

    // Prepared again with the same settings, a hosted plug-in keeps what it held when the device
    // stopped: the microphone would replay its reducer's last frames after every restart.
    eqInstance.resetAudio();
    // The surround needs no reset here: deviceAboutToStart clears `surroundRanLastPiece`, so
    // processPiece resets it before its first use.
    micDenoiser->reset();

    const auto numOutputs = juce::jmin (maxSplitChannels, device.getActiveOutputChannels().countNumberOfSetBits());
    // Sized here so that mixing needs no allocation on the audio thread: 2 outputs still give 4
    // channels, 6 give 6, and 40 give 32.
    tempBuffer.setSize (juce::jmax (4, numOutputs), maxBlockSamples, false, true, true);
}

void SpecialAudioMgr::deviceAboutToStart (juce::AudioIODevice* device)
{
    if (device != nullptr)
        prepareChain (*device);

    // Makes channels 1 to 3 silent for the whole run, since processPiece writes channel 0 only,
    // and removes the last microphone piece of the previous run.
    inputCopy.clear();
    surroundRanLastPiece = false;

    // Peaks of a previous run are not news about this one.
    for (auto& peaks : levelPeaks)
    {
        peaks.first.store (0.0, std::memory_order_relaxed);
        peaks.second.store (0.0, std::memory_order_relaxed);
    }

    const juce::ScopedLock sl (audioCallbackLock);

    // Walks from the end, so a callback that removes itself during the call only shifts entries
    // already visited.
    for (int i = callbacks.size(); --i >= 0;)
        callbacks.getUnchecked (i)->audioDeviceAboutToStart (device);
}

void SpecialAudioMgr::deviceStopped()
{
    const juce::ScopedLock sl (audioCallbackLock);

    for (int i = callbacks.size(); --i >= 0;)
        callbacks.getUnchecked (i)->audioDeviceStopped();
}

void SpecialAudioMgr::deviceError (const juce::String& message)
{
    const juce::ScopedLock sl (audioCallbackLock);

    for (int i = callbacks.size(); --i >= 0;)
        callbacks.getUnchecked (i)->audioDeviceError (message);
}

//==============================================================================
void SpecialAudioMgr::audioCallback (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                                     int numSamples, const juce::AudioIODeviceCallbackContext& context)
{
    // Held across all pieces of the block, so the callback list cannot change halfway and a
    // removal waits until the block is finished.
    const juce::ScopedLock sl (audioCallbackLock);

    if (numSamples <= maxBlockSamples)
    {
        processPiece (inputs, numInputs, outputs, numOutputs, numSamples, context);
        return;
    }

    // Longer blocks go through in pieces the work buffers and processors are made for.
    const auto numSplitInputs = juce::jmin (numInputs, maxSplitChannels);
    const auto numSplitOutputs = juce::jmin (numOutputs, maxSplitChannels);

    // Channels beyond the split limit reach no piece, so they are silenced here for the full
    // block.
    for (int channel = numSplitOutputs; channel < numOutputs; ++channel)
        copyOrClear (outputs[channel], nullptr, numSamples);

    std::array<const float*, maxSplitChannels> pieceInputs{};
    std::array<float*, maxSplitChannels> pieceOutputs{};

    // A block of 1200 samples becomes pieces of 512, 512 and 176. The channel pointers move along
    // by `start`, and null ones stay null instead of becoming invalid addresses.
    for (int start = 0; start < numSamples; start += maxBlockSamples)
    {
        const auto length = juce::jmin (maxBlockSamples, numSamples - start);

        for (int channel = 0; channel < numSplitInputs; ++channel)
            pieceInputs[(size_t)channel] = inputs[channel] != nullptr ? inputs[channel] + start : nullptr;

        for (int channel = 0; channel < numSplitOutputs; ++channel)
            pieceOutputs[(size_t)channel] = outputs[channel] != nullptr ? outputs[channel] + start : nullptr;

        processPiece (pieceInputs.data(), numSplitInputs, pieceOutputs.data(), numSplitOutputs, length, context);
    }
}

void SpecialAudioMgr::processPiece (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                                    int numSamples, const juce::AudioIODeviceCallbackContext& context)
{
    // With fewer channels the callbacks still run, but the microphone, level and playback steps
    // are skipped.
    const bool chainRuns = numInputs >= 4 && numOutputs >= 4;
    double microphoneLevel = 0.0;

    if (chainRuns)
    {
        // Sets the length to this piece's without reallocating, so the reducer processes exactly
        // `numSamples`.
        micBuffer.setSize (1, numSamples, false, false, true);
        copyOrClear (micBuffer.getWritePointer (0), inputs[0], numSamples);

        // Switched off, the reducer still runs, bypassed: the microphone keeps its delay either
        // way, and switched on again it replays nothing from before.
        emptyMidi.clear();
        if (denoiseEnabled.load (std::memory_order_relaxed))
            micDenoiser->processBlock (micBuffer, emptyMidi);
        else
            micDenoiser->processBlockBypassed (micBuffer, emptyMidi);

        juce::FloatVectorOperations::copy (inputCopy.getWritePointer (0), micBuffer.getReadPointer (0), numSamples);
        // Measured after the noise reducer, so the meter shows what the callbacks receive.
        microphoneLevel = peakOf (micBuffer.getReadPointer (0), numSamples);
    }

    // Nobody else would write the outputs, and the device would play whatever its buffers held.
    if (callbacks.isEmpty())
    {
        for (int channel = 0; channel < numOutputs; ++channel)
            copyOrClear (outputs[channel], nullptr, numSamples);
    }
    else
    {
        // inputCopy's channels keep fixed addresses; channels 1-3 are never written, so silent.
        const auto numCallbackInputs = juce::jmin (numInputs, inputCopy.getNumChannels());
        const auto* const* callbackInputs = inputCopy.getArrayOfReadPointers();

        // Writes straight into the device's buffers, so it must fill or clear every output it is
        // given; the others are added on top.
        callbacks.getUnchecked (0)->audioDeviceIOCallbackWithContext (callbackInputs, numCallbackInputs, outputs,
                                                                      numOutputs, numSamples, context);

        if (callbacks.size() > 1)
        {
            // Shared by all further callbacks and not cleared between them: each has to write
            // every channel, or the samples of the one before would be added again.
            tempBuffer.setSize (juce::jmax (1, numOutputs), juce::jmax (1, numSamples), false, false, true);
            auto* const* mixChannels = tempBuffer.getArrayOfWritePointers();

            // Index 0 has already run, so the loop stops above it: with three callbacks it runs 2
            // and then 1.
            for (int i = callbacks.size(); --i > 0;)
            {
                callbacks.getUnchecked (i)->audioDeviceIOCallbackWithContext (
                    callbackInputs, numCallbackInputs, mixChannels, numOutputs, numSamples, context);

                for (int channel = 0; channel < numOutputs; ++channel)
                    if (outputs[channel] != nullptr)
                        juce::FloatVectorOperations::add (outputs[channel], mixChannels[channel], numSamples);
            }
        }
    }

    if (!chainRuns)
    {
        surroundRanLastPiece = false;
        return;
    }

    // Taken after all callbacks are mixed and before the playback path writes. The recording level
    // is the louder of the two channels, and a null output counts as 0.
    raiseLevels (microphoneLevel, juce::jmax (peakOf (outputs[0], numSamples), peakOf (outputs[1], numSamples)));

    if (!playbackEnabled.load (std::memory_order_relaxed))
    {
        // A piece without playback counts as a pause, so the surround is reset before it runs
        // again. Outputs 3-4 keep what the callbacks wrote.
        surroundRanLastPiece = false;
        return;
    }

    playbackBuffer.setSize (2, numSamples, false, false, true);
    // Works on a copy, as the device's inputs are read-only and the processors change their buffer
    // in place.
    copyOrClear (playbackBuffer.getWritePointer (0), inputs[2], numSamples);
    copyOrClear (playbackBuffer.getWritePointer (1), inputs[3], numSamples);

    if (eqEnabled.load (std::memory_order_relaxed))
    {
        emptyMidi.clear();
        eqInstance.processBlock (playbackBuffer, emptyMidi); // does nothing while none is loaded
    }

    // Read once into a local, so the reset, the processing and the flag below agree even if a page
    // changes the mode meanwhile. Modes 0 and 2 have bit 0 clear and skip the surround.
    const bool surroundRuns = (surroundMode.load (std::memory_order_relaxed) & 1) != 0;

    if (surroundRuns)
    {
        // What the surround still holds from before it paused is stale: start it afresh.
        if (!surroundRanLastPiece)
            surroundProcessor->reset();

        emptyMidi.clear();
        surroundProcessor->processBlock (playbackBuffer, emptyMidi);
    }

    // Remembered for the next piece: a single piece without surround is enough to make the next
    // one with it start from a reset.
    surroundRanLastPiece = surroundRuns;

    // Overwrites what the callbacks put on outputs 3-4 rather than adding to it, whether or not
    // the equaliser or surround ran.
    copyOrClear (outputs[2], playbackBuffer.getReadPointer (0), numSamples);
    copyOrClear (outputs[3], playbackBuffer.getReadPointer (1), numSamples);
}

} // namespace zel
