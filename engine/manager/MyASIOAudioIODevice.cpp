/*
 * Runs an in-process ASIO driver as a juce::AudioIODevice. openDriver() makes the driver and reads
 * what it offers, open() creates the double buffers, starts the stream and waits for its first
 * switch, and start() then hands over the callback. From there bufferSwitch() converts input to
 * float, runs the callback and converts its output back. Requests from the driver only set
 * atomics, which timerCallback() acts on later by closing and reopening the device. The buffer
 * lists carry no lock, so open() changes them only after close() has stopped the driver.
 */
#include "MyASIOAudioIODevice.h"

#include "AsioSampleConversion.h"
#include "MyASIOAudioIODeviceType.h"
#include "device/asio/MyAsio.h"

#include <limits>
#include <utility>

namespace zel
{

namespace
{
// Counted from the latest request: each new one moves the due time back, so a burst of requests
// ends in one restart.
constexpr uint32_t restartDelayMs = 500;
constexpr uint32_t controlPanelRetryMs = 100;
constexpr int restartPollMs = 20;
// 299 steps of 10 ms let open() wait just under three seconds for the first buffer switch,
// blocking its caller meanwhile.
constexpr int startWaitSteps = 299;
constexpr int startWaitStepMs = 10;
constexpr int smallestBufferSize = 8;
constexpr int largestBufferSize = 16384;
constexpr int32_t hostEngineVersion = 2;

// Two tables, because a slot is claimed before its device exists: slotTaken reserves the number,
// and slotDevices holds the device the callbacks are routed to, or null.
std::array<std::atomic<bool>, MyASIOAudioIODevice::maxDevices> slotTaken{};
std::array<std::atomic<MyASIOAudioIODevice*>, MyASIOAudioIODevice::maxDevices> slotDevices{};

} // namespace

//==============================================================================
/** The driver's callbacks carry no context: one set of functions per slot finds its device. */
struct AsioCallbackRoutes
{
    template <int Slot> static void bufferSwitch (int32_t index, ASIOBool)
    {
        if (auto* device = slotDevices[Slot].load())
            device->bufferSwitch (index);
    }

    // The time information is not used; the switch is handled like a plain one, and null is
    // returned in place of a time structure.
    template <int Slot> static ASIOTime* bufferSwitchTimeInfo (ASIOTime*, int32_t index, ASIOBool direct)
    {
        bufferSwitch<Slot> (index, direct);
        return nullptr;
    }

    template <int Slot> static void sampleRateDidChange (ASIOSampleRate)
    {
        // Only asks for a restart, keeping the driver object; open() then reads the rate the
        // driver has moved to.
        if (auto* device = slotDevices[Slot].load())
            device->requestRestart (false);
    }

    template <int Slot> static int32_t asioMessage (int32_t selector, int32_t value, void*, double*)
    {
        if (auto* device = slotDevices[Slot].load())
            return device->asioMessage (selector, value);

        return 0;
    }

