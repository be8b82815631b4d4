// The engine's ASIO device type and device over the real in-process driver, the real control
// channel host and a stand-in for the streaming driver's side of the stream: the device list,
// the slot limit, opening and its errors, sample conversion, and the reopen after the driver
// closes its stream (a rate change) or goes away for a while.
#include "tests/support/PumpUntil.h"
#include "tests/support/StandInStreamDriver.h"

#include "driver/channel/ChannelHost.h"
#include "engine/manager/MyASIOAudioIODevice.h"
#include "engine/manager/MyASIOAudioIODeviceType.h"
#include "engine/manager/SpecialAudioMgr.h"
#include "protocol/ControlPacket.h"
#include "tests/support/AllocationWatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

using namespace zel;

namespace
{
using zeltest::StandInStreamDriver;
constexpr int32_t bufferFrames = 128;

// The device's restart timer lives on the message thread.
using zeltest::pumpUntil;

void putSample (std::vector<uint8_t>& frames, int frame, int channel, int16_t value)
{
    const auto offset = (size_t)(frame * ctl::frameBytes + channel * 2);
    frames[offset] = uint8_t (uint16_t (value) & 0xff);
    frames[offset + 1] = uint8_t (uint16_t (value) >> 8);
}

int16_t sampleOf (const std::vector<uint8_t>& frames, int frame, int channel)
{
    const auto offset = (size_t)(frame * ctl::frameBytes + channel * 2);
    return int16_t (frames[offset] | (frames[offset + 1] << 8));
}

/** The device's USB clock: one buffer of frames every millisecond to whichever stand-in driver
    is current. Channel c carries the constant inputLevels[c]. */
class PeriodPump
{
public:
    static constexpr std::array<int16_t, 6> inputLevels{16384, -16384, 8192, -8192, 1, 2};

    explicit PeriodPump (StandInStreamDriver& first) : current (&first), frames ((size_t)bufferFrames * ctl::frameBytes)
    {
        for (int k = 0; k < bufferFrames; ++k)
            for (int c = 0; c < 6; ++c)
                putSample (frames, k, c, inputLevels[(size_t)c]);

        thread = std::thread (
            [this]
            {
                while (!stopRequested)
                {
                    if (auto* driver = current.load())
                        driver->deliverPeriod (frames);

                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
                }
            });
    }

    ~PeriodPump()
    {
        stopRequested = true;
        thread.join();
    }

    void switchTo (StandInStreamDriver* driver) { current = driver; }

private:
    std::atomic<StandInStreamDriver*> current;
    std::vector<uint8_t> frames;
    std::atomic<bool> stopRequested{false};
    std::thread thread;
};

/** Keeps what the device hands it and writes fixed levels to outputs 1-4. */
class LevelCallback final : public juce::AudioIODeviceCallback
{
public:
    static constexpr std::array<float, 4> outputLevels{0.5f, -1.5f, 0.25f, 100.0f / 32767.0f};

    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        // The device's silent first block runs on the message thread; the rest on the buffer
        // thread, which is the one watched.
        if (watchAllocations && !juce::MessageManager::existsAndIsCurrentThread())
            zeltest::watchAllocationsOnThisThread();

        for (int c = 0; c < std::min (numInputs, 4); ++c)
            firstInputs[(size_t)c] = inputs[c][numSamples - 1];

        for (int c = 0; c < numOutputs; ++c)
            std::fill_n (outputs[c], numSamples, c < 4 ? outputLevels[(size_t)c] : 0.0f);

        inputCount = numInputs;
        blockSize = numSamples;
        ++blocks;
    }

    // Counts blocks afresh from every start.
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override
    {
        lastRate = device->getCurrentSampleRate();
        blocks = 0;
        ++starts;
    }

    void audioDeviceStopped() override { ++stops; }

    std::array<std::atomic<float>, 4> firstInputs{};
    std::atomic<int> inputCount{0}, blockSize{0}, blocks{0}, starts{0}, stops{0};
    std::atomic<double> lastRate{0.0};
    bool watchAllocations = false; // count what the buffer thread allocates from now on
};

class AsioDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/engine-asio-XXXXXX";
        ASSERT_NE (::mkdtemp (pattern), nullptr);
        runFolder = pattern;
        ::setenv ("TOLVAR_ZEL_RUN_DIR", runFolder.c_str(), 1);
        host = tz::ChannelHost::create (runFolder);
        ASSERT_NE (host, nullptr);
    }

    void TearDown() override
    {
        device.reset();
        engine.reset();
        pump.reset();
        published.reset();
        host.reset();
        std::error_code ignored;
        std::filesystem::remove_all (runFolder, ignored);
    }

    void publish (StandInStreamDriver& driver, int rate)
    {
        published = host->publishDevice ("0001", "tolvar-zel-service", driver);
        ASSERT_NE (published, nullptr);
        ASSERT_TRUE (published->addInterface ("wave" + std::to_string (rate)));
        ASSERT_TRUE (published->addInterface ("xmosctl"));
    }

    std::unique_ptr<juce::AudioIODevice> createDevice()
    {
        type.scanForDevices();
        return std::unique_ptr<juce::AudioIODevice> (type.createDevice ("DIVEVI", {}));
    }

    static juce::BigInteger lowest (int count)
    {
        juce::BigInteger channels;
        channels.setRange (0, count, true);
        return channels;
    }

    std::filesystem::path runFolder;
    std::unique_ptr<tz::ChannelHost> host;
    StandInStreamDriver driver48{48000, bufferFrames};
    StandInStreamDriver driver96{96000, 2 * bufferFrames};
    std::unique_ptr<tz::PublishedDevice> published;
    std::unique_ptr<PeriodPump> pump;
    zel::MyASIOAudioIODeviceType type;
    std::unique_ptr<juce::AudioIODevice> device;
    std::unique_ptr<SpecialAudioMgr> engine;
};
} // namespace

//==============================================================================
TEST_F (AsioDeviceTest, TypeListsOneDeviceAndAtMostSixteenExistAtOnce)
{
    EXPECT_EQ (type.getTypeName(), "ZOZ");
    type.scanForDevices();
    EXPECT_EQ (type.getDeviceNames (true), juce::StringArray ("DIVEVI"));
    EXPECT_EQ (type.getDeviceNames (false), juce::StringArray ("DIVEVI"));
    EXPECT_EQ (type.getDefaultDeviceIndex (true), 0);
    EXPECT_FALSE (type.hasSeparateInputsAndOutputs());
    EXPECT_EQ (type.getIndexOfDevice (nullptr, false), -1);
    EXPECT_EQ (type.createDevice ("Other", {}), nullptr);

    // Without a driver host every device exists with its error and holds a slot.
    std::vector<std::unique_ptr<juce::AudioIODevice>> devices;

    for (int i = 0; i < zel::MyASIOAudioIODevice::maxDevices; ++i)
    {
        devices.emplace_back (type.createDevice ({}, "DIVEVI"));
        ASSERT_NE (devices.back(), nullptr) << i;
        EXPECT_EQ (devices.back()->getLastError(), "No device");
    }

    EXPECT_EQ (type.getIndexOfDevice (devices.front().get(), true), 0);
    EXPECT_EQ (std::unique_ptr<juce::AudioIODevice> (type.createDevice ("DIVEVI", {})), nullptr);

    devices.pop_back();
    EXPECT_NE (std::unique_ptr<juce::AudioIODevice> (type.createDevice ("DIVEVI", {})), nullptr);
}

