// A simulated USB Audio Class 1.0 headset: interface 0 audio control, interface 1 playback
// (isochronous OUT endpoint 0x01) and interface 2 capture (isochronous IN endpoint 0x81),
// both streaming at alternate setting 1, stereo 16-bit at 44100, 48000 or 96000 Hz, packets
// of at most 192 bytes.
//
// The device clock runs in service intervals. At 44.1 and 48 kHz an interval is 1 ms and an
// IN packet carries that millisecond's frames (44/45-frame pattern at 44.1 kHz, 48 frames at
// 48 kHz). At 96 kHz the device behaves as a high-speed device serviced every 0.5 ms (four
// 125 us microframes), so an IN packet carries 48 frames = 192 bytes, within the limit. Each
// interval the device fills the next packet of the oldest queued IN transfer and plays the
// next packet of the oldest queued OUT transfer; a transfer completes when all its packets
// are done. Time moves either when a test calls advance() or on a thread paced by the
// monotonic clock (startRealTime()), which wakes when the next transfer is due to complete.
//
// Its microphone is any SampleSource, its headphones any SampleSink. Faults can be injected:
// failed or stalled transfers, hostile packet lengths, failing control requests, surprise
// removal.
#pragma once

#include "driver/sound/SampleSource.h"
#include "driver/usb/UsbDevice.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tz
{

struct SimDeviceConfig
{
    uint16_t vendorId = 0x3206;
    uint16_t productId = 0x6002;
    std::string manufacturer = "Tolvar";
    std::string product = "ZEL USB Audio";
    int interfaceCount = 3;     // 1: audio control only, no streaming interfaces
    int32_t sampleRate = 48000; // the device clock until a SET_CUR changes it
    double clockPpm = 0;        // on the real-time clock: how much faster the device's crystal runs
};

class SimulatedUac1Device : public UsbDevice
{
public:
    static constexpr uint8_t playbackEndpoint = 0x01;
    static constexpr uint8_t captureEndpoint = 0x81;
    static constexpr uint8_t playbackInterface = 1;
    static constexpr uint8_t captureInterface = 2;
    static constexpr uint16_t maxPacketBytes = 192;

    /** Kernel priority of the real-time clock thread that completes transfers. */
    static constexpr int usbCompletionPriority = 28;

    SimulatedUac1Device (SimDeviceConfig config, SampleSource& microphone, SampleSink& headphones);

    /** Stops the real-time thread. Stop the driver's engines first: requests still queued
        here are not completed. */
    ~SimulatedUac1Device() override;

    // UsbDevice
    int32_t controlTransfer (const ControlSetup& setup, std::span<uint8_t> data, std::chrono::milliseconds timeout,
                             uint32_t& transferred) override;
    int32_t setConfiguration (uint8_t configurationValue) override;
    int32_t selectInterface (uint8_t interfaceNumber, uint8_t alternateSetting) override;
    int32_t resetPipe (uint8_t endpointAddress) override;
    void submitIsochronous (UsbRequest& request) override;
    void cancel (UsbRequest& request) override;

    // Time.
    std::chrono::nanoseconds serviceInterval() const;
    /** Runs every service interval that falls due in `duration`; completions run on the
        calling thread. */
    void advance (std::chrono::nanoseconds duration);
    void startRealTime();
    void stopRealTime();

    // Faults.
    void failNextInTransfers (int count, int32_t status);
    /** The next IN packet reports this actual length whatever it carried. */
    void reportNextInPacketLength (uint32_t length);
    void setEndpointStalled (uint8_t endpointAddress, bool stalled);
    /** Every control transfer fails with `status` (StatusSuccess: back to normal). */
    void failControlTransfers (int32_t status);
    void surpriseRemove();
    /** The next vendor request 0x42 reports a device event. */
    void raiseDeviceEvent();

    // What happened.
    struct Counters
    {
        uint64_t inPackets = 0;
        uint64_t inIntervalsMissed = 0; // no IN transfer queued: the interval's frames are lost
        uint64_t outPackets = 0;
        uint64_t outUnderruns = 0; // no OUT transfer queued
        uint64_t outBytes = 0;
        uint64_t inTransfersCompleted = 0;
        uint64_t outTransfersCompleted = 0;
    };
    Counters counters() const;

    /** The most recent OUT packet lengths the device played (oldest first, up to 4096). */
    std::vector<uint32_t> recentOutPacketLengths() const;

    int32_t endpointRate (uint8_t endpointAddress) const;
    uint8_t alternateSetting (uint8_t interfaceNumber) const;
    int queuedTransfers (uint8_t endpointAddress) const;
    bool processingEnabled() const;
    bool isRemoved() const;
    /** How many vendor requests to the device with this bRequest reached it (answered or
        stalled), counted from the device's creation. */
    uint64_t vendorRequestCount (uint8_t request) const;

    const std::vector<uint8_t>& configurationDescriptor() const noexcept { return configBytes; }

private:
    static constexpr size_t queueCapacity = 16;
    static constexpr size_t historyCapacity = 4096;

    struct Queue
    {
        std::array<UsbRequest*, queueCapacity> items{};
        size_t head = 0, count = 0;
        int packetIndex = 0; // next packet of the head transfer

        UsbRequest* front() const noexcept { return count > 0 ? items[head] : nullptr; }
        bool push (UsbRequest* r) noexcept;
        UsbRequest* pop() noexcept;
        bool remove (UsbRequest* r) noexcept;
    };

    struct Completion
    {
        UsbRequest* request = nullptr;
        int32_t status = 0;
    };

    static constexpr bool isStreamingRate (int32_t rate) noexcept
    {
        return rate == 44100 || rate == 48000 || rate == 96000;
    }

    void buildDescriptors();
    int32_t handleControl (const ControlSetup& setup, std::span<uint8_t> data, uint32_t& transferred);
    int32_t selectInterfaceLocked (uint8_t interfaceNumber, uint8_t alternateSetting,
                                   std::array<Completion, queueCapacity>& dropped, size_t& droppedCount);
    void runInterval();
    Queue* queueFor (uint8_t endpoint) noexcept;
    int frameCountForInterval() noexcept;
    std::chrono::nanoseconds intervalLocked() const noexcept;

    const SimDeviceConfig config;
    SampleSource& microphone;
    SampleSink& headphones;

    std::vector<uint8_t> deviceBytes, configBytes;

    mutable std::mutex stateMutex; // device state and queues; never held while a completion runs
    std::mutex intervalMutex;      // one service interval at a time, completions included

    Queue inQueue, outQueue;
    int32_t inRate, outRate;
    int64_t intervalIndex = 0; // since the IN rate was last set
    std::chrono::nanoseconds pendingTime{0};
    uint8_t configuration = 0;
    std::array<uint8_t, 3> alternates{};
    bool inStalled = false, outStalled = false;
    bool removed = false;
    bool processingOn = false;
    bool deviceEvent = false;
    std::array<uint64_t, 256> vendorRequests{}; // by bRequest
    int failInCount = 0;
    int32_t failInStatus = 0;
    uint32_t hostileLength = 0;
    int32_t controlFailure = 0;
    Counters stats;
    std::array<uint32_t, historyCapacity> history{};
    size_t historyCount = 0;
    std::array<int16_t, maxPacketBytes> scratch{};         // one interval of microphone frames
    std::array<int16_t, 2 * maxPacketBytes> playScratch{}; // one OUT packet; longer ones are cut

    // The real-time clock wakes when the next transfer completes, and at least this often.
    static constexpr int maxIntervalsPerWake = 8;
    std::chrono::nanoseconds timeToNextCompletion();

    std::mutex realTimeMutex;
    std::condition_variable realTimeWake;
    bool realTimeRunning = false;
    std::thread realTimeThread;
};

} // namespace tz