    // Expands to one ASIOCallbacks entry per slot, each pointing at its own instantiations. Entry
    // 3, for example, holds bufferSwitch<3>, which looks up slotDevices[3].
    template <size_t... Slots>
    static std::array<ASIOCallbacks, sizeof...(Slots)> makeTable (std::index_sequence<Slots...>)
    {
        return {{ASIOCallbacks{&bufferSwitch<(int)Slots>, &sampleRateDidChange<(int)Slots>, &asioMessage<(int)Slots>,
                               &bufferSwitchTimeInfo<(int)Slots>}...}};
    }
};

namespace
{
// The driver keeps a pointer to its entry for as long as its buffers exist.
std::array<ASIOCallbacks, MyASIOAudioIODevice::maxDevices> callbackTable =
    AsioCallbackRoutes::makeTable (std::make_index_sequence<MyASIOAudioIODevice::maxDevices>());
} // namespace

//==============================================================================
int MyASIOAudioIODevice::claimSlot() noexcept
{
    for (int slot = 0; slot < maxDevices; ++slot)
    {
        bool expected = false;

        // The exchange tests and takes the slot in one atomic step, so two threads cannot claim
        // the same one. With slots 0 and 1 taken, the caller gets 2.
        if (slotTaken[(size_t)slot].compare_exchange_strong (expected, true))
            return slot;
    }

    return -1;
}

// The slot must come from claimSlot() and belongs to the device from here on; the destructor gives
// it back. A driver that fails to open does not stop construction, it only leaves its text in
// error.
MyASIOAudioIODevice::MyASIOAudioIODevice (MyASIOAudioIODeviceType& owner, const juce::String& deviceName, int slot)
    : juce::AudioIODevice (deviceName, MyASIOAudioIODeviceType::typeName), type (owner), slotNumber (slot)
{
    jassert (slot >= 0 && slot < maxDevices);
    // Registered before the driver is made, so that a callback arriving during its initialisation
    // already finds the device.
    slotDevices[(size_t)slotNumber] = this;
    openDriver();
    startTimer (restartPollMs);
}

MyASIOAudioIODevice::~MyASIOAudioIODevice()
{
    // The order matters: close() disposes the buffers while the driver still exists, and the
    // driver goes before its route is cleared. The slot is freed last, because a new device could
    // claim it at once and would then have its own entry overwritten with null.
    close();
    releaseDriver();
    stopTimer();
    slotDevices[(size_t)slotNumber] = nullptr;
    slotTaken[(size_t)slotNumber] = false;
}

//==============================================================================
juce::String MyASIOAudioIODevice::openDriver()
{
    releaseDriver();
    error.clear();

    if (getName().isEmpty())
        return error;

    try
    {
        driver = createAsioDriver();
    }
    catch (...)
    {
        driver.reset();
        return error = "No such device";
    }

    if (driver == nullptr)
        return error = "No Driver";

    if (driver->init (nullptr) == ASIOFalse)
    {
        // Zeroed first, so a driver that writes no message gives an empty string and the general
        // text below is used. The message has to be fetched before releaseDriver() destroys the
        // driver.
        char text[128] = {};
        driver->getErrorMessage (text);
        error = juce::String (juce::CharPointer_UTF8 (text));

        if (error.isEmpty())
            error = "Driver failed to initialise";

        releaseDriver();
        return error;
    }

    if (driver->getChannels (&driverInputs, &driverOutputs) != ASE_OK)
    {
        releaseDriver();
        return error = "Can't detect asio channels";
    }

    int32_t granularity = 0;

    if (driver->getBufferSize (&minBufferSize, &maxBufferSize, &preferredBufferSize, &granularity) != ASE_OK)
    {
        releaseDriver();
        return error = "Can't detect buffer sizes";
    }

    readBufferSizes (minBufferSize, maxBufferSize, preferredBufferSize, granularity);

    ASIOSampleRate rate = 0;
    driver->getSampleRate (&rate);

    // A driver reporting a rate outside this range is asked for 44100 Hz, and the rate is then
    // read back rather than assumed.
    if (rate < 1.0 || rate > 192001.0)
    {
        driver->setSampleRate (44100.0);
        driver->getSampleRate (&rate);
    }

    currentRate = rate;
    currentBlockSize = preferredBufferSize;
    readSampleRates();
    readChannelInfo();
    return error;
}

void MyASIOAudioIODevice::releaseDriver()
{
    stopDriver();
    // The counters live in the driver, so its output drops are added to the running total before
    // it is destroyed. Without a driver the drops read as zero, so a second call adds nothing.
    const auto drops = getDriverDrops();
    outputDropsOfEarlierDrivers += drops.outputBuffers + drops.outputWrites;
    driver.reset();
}

void MyASIOAudioIODevice::readChannelInfo()
{
    inputChannelNames.clear();
    outputChannelNames.clear();
    inputSampleTypes.clear();
    outputSampleTypes.clear();

    // Inputs come first, then outputs, with one name and one type added per channel even when the
    // query fails. This keeps the lists indexable by driver channel number, as bufferSwitch()
    // needs. A failed query for input channel 0 gives "Input 1" and 16-bit samples.
    for (const auto isInput : {true, false})
    {
        const auto count = isInput ? driverInputs : driverOutputs;

        for (int32_t channel = 0; channel < count; ++channel)
        {
            ASIOChannelInfo info{};
            info.channel = channel;
            info.isInput = isInput ? ASIOTrue : ASIOFalse;
            const bool known = driver->getChannelInfo (&info) == ASE_OK;

            const auto name = known ? juce::String (juce::CharPointer_UTF8 (info.name))
                                    : juce::String (isInput ? "Input " : "Output ") + juce::String (channel + 1);
            (isInput ? inputChannelNames : outputChannelNames).add (name);
            (isInput ? inputSampleTypes : outputSampleTypes).push_back (known ? info.type : ASIOSTInt16LSB);
        }
    }
}

void MyASIOAudioIODevice::readSampleRates()
{
    sampleRates.clear();

    for (const auto rate : {8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0,
                            192000.0, 352800.0, 384000.0, 705600.0, 768000.0})
        if (driver->canSampleRate (rate) == ASE_OK)
            sampleRates.add (rate);

    // If the driver accepts none of the listed rates, the one it is running at is still offered.
    if (sampleRates.isEmpty() && currentRate > 0.0)
        sampleRates.add (currentRate);
}

void MyASIOAudioIODevice::readBufferSizes (int32_t minSize, int32_t maxSize, int32_t preferred, int32_t granularity)
{
    bufferSizes.clear();

    if (granularity > 0 && maxSize > minSize)
    {
        // A positive granularity is a step: 64 to 256 in steps of 64 gives 64, 128, 192 and 256.
        // The list is capped at 64 entries here, so a small step over a wide range stays short.
        for (int size = minSize; size <= maxSize && bufferSizes.size() < 64; size += granularity)
            bufferSizes.addIfNotAlreadyThere (size);
    }
    else if (granularity < 0 && maxSize > minSize)
    {
        // A negative granularity stands for powers of two: with limits 96 and 512 this adds 128,
        // 256 and 512.
        for (int size = 1; size <= maxSize; size *= 2)
            if (size >= minSize)
                bufferSizes.addIfNotAlreadyThere (size);
    }

    // The limits and the preferred size are offered whatever the granularity, so 96 joins the list
    // in that example. They are added out of order, hence the sort.
    for (const auto size : {minSize, preferred, maxSize})
        if (size > 0)
            bufferSizes.addIfNotAlreadyThere (size);

    bufferSizes.sort();
}

// Falls back to the driver's preferred size when the request lies outside the driver's limits or
// the fixed ones from 8 to 16384. A request of 0 therefore means the preferred size.
int MyASIOAudioIODevice::chooseBufferSize (int requested) const noexcept
{
    if (requested < smallestBufferSize || requested > largestBufferSize || requested < minBufferSize ||
        requested > maxBufferSize)
        return preferredBufferSize;

    return requested;
}

//==============================================================================
juce::String MyASIOAudioIODevice::open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                                        double sampleRate, int bufferSizeSamples)
{
    // Stops the callback and the driver before the buffers are replaced. It also cancels a pending
    // restart, so a failed attempt from timerCallback() has to ask again.
    close();

    if (driver == nullptr && openDriver().isNotEmpty())
        return error;

    error.clear();
    currentBlockSize = chooseBufferSize (bufferSizeSamples);

    // A rate the driver refuses is ignored: the device runs at the driver's rate.
    if (sampleRate > 0.0 && sampleRate != currentRate && driver->canSampleRate (sampleRate) == ASE_OK)
        driver->setSampleRate (sampleRate);

    // Starts from the known rate, so a query that fails or gives zero leaves currentRate as it
    // was.
    ASIOSampleRate rate = currentRate;
    if (driver->getSampleRate (&rate) == ASE_OK && rate > 0.0)
        currentRate = rate;

    activeInputs = inputChannels;
    // Clears requested channels the driver does not have. With 2 inputs and bits 0 to 3 set, the
    // range is 3 + 1 - 2 = 2 bits long and bits 2 and 3 are cleared. An empty set has highest bit
    // -1, and the maximum turns the negative length into 0.
    activeInputs.setRange (driverInputs, juce::jmax (0, activeInputs.getHighestBit() + 1 - driverInputs), false);
    activeOutputs = outputChannels;
    activeOutputs.setRange (driverOutputs, juce::jmax (0, activeOutputs.getHighestBit() + 1 - driverOutputs), false);

    inputChannelIndexes.clear();
    outputChannelIndexes.clear();
    std::vector<ASIOBufferInfo> infos;

    // The active inputs go into infos first and the outputs follow, each in ascending channel
    // order. The code after createBuffers() relies on this: output i is found at infos[numIns +
    // i].
    for (int channel = activeInputs.findNextSetBit (0); channel >= 0;
         channel = activeInputs.findNextSetBit (channel + 1))
    {
        inputChannelIndexes.push_back (channel);
        infos.push_back ({ASIOTrue, channel, {nullptr, nullptr}});
    }

    for (int channel = activeOutputs.findNextSetBit (0); channel >= 0;
         channel = activeOutputs.findNextSetBit (channel + 1))
    {
        outputChannelIndexes.push_back (channel);
        infos.push_back ({ASIOFalse, channel, {nullptr, nullptr}});
    }

    if (driver->createBuffers (infos.data(), (int32_t)infos.size(), currentBlockSize,
                               &callbackTable[(size_t)slotNumber]) != ASE_OK)
    {
        driver->disposeBuffers();
        return error = "Can't create i/o buffers";
    }

    const auto numIns = inputChannelIndexes.size();
    const auto numOuts = outputChannelIndexes.size();

    // The driver has filled in two buffer addresses per channel. They are regrouped by half, so
    // that bufferSwitch() can pick one list by its index.
    for (int half = 0; half < 2; ++half)
    {
        inputHalves[half].assign (numIns, nullptr);
        outputHalves[half].assign (numOuts, nullptr);

        for (size_t i = 0; i < numIns; ++i)
            inputHalves[half][i] = infos[i].buffers[half];

        for (size_t i = 0; i < numOuts; ++i)
            outputHalves[half][i] = infos[numIns + i].buffers[half];
    }

    // One block holds the float channels, inputs before outputs. With 2 inputs, 2 outputs and 512
    // samples, output 1 starts at (2 + 1) * 512 = 1536. The extra element keeps the size above
    // zero when no channel is active.
    floatStorage.calloc ((numIns + numOuts) * (size_t)currentBlockSize + 1);
    inputFloats.assign (numIns, nullptr);
    outputFloats.assign (numOuts, nullptr);

    for (size_t i = 0; i < numIns; ++i)
        inputFloats[i] = floatStorage + i * (size_t)currentBlockSize;

    for (size_t i = 0; i < numOuts; ++i)
        outputFloats[i] = floatStorage + (numIns + i) * (size_t)currentBlockSize;

    int32_t inLatency = 0, outLatency = 0;
    if (driver->getLatencies (&inLatency, &outLatency) == ASE_OK)
    {
        inputLatency = inLatency;
        outputLatency = outLatency;
    }

    // Reset before the driver starts, so the wait below sees only switches of this run. The buffer
    // lists must be complete by now too, because switches can arrive as soon as start() is called.
    bufferSwitches = 0;

    if (driver->start() != ASE_OK)
    {
        driver->disposeBuffers();
        return error = "Can't start device";
    }

    // Set before the wait, since stopDriver() does nothing without it and the timeout path needs
    // the driver stopped before its buffers are disposed.
    driverRunning = true;

    for (int step = 0; step < startWaitSteps && bufferSwitches.load() == 0; ++step)
        juce::Thread::sleep (startWaitStepMs);

    if (bufferSwitches.load() == 0)
    {
        stopDriver();
        driver->disposeBuffers();
        return error = "Device didn't start correctly";
    }

    // Set only once the stream has proved to run. The failure paths above dispose their own
    // buffers, and close() disposes them only when this flag is set.
    deviceIsOpen = true;
    return {};
}