TEST_F (AsioDeviceTest, OpensAtTheDriversRateAndBufferSizeAndConvertsSamples)
{
    publish (driver48, 48000);
    pump = std::make_unique<PeriodPump> (driver48);
    device = createDevice();
    ASSERT_NE (device, nullptr);
    ASSERT_EQ (device->getLastError(), "");

    EXPECT_EQ (device->getAvailableSampleRates(), juce::Array<double> (48000.0));
    EXPECT_EQ (device->getAvailableBufferSizes(), juce::Array<int> (bufferFrames));
    EXPECT_EQ (device->getDefaultBufferSize(), bufferFrames);
    EXPECT_EQ (device->getInputChannelNames().size(), 6);
    EXPECT_EQ (device->getOutputChannelNames()[5], "Channel 5");

    // A rate and a buffer size the driver does not offer give way to the driver's own.
    ASSERT_EQ (device->open (lowest (4), lowest (4), 44100.0, 64), "");
    EXPECT_EQ (device->getCurrentSampleRate(), 48000.0);
    EXPECT_EQ (device->getCurrentBufferSizeSamples(), bufferFrames);
    EXPECT_EQ (device->getCurrentBitDepth(), 16);

    LevelCallback callback;
    device->start (&callback);
    EXPECT_EQ (callback.starts.load(), 1);
    driver48.takeWritten();
    ASSERT_TRUE (pumpUntil ([&] { return callback.blocks > 10; }));

    EXPECT_EQ (callback.inputCount.load(), 4);
    EXPECT_EQ (callback.blockSize.load(), bufferFrames);

    for (size_t c = 0; c < 4; ++c)
        EXPECT_EQ (callback.firstInputs[c].load(), (float)PeriodPump::inputLevels[c] / 32768.0f) << c;

    ASSERT_TRUE (pumpUntil ([&] { return callback.blocks > 20; }));
    const auto written = driver48.takeWritten();
    ASSERT_GE (written.size(), (size_t)ctl::frameBytes);
    const auto lastFrame = (int)(written.size() / ctl::frameBytes) - 1;
    EXPECT_EQ (sampleOf (written, lastFrame, 0), 16384);  // 0.5 x 32767, rounded
    EXPECT_EQ (sampleOf (written, lastFrame, 1), -32767); // rounded off at full scale
    EXPECT_EQ (sampleOf (written, lastFrame, 2), 8192);
    EXPECT_EQ (sampleOf (written, lastFrame, 3), 100);
    EXPECT_EQ (sampleOf (written, lastFrame, 4), 0); // not opened
    EXPECT_EQ (sampleOf (written, lastFrame, 5), 0);

    device->stop();
    EXPECT_EQ (callback.stops.load(), 1);
    EXPECT_FALSE (device->isPlaying());
}

