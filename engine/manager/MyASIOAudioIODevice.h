// The engine's audio device over the in-process ASIO driver: it makes the driver through the
// program's class factory, drives it through IASIO, converts its 16-bit buffers to float for the
// audio callback, and reopens it when the driver asks for a reset.
#pragma once

#include "device/asio/AsioDriverFactory.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace zel
{

class MyASIOAudioIODeviceType;

class MyASIOAudioIODevice final : public juce::AudioIODevice, private juce::Timer
{
public:
    /** At most this many devices exist at once: the driver's callbacks carry no context, so each
        device owns one slot of a process-wide table that routes them. */
    static constexpr int maxDevices = 16;

    /** Claims the first free slot; -1 when all are taken. Pass the slot to the constructor. */
    static int claimSlot() noexcept;

    /** Makes and initialises the driver; getLastError() tells whether that worked. */
    MyASIOAudioIODevice (MyASIOAudioIODeviceType& owner, const juce::String& deviceName, int slot);
    ~MyASIOAudioIODevice() override;

    juce::StringArray getOutputChannelNames() override { return outputChannelNames; }
    juce::StringArray getInputChannelNames() override { return inputChannelNames; }
    juce::Array<double> getAvailableSampleRates() override { return sampleRates; }
    juce::Array<int> getAvailableBufferSizes() override { return bufferSizes; }
    int getDefaultBufferSize() override { return preferredBufferSize; }

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double sampleRate,
                       int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override { return deviceIsOpen; }
    void start (juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override;
    juce::String getLastError() override { return error; }

    int getCurrentBufferSizeSamples() override { return currentBlockSize; }
    double getCurrentSampleRate() override { return currentRate; }
    int getCurrentBitDepth() override;
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return outputLatency; }
    int getInputLatencyInSamples() override { return inputLatency; }
    bool hasControlPanel() const override { return true; }
    bool showControlPanel() override;

    /** Overloads the driver reported, and the program's output the driver dropped (buffers that
        did not fit one write, writes the streaming driver refused), since the device was made:
        lost output is a dropout even though every callback ran in time. */
    int getXRunCount() const noexcept override;

    /** Restart requests the device has acted on (for tests and diagnostics). */
    int getRestartCount() const noexcept { return restarts.load(); }

    /** What the driver dropped since it was made: input bytes that did not fit its ring,
        produced buffers that did not fit one write, writes the streaming driver refused, and read
        replies whose byte count the reply could not hold (they bring nothing). For diagnostics and
        the benchmark; getXRunCount() includes the output drops. */
    struct DriverDrops
    {
        uint64_t inputBytes = 0;
        uint64_t outputBuffers = 0;
        uint64_t outputWrites = 0;
        uint64_t badReadReplies = 0;
    };
    DriverDrops getDriverDrops() const noexcept;

private:
    // Entry points for the driver's callbacks, routed through the slot table.
    friend struct AsioCallbackRoutes;
    void bufferSwitch (int32_t bufferIndex) noexcept;
    int32_t asioMessage (int32_t selector, int32_t value) noexcept;
    void requestRestart (bool releaseDriver) noexcept;
    void runSilentBlock (juce::AudioIODeviceCallback& callback);

    juce::String openDriver();
    void releaseDriver();
    juce::String startDriver();
    void stopDriver();
    void readChannelInfo();
    void readSampleRates();
    void readBufferSizes (int32_t minSize, int32_t maxSize, int32_t preferred, int32_t granularity);
    int chooseBufferSize (int requested) const noexcept;
    void timerCallback() override;

    MyASIOAudioIODeviceType& type;
    const int slotNumber;

    AsioDriverPtr driver;
    juce::String error;

    juce::StringArray inputChannelNames, outputChannelNames;
    std::vector<int32_t> inputSampleTypes, outputSampleTypes;
    juce::Array<double> sampleRates;
    juce::Array<int> bufferSizes;
    int32_t driverInputs = 0, driverOutputs = 0;
    int32_t minBufferSize = 0, maxBufferSize = 0, preferredBufferSize = 0;
    int inputLatency = 0, outputLatency = 0;

    // What the device runs with while open.
    bool deviceIsOpen = false;
    bool driverRunning = false;
    juce::BigInteger activeInputs, activeOutputs;
    double currentRate = 0.0;
    int currentBlockSize = 0;
    std::vector<int> inputChannelIndexes, outputChannelIndexes;
    std::vector<void*> inputHalves[2], outputHalves[2];
    juce::HeapBlock<float> floatStorage;
    std::vector<float*> inputFloats, outputFloats;

    // The buffer thread takes no lock: stop() clears the callback and then waits until no switch
    // that may have seen it is still running.
    std::atomic<juce::AudioIODeviceCallback*> activeCallback{nullptr};
    std::atomic<bool> insideSwitch{false};
    juce::AudioIODeviceCallback* callbackToRestore = nullptr; // across a restart that has to be retried

    std::atomic<int> bufferSwitches{0};
    std::atomic<int> overloads{0};
    std::atomic<uint64_t> outputDropsOfEarlierDrivers{0}; // the driver is made anew on a reset
    std::atomic<int> restarts{0};
    std::atomic<bool> restartPending{false};
    std::atomic<uint32_t> restartDueAt{0}; // millisecond counter
    std::atomic<bool> releaseOnRestart{false};
    bool controlPanelShowing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MyASIOAudioIODevice)
};

} // namespace zel