void MyASIOAudioIODevice::close()
{
    restartPending = false;
    // The callback is detached first, then the driver stops, and only then do the buffers go,
    // since the driver may use them until it has stopped.
    stop();
    stopDriver();

    if (driver != nullptr && deviceIsOpen)
        driver->disposeBuffers();

    deviceIsOpen = false;
}

void MyASIOAudioIODevice::stopDriver()
{
    if (driverRunning && driver != nullptr)
        driver->stop();

    driverRunning = false;
}

// Does nothing when the device is closed, the callback is null or it is already the active one.
// Another active callback is stopped first.
void MyASIOAudioIODevice::start (juce::AudioIODeviceCallback* callback)
{
    if (!deviceIsOpen || callback == nullptr || callback == activeCallback.load())
        return;

    stop();
    // The callback is prepared and run once before it is published. Until activeCallback is set,
    // bufferSwitch() writes silence and leaves the float buffers alone, so the silent block can
    // use them on this thread.
    callback->audioDeviceAboutToStart (this);
    runSilentBlock (*callback);
    activeCallback = callback;
}

// Whatever the callback's chain sizes on its first block of this size, it sizes here on the
// caller's thread rather than on the buffer thread.
void MyASIOAudioIODevice::runSilentBlock (juce::AudioIODeviceCallback& callback)
{
    for (auto* channel : inputFloats)
        juce::FloatVectorOperations::clear (channel, currentBlockSize);

    callback.audioDeviceIOCallbackWithContext (inputFloats.data(), (int)inputFloats.size(), outputFloats.data(),
                                               (int)outputFloats.size(), currentBlockSize, {});
}