TEST_F (AsioDeviceTest, ReportsWhyTheDriverCouldNotBeOpened)
{
    struct Case
    {
        const char* name;
        bool publishDevice;
        bool streamTaken;
        bool streamRuns;
        const char* expected;
    };

    const Case cases[] = {
        // The driver's own error text, when it gives one.
        {"no device", false, false, false, "No device"},
        {"stream held by another client", true, true, false, "Stream busy: another program holds the device's stream"},
        {"stream never delivers", true, false, false, "Device didn't start correctly"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        StandInStreamDriver driver (48000, bufferFrames);

        if (c.publishDevice)
            publish (driver, 48000);

        if (c.streamTaken)
            driver.openForAnotherClient();

        engine = std::make_unique<SpecialAudioMgr>();
        EXPECT_EQ (engine->initialiseDefaultDevice(), c.expected);
        EXPECT_EQ (engine->getCurrentAudioDevice(), nullptr);
        engine.reset();
        published.reset();
    }
}

TEST_F (AsioDeviceTest, EngineReopensAtTheNewRateWhenTheDriverClosesItsStream)
{
    publish (driver48, 48000);
    pump = std::make_unique<PeriodPump> (driver48);
    engine = std::make_unique<SpecialAudioMgr>();
    LevelCallback graph;
    graph.watchAllocations = true;
    engine->addAudioCallback (&graph);
    engine->denoiseEnabled = false;
    engine->playbackEnabled = true;
    engine->surroundMode = 1;

    ASSERT_EQ (engine->initialiseDefaultDevice(), "");
    auto* asioDevice = engine->getCurrentAudioDevice();
    ASSERT_NE (asioDevice, nullptr);
    EXPECT_EQ (asioDevice->getTypeName(), "ZOZ");
    EXPECT_EQ (asioDevice->getName(), "DIVEVI");
    ASSERT_TRUE (pumpUntil ([&] { return graph.blocks > 5; }));
    EXPECT_EQ (graph.lastRate.load(), 48000.0);

    // The settings page changes the rate: the driver closes the stream and comes back with the
    // audio filter of the new rate and its buffer size.
    driver48.closeStream();
    published.reset();
    publish (driver96, 96000);
    pump->switchTo (&driver96);

    ASSERT_TRUE (pumpUntil ([&] { return graph.lastRate.load() == 96000.0 && graph.blocks > 5 && graph.starts == 2; }));
    EXPECT_EQ (engine->getCurrentAudioDevice(), asioDevice);
    EXPECT_EQ (asioDevice->getCurrentSampleRate(), 96000.0);
    EXPECT_EQ (asioDevice->getCurrentBufferSizeSamples(), 2 * bufferFrames);
    EXPECT_EQ (engine->getAudioDeviceSetup().sampleRate, 96000.0);
    EXPECT_EQ (engine->getSurroundProcessor().getSampleRate(), 96000.0);
    EXPECT_EQ (graph.blockSize.load(), 2 * bufferFrames);

    // Whole chain and driver, through a restart at a larger block: nothing allocated on the
    // buffer threads.
    EXPECT_EQ (zeltest::watchedAllocations(), 0);
    engine->removeAudioCallback (&graph);
}

TEST_F (AsioDeviceTest, KeepsTryingToReopenUntilTheDriverIsBack)
{
    publish (driver48, 48000);
    pump = std::make_unique<PeriodPump> (driver48);
    device = createDevice();
    ASSERT_NE (device, nullptr);
    ASSERT_EQ (device->open (lowest (4), lowest (4), 48000.0, bufferFrames), "");
    LevelCallback callback;
    device->start (&callback);
    ASSERT_TRUE (pumpUntil ([&] { return callback.blocks > 5; }));

    // Unplugged: the stream ends, the reset comes, and reopening fails while nothing is there.
    published.reset();
    auto& asio = dynamic_cast<zel::MyASIOAudioIODevice&> (*device);
    ASSERT_TRUE (pumpUntil ([&] { return asio.getRestartCount() >= 2; }));
    EXPECT_FALSE (device->isPlaying());

    StandInStreamDriver replugged (48000, bufferFrames);
    publish (replugged, 48000);
    pump->switchTo (&replugged);
    ASSERT_TRUE (pumpUntil ([&] { return device->isPlaying() && callback.starts == 2 && callback.blocks > 5; }));
    device.reset();
    pump->switchTo (nullptr);
    published.reset();
}

TEST_F (AsioDeviceTest, WritesTheDriverRefusesAreDropoutsAndStayCountedAcrossAReopen)
{
    publish (driver48, 48000);
    pump = std::make_unique<PeriodPump> (driver48);
    device = createDevice();
    ASSERT_NE (device, nullptr);
    ASSERT_EQ (device->open (lowest (4), lowest (4), 48000.0, bufferFrames), "");
    LevelCallback callback;
    device->start (&callback);
    ASSERT_TRUE (pumpUntil ([&] { return callback.blocks > 10; }));
    EXPECT_EQ (device->getXRunCount(), 0) << "every write was taken";

    // Every callback runs in time, but the driver throws the output away.
    driver48.setRefusingWrites (true);
    ASSERT_TRUE (pumpUntil ([&] { return device->getXRunCount() >= 5; }))
        << "writes the driver refused do not show as dropouts";

    driver48.setRefusingWrites (false);
    const auto blocksAt = [&] (int more)
    {
        const int target = callback.blocks + more;
        return pumpUntil ([&] { return callback.blocks >= target; });
    };
    ASSERT_TRUE (blocksAt (10));
    const auto counted = device->getXRunCount();
    ASSERT_TRUE (blocksAt (20));
    EXPECT_EQ (device->getXRunCount(), counted) << "only the refused writes count";

    // A rate change makes the driver anew; what the old one dropped is still counted.
    driver48.closeStream();
    published.reset();
    publish (driver96, 96000);
    pump->switchTo (&driver96);
    ASSERT_TRUE (pumpUntil ([&] { return callback.starts == 2 && callback.blocks > 5; }));
    EXPECT_EQ (device->getXRunCount(), counted);

    device.reset();
    pump->switchTo (nullptr);
}
