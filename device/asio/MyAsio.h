// The program's in-process ASIO driver. The audio engine makes it through the class factory
// (AsioDriverFactory.h) and drives it through IASIO; it moves six 16-bit channels each way
// between the host's double buffers and the driver's ASIO stream, on a buffer thread that the
// driver wakes once per USB period.
#pragma once

#include "AsioStreamBuffers.h"
#include "CUnknown.h"
#include "FactoryTemplate.h"
#include "Iasio.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace zel
{

class ControlChannel;
class HeldRequest;
class RequestSlot;
class StreamEvent;

class MyAsio final : public IASIO, public CUnknown, private AsioStreamBuffers::BufferSwitchTarget
{
public:
    /** Class ID of the driver, also the interface ID under which it hands out IASIO. */
    static constexpr GUID classId{0x739A3333, 0xC547, 0x18E2, {0x36, 0x3A, 0x00, 0xA0, 0xC9, 0x9F, 0x5D, 0x19}};

    static const FactoryTemplate factoryTemplate;

    static constexpr const char* driverName = "Tolvar K7 ASIO 32bit";
    static constexpr int32_t numChannels = AsioStreamBuffers::numChannels;
    static constexpr int32_t inputLatencyFrames = 32;
    static constexpr int32_t outputLatencyBaseFrames = 32; // reported doubled
    static constexpr int32_t clockSourceChangedFlag = 0x20;

    /** Error texts of a failed init (getErrorMessage); the engine shows them as its open error. */
    static constexpr const char* noDeviceText = "No device";
    static constexpr const char* streamBusyText = "Stream busy: another program holds the device's stream";
    static constexpr const char* driverSilentText = "The driver does not answer";

    /** The factory template's creation function. */
    static CUnknown* createInstance (IUnknown* outer, HRESULT* status);

    explicit MyAsio (IUnknown* outer);
    ~MyAsio() override;

    //==============================================================================
    // IUnknown: forwarded to the owner (the outer object when aggregated).
    HRESULT QueryInterface (REFIID iid, void** object) override { return getOwner()->QueryInterface (iid, object); }
    uint32_t AddRef() override { return getOwner()->AddRef(); }
    uint32_t Release() override { return getOwner()->Release(); }

    HRESULT NonDelegatingQueryInterface (REFIID iid, void** object) override;

    //==============================================================================
    // IASIO
    ASIOBool init (void* sysHandle) override;
    void getDriverName (char* name) override;
    int32_t getDriverVersion() override { return 2; }
    void getErrorMessage (char* text) override;
    ASIOError start() override;
    ASIOError stop() override;
    ASIOError getChannels (int32_t* numInputChannels, int32_t* numOutputChannels) override;
    ASIOError getLatencies (int32_t* inputLatency, int32_t* outputLatency) override;
    ASIOError getBufferSize (int32_t* minSize, int32_t* maxSize, int32_t* preferredSize, int32_t* granularity) override;
    ASIOError canSampleRate (ASIOSampleRate sampleRate) override;
    ASIOError getSampleRate (ASIOSampleRate* sampleRate) override;
    ASIOError setSampleRate (ASIOSampleRate sampleRate) override;
    ASIOError getClockSources (ASIOClockSource* clocks, int32_t* numSources) override;
    ASIOError setClockSource (int32_t reference) override;
    ASIOError getSamplePosition (ASIOSamples* samplePosition, ASIOTimeStamp* timeStamp) override;
    ASIOError getChannelInfo (ASIOChannelInfo* info) override;
    ASIOError createBuffers (ASIOBufferInfo* bufferInfos, int32_t numChannels, int32_t bufferSize,
                             ASIOCallbacks* callbacks) override;
    ASIOError disposeBuffers() override { return ASE_OK; }
    ASIOError controlPanel() override;
    ASIOError future (int32_t selector, void* parameter) override;
    ASIOError outputReady() override { return ASE_NotPresent; }

    //==============================================================================
    // Beyond IASIO: what the loopback tool and the benchmark read. Reach it from the IASIO
    // pointer the factory gives with static_cast<MyAsio*>.

    /** Counts kept by the buffer thread; read from any thread. */
    struct Statistics
    {
        std::atomic<uint64_t> wakeUps{0};
        std::atomic<uint64_t> buffersSwitched{0};
        std::atomic<uint64_t> bytesRead{0};
        std::atomic<uint64_t> bytesWritten{0};
        std::atomic<uint64_t> inputBytesDropped{0};    // reads that did not fit the input ring
        std::atomic<uint64_t> outputBuffersDropped{0}; // buffers that did not fit one write
        std::atomic<uint64_t> outputWritesRefused{0};  // writes the driver dropped (its count in each write's reply)
        std::atomic<uint64_t> badReadReplies{0};       // reads whose count the reply cannot hold
    };

    const Statistics& getStatistics() const noexcept { return statistics; }

    /** Told after every wake-up of the buffer thread, on that thread: when the wait for the
        stream event returned and when the step's last driver request completed (steady-clock
        nanoseconds), how many bytes the read brought and how many buffers ran. Must not block
        or allocate. */
    class StepObserver
    {
    public:
        virtual ~StepObserver() = default;
        virtual void stepDone (int64_t wokeAt, int64_t requestsDoneAt, int bytesRead, int buffersRun) noexcept = 0;
    };

    /** Set before start; nullptr removes it. */
    void setStepObserver (StepObserver* observer) noexcept { stepObserver = observer; }

    bool isChannelOpen() const;
    int32_t getStreamToken() const noexcept { return token; }

    /** How the buffer thread reaches the driver, from $ZEL_ASIO_LOOP (words "slot" and "spin",
        comma-separated) and $ZEL_ASIO_CPU (protocol/StreamProcessor.h: by default the last
        processor), read when the driver is made. Each departs from the plain path only when the
        system allows it. */
    struct LoopOptions
    {
        bool requestSlot = false; // stream requests through a shared slot (RequestSlot.h)
        bool spin = false;        // look for the stream event ahead of its expected time
        int processor = -1;       // the buffer thread pinned here at real-time priority (the host pins its side too)

        static LoopOptions fromEnvironment();
    };

    const LoopOptions& getLoopOptions() const noexcept { return loopOptions; }

    /** True while the stream requests go through the shared slot. */
    bool usesRequestSlot() const noexcept;

private:
    void switchBuffers (int index) noexcept override;

    bool openStream();
    void runBufferThread() noexcept;
    bool runStep() noexcept;
    int32_t streamRequest() noexcept;
    void waitForStreamEvent() noexcept;
    void runMonitorThread() noexcept;
    void stopBufferThread();
    void sendShortCommand (int32_t command);

    // Stream state from StreamOpen.
    int32_t token = 0;
    uint32_t driverWritesDropped = 0; // the driver's count for this stream at the last write
    int32_t sampleRate = 0, bitsPerSample = 0, channelCount = 0;

    std::atomic<bool> stopRequest{false};
    std::atomic<bool> started{false};
    std::atomic<bool> monitorStop{false};

    AsioStreamBuffers buffers;
    std::vector<uint8_t> request, reply; // preallocated for the buffer thread's requests

    const LoopOptions loopOptions;
    std::unique_ptr<StreamEvent> streamEvent;
    std::unique_ptr<RequestSlot> requestSlot;
    std::unique_ptr<ControlChannel> channel;
    std::vector<uint8_t> holdRequest, holdReply;
    std::unique_ptr<HeldRequest> heldStream;

    std::thread monitorThread, bufferThread;

    // Buffer thread only: when the stream event came, how far apart it comes, how late a timed
    // sleep wakes and how long the driver takes to answer (nanoseconds), for the spin option.
    int64_t lastEventAt = 0, eventInterval = 0, sleepLateness = 0, replyTime = 0, replySpin = 0;

    std::atomic<double> samplePosition{0.0};
    std::atomic<uint64_t> timeStampNanos{0};
    std::atomic<ASIOCallbacks*> hostCallbacks{nullptr};
    int32_t timeInfoFlags = 0;
    bool timeCodeEnabled = false;
    char errorText[124] = {};

    Statistics statistics;
    StepObserver* stepObserver = nullptr;
};

} // namespace zel