// After this returns, the buffer thread no longer uses the old callback. It must not be called
// from within the callback itself: insideSwitch stays true until that returns, so the wait would
// never end.
void MyASIOAudioIODevice::stop()
{
    auto* previous = activeCallback.exchange (nullptr);

    // Once the buffer thread has left a switch that may have seen the old callback, the callback
    // is no longer in use.
    while (insideSwitch.load())
        juce::Thread::yield();

    if (previous != nullptr)
        previous->audioDeviceStopped();
}

bool MyASIOAudioIODevice::isPlaying()
{
    return deviceIsOpen && activeCallback.load() != nullptr;
}

int MyASIOAudioIODevice::getCurrentBitDepth()
{
    // The first input channel's type speaks for the device, or the first output's when there are
    // no inputs; 16 is reported when there are neither.
    const auto& types = !inputSampleTypes.empty() ? inputSampleTypes : outputSampleTypes;
    return types.empty() ? 16 : AsioSamples::bytesPerSample (types.front()) * 8;
}

MyASIOAudioIODevice::DriverDrops MyASIOAudioIODevice::getDriverDrops() const noexcept
{
    if (driver == nullptr)
        return {};

    // The class factory only ever makes MyAsio.
    const auto& statistics = static_cast<const MyAsio*> (driver.get())->getStatistics();
    return {statistics.inputBytesDropped.load(), statistics.outputBuffersDropped.load(),
            statistics.outputWritesRefused.load(), statistics.badReadReplies.load()};
}

