// A device type whose one device the test drives by hand: each call to runBlock is one driver
// buffer on the calling thread. It stands where the in-process ASIO driver stands, with the same
// channel meaning (6 inputs, 6 outputs unless a test asks for fewer).
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>
#include <vector>

namespace zeltest
{

// The device and its type keep a reference to one of these, so it must outlive both, and a field
// changed between two calls counts from the next call on. creationError is the exception: each
// device copies it once, when it is constructed.
struct ManualDeviceOptions
{
    int numInputs = 6;
    int numOutputs = 6;
    double sampleRate = 48000.0;
    int bufferSize = 128;
    bool createFails = false;   // createDevice gives none
    juce::String creationError; // left as the device's error after creation
    juce::String openError;     // returned by open
};

using Channels = std::vector<std::vector<float>>;

class ManualDevice final : public juce::AudioIODevice
{
public:
    ManualDevice (const juce::String& name, ManualDeviceOptions& optionsToUse)
        : juce::AudioIODevice (name, "Manual"), options (optionsToUse), lastError (options.creationError)
    {
    }

    // A callback still running gets its audioDeviceStopped from here, so it must outlive the
    // device or be stopped first.
    ~ManualDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return names ("Out ", options.numOutputs); }
    juce::StringArray getInputChannelNames() override { return names ("In ", options.numInputs); }
    juce::Array<double> getAvailableSampleRates() override { return {options.sampleRate}; }
    juce::Array<int> getAvailableBufferSizes() override { return {options.bufferSize}; }
    int getDefaultBufferSize() override { return options.bufferSize; }

    // The requested rate and buffer size are ignored, as the getters report those in the options.
    // A refused open returns before it touches the channels or the open state.
    juce::String open (const juce::BigInteger& inputs, const juce::BigInteger& outputs, double, int) override
    {
        if (options.openError.isNotEmpty())
            return lastError = options.openError;

        activeInputs = inputs;
        // Drops requested channels the device does not have. With 6 inputs and bits 0 to 7
        // requested, the highest bit is 7, so 8 bits from bit 6 on are cleared and bits 0 to 5
        // stay. An empty request has highest bit -1, which gives a length of 0.
        activeInputs.setRange (options.numInputs, juce::jmax (0, activeInputs.getHighestBit() + 1), false);
        activeOutputs = outputs;
        activeOutputs.setRange (options.numOutputs, juce::jmax (0, activeOutputs.getHighestBit() + 1), false);
        opened = true;
        return {};
    }

    void close() override
    {
        stop();
        opened = false;
    }

    bool isOpen() override { return opened; }

    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        // A second start without a stop between is ignored: the first callback stays, even if
        // another one is passed.
        if (!opened || newCallback == nullptr || callback != nullptr)
            return;

        // The callback is told before it is stored, so isPlaying() is still false during
        // audioDeviceAboutToStart, and no block can reach it before it has prepared.
        newCallback->audioDeviceAboutToStart (this);
        callback = newCallback;
        ++startCount;
    }

    void stop() override
    {
        // The pointer is cleared before the notice goes out, so a stop() from within
        // audioDeviceStopped does nothing and each start is matched by one notice at most.
        if (auto* previous = std::exchange (callback, nullptr))
            previous->audioDeviceStopped();
    }

    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return lastError; }
    int getCurrentBufferSizeSamples() override { return options.bufferSize; }
    double getCurrentSampleRate() override { return options.sampleRate; }
    int getCurrentBitDepth() override { return 16; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    /** One driver buffer: the active inputs (missing ones silent) in, the active outputs out. */
    Channels runBlock (const Channels& inputs, int numSamples)
    {
        // Buffers are packed by active channel, not by channel number: with only bits 0 and 3
        // active there are two, and inputs[1] feeds channel 3.
        const auto numIns = activeInputs.countNumberOfSetBits();
        const auto numOuts = activeOutputs.countNumberOfSetBits();

        // Filling with zeros first leaves the rest of a short input silent; inputs beyond the
        // active count are dropped.
        inputStore.assign ((size_t)numIns, std::vector<float> ((size_t)numSamples, 0.0f));
        for (size_t c = 0; c < inputStore.size() && c < inputs.size(); ++c)
            std::copy_n (inputs[c].begin(), std::min ((size_t)numSamples, inputs[c].size()), inputStore[c].begin());

        // Outputs start as garbage, as a real device's would.
        Channels outputs ((size_t)numOuts, std::vector<float> ((size_t)numSamples, 123.0f));
        runBlockInPlace (inputStore, outputs, numSamples);
        return outputs;
    }

    /** As runBlock, on buffers the caller made beforehand (nothing is allocated here). */
    void runBlockInPlace (const Channels& inputs, Channels& outputs, int numSamples)
    {
        // clear() keeps the capacity, so once a call has had as many channels, later ones refill
        // the pointers without allocating.
        inputPointers.clear();
        outputPointers.clear();
        for (auto& channel : inputs)
            inputPointers.push_back (channel.data());
        for (auto& channel : outputs)
            outputPointers.push_back (channel.data());

        // The channel counts come from the buffers passed in, not from the active bits, and each
        // buffer must hold at least numSamples. While stopped, the outputs are left as they were,
        // so runBlock returns its 123.0f fill.
        if (callback != nullptr)
            callback->audioDeviceIOCallbackWithContext (inputPointers.data(), (int)inputPointers.size(),
                                                        outputPointers.data(), (int)outputPointers.size(), numSamples,
                                                        {});
    }

    /** Stops, takes the new rate and starts the same callback again, as a driver reset does. */
    void restartAt (double newRate)
    {
        // Saved first because stop() clears it. If nothing was playing, start() gets null and only
        // the rate changes. The rate goes into the shared options, so devices created later have
        // it too.
        auto* previous = callback;
        stop();
        options.sampleRate = newRate;
        start (previous);
    }

    int startCount = 0;

private:
    static juce::StringArray names (const juce::String& prefix, int count)
    {
        juce::StringArray result;
        for (int i = 1; i <= count; ++i)
            result.add (prefix + juce::String (i));
        return result;
    }

    ManualDeviceOptions& options;
    juce::String lastError;
    juce::BigInteger activeInputs, activeOutputs;
    bool opened = false;
    juce::AudioIODeviceCallback* callback = nullptr;
    Channels inputStore;
    std::vector<const float*> inputPointers;
    std::vector<float*> outputPointers;
};

class ManualDeviceType final : public juce::AudioIODeviceType
{
public:
    explicit ManualDeviceType (ManualDeviceOptions& optionsToUse)
        : juce::AudioIODeviceType ("Manual"), options (optionsToUse)
    {
    }

    // Until this has run there are no names, so createDevice gives null and getIndexOfDevice gives
    // -1.
    void scanForDevices() override { scanned = true; }
    juce::StringArray getDeviceNames (bool = false) const override
    {
        return scanned ? juce::StringArray ("Manual device") : juce::StringArray();
    }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool) const override
    {
        return device != nullptr ? getDeviceNames().indexOf (device->getName()) : -1;
    }
    bool hasSeparateInputsAndOutputs() const override { return false; }

    juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String& inputName) override
    {
        // One device serves both directions, so the output name decides and the input name counts
        // only when there is no output.
        const auto name = outputName.isNotEmpty() ? outputName : inputName;

        if (options.createFails || !getDeviceNames().contains (name))
            return nullptr;

        return std::make_unique<ManualDevice> (name, options).release(); // the caller owns it
    }

private:
    ManualDeviceOptions& options;
    bool scanned = false;
};

} // namespace zeltest