int MyASIOAudioIODevice::getXRunCount() const noexcept
{
    const auto drops = getDriverDrops();
    // Summed in 64 bits and capped at the largest int. A negative overload count is raised to 0
    // first, as the conversion to unsigned would make it huge.
    const auto total = (uint64_t)juce::jmax (0, overloads.load()) + outputDropsOfEarlierDrivers.load() +
                       drops.outputBuffers + drops.outputWrites;
    return (int)juce::jmin (total, (uint64_t)std::numeric_limits<int>::max());
}

bool MyASIOAudioIODevice::showControlPanel()
{
    if (driver == nullptr)
        return false;

    // If the panel runs its own message loop, the timer can fire during this call; the flag makes
    // timerCallback() put a restart off until the panel has closed.
    controlPanelShowing = true;
    driver->controlPanel();
    controlPanelShowing = false;
    return false;
}

//==============================================================================
void MyASIOAudioIODevice::bufferSwitch (int32_t bufferIndex) noexcept
{
    // Must be set before activeCallback is read. stop() clears the pointer and then looks at this
    // flag, so either this switch sees null or stop() waits for it to finish.
    insideSwitch.store (true);
    const auto half = (size_t)(bufferIndex & 1);
    const auto numSamples = currentBlockSize;

    if (auto* callback = activeCallback.load())
    {
        // The sample types are listed by driver channel and the buffers by active channel, so
        // inputChannelIndexes translates. If only channel 3 is active, i is 0 and the type comes
        // from entry 3.
        for (size_t i = 0; i < inputFloats.size(); ++i)
            AsioSamples::toFloat (inputHalves[half][i], inputSampleTypes[(size_t)inputChannelIndexes[i]],
                                  inputFloats[i], numSamples);

        callback->audioDeviceIOCallbackWithContext (inputFloats.data(), (int)inputFloats.size(), outputFloats.data(),
                                                    (int)outputFloats.size(), numSamples, {});

        for (size_t i = 0; i < outputFloats.size(); ++i)
            AsioSamples::fromFloat (outputFloats[i], outputHalves[half][i],
                                    outputSampleTypes[(size_t)outputChannelIndexes[i]], numSamples);
    }
    else
    {
        // Without a callback the half is zeroed, since it would otherwise still hold the samples
        // written to it earlier.
        for (size_t i = 0; i < outputHalves[half].size(); ++i)
            juce::zeromem (outputHalves[half][i],
                           (size_t)numSamples * (size_t)AsioSamples::bytesPerSample (
                                                    outputSampleTypes[(size_t)outputChannelIndexes[i]]));
    }

    insideSwitch.store (false);
    // Counted once the switch is finished; open() takes the first count as proof that the stream
    // runs.
    ++bufferSwitches;
}

int32_t MyASIOAudioIODevice::asioMessage (int32_t selector, int32_t value) noexcept
{
    // A result of 1 tells the driver the message was accepted, 0 that it was not. Only the engine
    // version query answers with a value of its own.
    switch (selector)
    {
    case kAsioSelectorSupported:
        return (value == kAsioEngineVersion || value == kAsioResetRequest || value == kAsioResyncRequest ||
                value == kAsioLatenciesChanged || value == kAsioSupportsInputMonitor || value == kAsioOverload)
                   ? 1
                   : 0;
    case kAsioEngineVersion:
        return hostEngineVersion;
    case kAsioResetRequest:
        requestRestart (true);
        return 1;
    case kAsioBufferSizeChange:
    case kAsioResyncRequest:
        requestRestart (false);
        return 1;
    case kAsioLatenciesChanged:
        return 1;
    case kAsioOverload:
        ++overloads;
        return 1;
    default:
        return 0;
    }
}

// Called on the buffer thread (or wherever the driver calls from): it only notes the request,
// so that nothing is allocated or locked there; the device's timer acts on it.
void MyASIOAudioIODevice::requestRestart (bool releaseDriverFirst) noexcept
{
    // Set but never cleared here, so a later request that would keep the driver does not cancel an
    // earlier one that needs it made anew.
    if (releaseDriverFirst)
        releaseOnRestart = true;

    // The due time is stored before the flag, so a timer that sees the request also sees its time.
    restartDueAt = juce::Time::getMillisecondCounter() + restartDelayMs;
    restartPending = true;
}

// Runs on the message thread: close, make the driver again when it asked for a reset, and open
// with the same channels, rate and block size; the driver's own rate and buffer size win when
// they have changed. While the driver cannot be reopened yet (its stream is restarting, or the
// device is gone) the attempt is repeated until the device is closed by its owner.
void MyASIOAudioIODevice::timerCallback()
{
    // The signed difference stays right when the 32-bit counter wraps: with the due time at 100
    // and the counter 100 ms short of wrapping, it is -200, which is not yet due.
    if (!restartPending || (int32_t)(juce::Time::getMillisecondCounter() - restartDueAt.load()) < 0)
        return;

    if (controlPanelShowing)
    {
        restartDueAt = juce::Time::getMillisecondCounter() + controlPanelRetryMs;
        return;
    }

    // close() clears activeCallback, so the callback is remembered in a member. On a retry
    // activeCallback is already null and the one saved by the first attempt is kept.
    if (auto* callback = activeCallback.load())
        callbackToRestore = callback;

    // Copies, because open() takes the channel sets by reference and assigns these members while
    // it works.
    const auto inputs = activeInputs;
    const auto outputs = activeOutputs;
    const auto rate = currentRate;
    const auto blockSize = currentBlockSize;
    const bool releaseFirst = releaseOnRestart.exchange (false);

    close();

    if (releaseFirst)
        releaseDriver();

    ++restarts;

    if (open (inputs, outputs, rate, blockSize).isNotEmpty())
    {
        // After a failure the next attempt starts from a new driver, again after the full delay.
        releaseOnRestart = true;
        requestRestart (true);
        return;
    }

    // Cleared as it is taken, so a later restart does not start this callback a second time from
    // the saved pointer.
    if (auto* callback = std::exchange (callbackToRestore, nullptr))
        start (callback);

    // Reached only after a successful reopening; failed attempts return earlier without notifying
    // the type.
    type.notifyDeviceRestarted();
}

} // namespace zel
