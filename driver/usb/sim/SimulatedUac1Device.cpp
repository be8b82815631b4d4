#include "driver/usb/sim/SimulatedUac1Device.h"

#include "driver/kernel/SystemThread.h"
#include "driver/usb/UsbDescriptors.h"
#include "protocol/ControlPacket.h"

#include <algorithm>
#include <cstring>

namespace tz
{
namespace
{
void put16 (std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back (uint8_t (x));
    v.push_back (uint8_t (x >> 8));
}

void put24 (std::vector<uint8_t>& v, uint32_t x)
{
    v.push_back (uint8_t (x));
    v.push_back (uint8_t (x >> 8));
    v.push_back (uint8_t (x >> 16));
}

std::vector<uint8_t> stringDescriptor (const std::string& text)
{
    const size_t chars = std::min<size_t> (text.size(), 126);
    std::vector<uint8_t> d{uint8_t (2 + 2 * chars), usb::descriptorString};
    for (size_t i = 0; i < chars; ++i)
        put16 (d, uint8_t (text[i]));
    return d;
}

bool isStreamingRate (int32_t rate) noexcept
{
    return rate == 44100 || rate == 48000 || rate == 96000;
}

size_t copyOut (std::span<uint8_t> data, const std::vector<uint8_t>& bytes) noexcept
{
    const size_t n = std::min (data.size(), bytes.size());
    std::memcpy (data.data(), bytes.data(), n);
    return n;
}
} // namespace

//==============================================================================
bool SimulatedUac1Device::Queue::push (UsbRequest* r) noexcept
{
    if (count == queueCapacity)
        return false;
    items[(head + count++) % queueCapacity] = r;
    return true;
}

UsbRequest* SimulatedUac1Device::Queue::pop() noexcept
{
    if (count == 0)
        return nullptr;
    auto* r = items[head];
    head = (head + 1) % queueCapacity;
    --count;
    packetIndex = 0;
    return r;
}

bool SimulatedUac1Device::Queue::remove (UsbRequest* r) noexcept
{
    for (size_t i = 0; i < count; ++i)
    {
        if (items[(head + i) % queueCapacity] != r)
            continue;

        if (i == 0)
            packetIndex = 0;
        for (size_t j = i; j + 1 < count; ++j)
            items[(head + j) % queueCapacity] = items[(head + j + 1) % queueCapacity];
        --count;
        return true;
    }
    return false;
}

//==============================================================================
SimulatedUac1Device::SimulatedUac1Device (SimDeviceConfig c, SampleSource& mic, SampleSink& phones)
    : config (std::move (c)), microphone (mic), headphones (phones),
      inRate (isStreamingRate (config.sampleRate) ? config.sampleRate : 48000), outRate (inRate)
{
    buildDescriptors();
}

SimulatedUac1Device::~SimulatedUac1Device()
{
    stopRealTime();
}

void SimulatedUac1Device::buildDescriptors()
{
    deviceBytes = {18, usb::descriptorDevice};
    put16 (deviceBytes, 0x0200);                           // bcdUSB: high speed, for the 0.5 ms interval at 96 kHz
    deviceBytes.insert (deviceBytes.end(), {0, 0, 0, 64}); // class per interface, ep0 64 bytes
    put16 (deviceBytes, config.vendorId);
    put16 (deviceBytes, config.productId);
    put16 (deviceBytes, 0x0100);
    deviceBytes.insert (deviceBytes.end(), {1, 2, 0, 1}); // manufacturer, product, no serial, 1 config

    const bool streaming = config.interfaceCount >= 3;
    auto& d = configBytes;
    d = {9, usb::descriptorConfiguration, 0, 0, uint8_t (streaming ? 3 : 1), 1, 0, 0x80, 50};

    // Interface 0: audio control, with the class-specific header and four terminals.
    d.insert (d.end(), {9, usb::descriptorInterface, 0, 0, 0, 1, 1, 0, 0});
    const size_t headerAt = d.size();
    if (streaming)
        d.insert (d.end(), {10, usb::descriptorClassInterface, 0x01, 0x00, 0x01, 0, 0, 2, 1, 2});
    else
        d.insert (d.end(), {8, usb::descriptorClassInterface, 0x01, 0x00, 0x01, 0, 0, 0});
    if (streaming)
    {
        // USB streaming in -> speaker; microphone -> USB streaming out
        d.insert (d.end(), {12, usb::descriptorClassInterface, 0x02, 1, 0x01, 0x01, 0, 2, 0x03, 0x00, 0, 0});
        d.insert (d.end(), {9, usb::descriptorClassInterface, 0x03, 2, 0x01, 0x03, 0, 1, 0});
        d.insert (d.end(), {12, usb::descriptorClassInterface, 0x02, 3, 0x01, 0x02, 0, 2, 0x03, 0x00, 0, 0});
        d.insert (d.end(), {9, usb::descriptorClassInterface, 0x03, 4, 0x01, 0x01, 0, 3, 0});
    }
    const auto acLength = uint16_t (d.size() - headerAt);
    d[headerAt + 5] = uint8_t (acLength);
    d[headerAt + 6] = uint8_t (acLength >> 8);

    if (streaming)
    {
        auto streamingInterface = [&d] (uint8_t number, uint8_t terminal, uint8_t endpoint, uint8_t attributes)
        {
            d.insert (d.end(), {9, usb::descriptorInterface, number, 0, 0, 1, 2, 0, 0});
            d.insert (d.end(), {9, usb::descriptorInterface, number, 1, 1, 1, 2, 0, 0});
            d.insert (d.end(), {7, usb::descriptorClassInterface, 0x01, terminal, 1, 0x01, 0x00});
            d.insert (d.end(), {17, usb::descriptorClassInterface, 0x02, 0x01, 2, 2, 16, 3});
            for (uint32_t rate : {44100u, 48000u, 96000u})
                put24 (d, rate);
            d.insert (d.end(), {9, usb::descriptorEndpoint, endpoint, attributes});
            put16 (d, maxPacketBytes);
            d.insert (d.end(), {1, 0, 0});
            d.insert (d.end(), {7, usb::descriptorClassEndpoint, 0x01, 0x01, 0, 0, 0});
        };
        streamingInterface (playbackInterface, 1, playbackEndpoint, 0x09); // isochronous, adaptive
        streamingInterface (captureInterface, 4, captureEndpoint, 0x05);   // isochronous, asynchronous
    }

    d[2] = uint8_t (d.size());
    d[3] = uint8_t (d.size() >> 8);
}

//==============================================================================
int32_t SimulatedUac1Device::controlTransfer (const ControlSetup& setup, std::span<uint8_t> data,
                                              std::chrono::milliseconds, uint32_t& transferred)
{
    transferred = 0;
    std::array<Completion, queueCapacity> dropped{};
    size_t droppedCount = 0;
    int32_t status = 0;
    {
        std::lock_guard lock (stateMutex);
        if (removed)
            return ctl::StatusDeviceNotConnected;
        if (controlFailure != 0)
            return controlFailure;

        if (setup.requestType == usb::recipientInterface && setup.request == usb::requestSetInterface)
            status = selectInterfaceLocked (uint8_t (setup.index), uint8_t (setup.value), dropped, droppedCount);
        else
            status = handleControl (setup, data, transferred);
    }
    for (size_t i = 0; i < droppedCount; ++i)
        dropped[i].request->complete (dropped[i].status);
    return status;
}

int32_t SimulatedUac1Device::handleControl (const ControlSetup& setup, std::span<uint8_t> data, uint32_t& transferred)
{
    constexpr int32_t stall = ctl::StatusUnsuccessful;
    const uint8_t type = setup.requestType;

    if (type == (usb::directionIn | usb::typeStandard | usb::recipientDevice))
    {
        if (setup.request == usb::requestGetConfiguration && !data.empty())
        {
            data[0] = configuration;
            transferred = 1;
            return ctl::StatusSuccess;
        }
        if (setup.request != usb::requestGetDescriptor)
            return stall;

        const uint8_t kind = uint8_t (setup.value >> 8), index = uint8_t (setup.value);
        if (kind == usb::descriptorDevice)
            transferred = uint32_t (copyOut (data, deviceBytes));
        else if (kind == usb::descriptorConfiguration && index == 0)
            transferred = uint32_t (copyOut (data, configBytes));
        else if (kind == usb::descriptorString && index == 0)
            transferred = uint32_t (copyOut (data, {4, usb::descriptorString, 0x09, 0x04}));
        else if (kind == usb::descriptorString && index == 1)
            transferred = uint32_t (copyOut (data, stringDescriptor (config.manufacturer)));
        else if (kind == usb::descriptorString && index == 2)
            transferred = uint32_t (copyOut (data, stringDescriptor (config.product)));
        else
            return stall;
        return ctl::StatusSuccess;
    }

    if (type == (usb::typeStandard | usb::recipientDevice) && setup.request == usb::requestSetConfiguration)
    {
        if (setup.value > 1)
            return stall;
        configuration = uint8_t (setup.value);
        alternates = {};
        return ctl::StatusSuccess;
    }

    const bool toEndpoint = (type & 0x7F) == (usb::typeClass | usb::recipientEndpoint);
    const uint8_t endpoint = uint8_t (setup.index);
    const bool knownEndpoint =
        config.interfaceCount >= 3 && (endpoint == playbackEndpoint || endpoint == captureEndpoint);

    if (toEndpoint && setup.value == usb::samplingFrequencyControl && knownEndpoint)
    {
        if (setup.request == usb::audioSetCur && !setup.isDeviceToHost())
        {
            if (data.size() < 3)
                return stall;
            const int32_t rate = int32_t (data[0] | (data[1] << 8) | (data[2] << 16));
            if (!isStreamingRate (rate))
                return stall;
            if (endpoint == captureEndpoint)
            {
                inRate = rate;
                intervalIndex = 0;
            }
            else
            {
                outRate = rate;
            }
            return ctl::StatusSuccess;
        }
        if (setup.request == usb::audioGetCur && setup.isDeviceToHost() && data.size() >= 3)
        {
            const int32_t rate = endpoint == captureEndpoint ? inRate : outRate;
            data[0] = uint8_t (rate);
            data[1] = uint8_t (rate >> 8);
            data[2] = uint8_t (rate >> 16);
            transferred = 3;
            return ctl::StatusSuccess;
        }
        return stall;
    }

    // The firmware's vendor requests: 0x41 switches its processing mode (wValue 1 = on) and
    // acknowledges with the value; 0x42 reports whether a device event is pending.
    if ((type & 0x7F) == (usb::typeVendor | usb::recipientDevice))
    {
        if (setup.request == ctl::settings::vendorRequestProcessingOn)
        {
            processingOn = setup.value == 1;
            if (setup.isDeviceToHost() && !data.empty())
            {
                std::fill (data.begin(), data.end(), uint8_t (0));
                data[0] = uint8_t (setup.value);
                transferred = uint32_t (std::min<size_t> (data.size(), 4));
            }
            return ctl::StatusSuccess;
        }
        if (setup.request == ctl::settings::vendorRequestDeviceEvent && setup.isDeviceToHost())
        {
            std::fill (data.begin(), data.end(), uint8_t (0));
            if (!data.empty())
                data[0] = deviceEvent ? 1 : 0;
            deviceEvent = false;
            transferred = uint32_t (std::min<size_t> (data.size(), 4));
            return ctl::StatusSuccess;
        }
    }

    return stall;
}

int32_t SimulatedUac1Device::setConfiguration (uint8_t value)
{
    uint32_t transferred = 0;
    return controlTransfer ({usb::typeStandard | usb::recipientDevice, usb::requestSetConfiguration, value, 0}, {},
                            std::chrono::milliseconds (5000), transferred);
}

int32_t SimulatedUac1Device::selectInterface (uint8_t interfaceNumber, uint8_t alternateSetting)
{
    uint32_t transferred = 0;
    return controlTransfer ({usb::recipientInterface, usb::requestSetInterface, alternateSetting, interfaceNumber}, {},
                            std::chrono::milliseconds (5000), transferred);
}

int32_t SimulatedUac1Device::selectInterfaceLocked (uint8_t number, uint8_t alternate,
                                                    std::array<Completion, queueCapacity>& dropped,
                                                    size_t& droppedCount)
{
    const bool streamingInterface =
        config.interfaceCount >= 3 && (number == playbackInterface || number == captureInterface);
    if (configuration == 0 || number >= alternates.size() || (number == 0 && alternate != 0) ||
        (number != 0 && (!streamingInterface || alternate > 1)))
        return ctl::StatusUnsuccessful;

    alternates[number] = alternate;

    // Leaving the streaming setting ends the endpoint's transfers.
    if (alternate == 0)
    {
        auto& q = number == captureInterface ? inQueue : outQueue;
        while (auto* r = q.pop())
            dropped[droppedCount++] = {r, ctl::StatusCancelled};
    }
    return ctl::StatusSuccess;
}

int32_t SimulatedUac1Device::resetPipe (uint8_t endpoint)
{
    std::lock_guard lock (stateMutex);
    if (removed)
        return ctl::StatusDeviceNotConnected;
    if (queueFor (endpoint) == nullptr)
        return ctl::StatusUnsuccessful;
    (endpoint == captureEndpoint ? inStalled : outStalled) = false;
    return ctl::StatusSuccess;
}

SimulatedUac1Device::Queue* SimulatedUac1Device::queueFor (uint8_t endpoint) noexcept
{
    if (config.interfaceCount < 3)
        return nullptr;
    if (endpoint == captureEndpoint)
        return &inQueue;
    if (endpoint == playbackEndpoint)
        return &outQueue;
    return nullptr;
}

void SimulatedUac1Device::submitIsochronous (UsbRequest& request)
{
    int32_t failure = 0;
    {
        std::lock_guard lock (stateMutex);
        auto* queue = queueFor (request.endpoint());
        const uint8_t iface = request.isIn() ? captureInterface : playbackInterface;

        if (removed)
            failure = ctl::StatusDeviceNotConnected;
        else if (queue == nullptr || alternates[iface] != 1)
            failure = ctl::StatusUnsuccessful; // no such pipe
        else if (request.isIn() ? inStalled : outStalled)
            failure = ctl::StatusUnsuccessful;
        else if (request.packetCount() == 0)
            failure = ctl::StatusInvalidParameter;
        else if (!queue->push (&request))
            failure = ctl::StatusInsufficientResources;
    }

    if (failure != 0)
    {
        request.transferLength = 0;
        request.complete (failure);
    }
}

void SimulatedUac1Device::cancel (UsbRequest& request)
{
    bool found = false;
    {
        std::lock_guard lock (stateMutex);
        if (auto* q = queueFor (request.endpoint()))
            found = q->remove (&request);
    }
    if (found)
        request.complete (ctl::StatusCancelled);
}

//==============================================================================
std::chrono::nanoseconds SimulatedUac1Device::intervalLocked() const noexcept
{
    return inRate > 48000 ? std::chrono::microseconds (500) : std::chrono::microseconds (1000);
}

std::chrono::nanoseconds SimulatedUac1Device::serviceInterval() const
{
    std::lock_guard lock (stateMutex);
    return intervalLocked();
}

int SimulatedUac1Device::frameCountForInterval() noexcept
{
    // Frames due by the end of this interval minus those due by its start, so that the
    // fractional 44.1 frames per millisecond come out as a 44/45 pattern.
    const int64_t microseconds = intervalLocked().count() / 1000;
    const int64_t k = intervalIndex++;
    return int ((k + 1) * inRate * microseconds / 1'000'000 - k * inRate * microseconds / 1'000'000);
}

void SimulatedUac1Device::advance (std::chrono::nanoseconds duration)
{
    std::lock_guard serial (intervalMutex);
    pendingTime += duration;
    for (;;)
    {
        const auto interval = serviceInterval();
        if (pendingTime < interval)
            break;
        pendingTime -= interval;
        runInterval();
    }
}

void SimulatedUac1Device::runInterval()
{
    std::array<Completion, 2> done{};
    size_t doneCount = 0;
    {
        std::lock_guard lock (stateMutex);
        if (removed)
            return;

        // Capture: the microphone runs on whether or not anyone listens.
        const int frames = alternates[captureInterface] == 1 ? frameCountForInterval() : 0;
        const size_t samples = std::min<size_t> (size_t (frames) * 2, scratch.size());
        microphone.read ({scratch.data(), samples});

        if (alternates[captureInterface] == 1)
        {
            if (auto* r = inQueue.front())
            {
                if (failInCount > 0)
                {
                    --failInCount;
                    r->transferLength = 0;
                    inQueue.pop();
                    done[doneCount++] = {r, failInStatus};
                }
                else
                {
                    auto packets = r->packets();
                    auto& packet = packets[size_t (inQueue.packetIndex)];
                    const size_t bufferEnd = std::min<size_t> (r->transferLength, r->buffer().size());
                    const size_t next = size_t (inQueue.packetIndex) + 1 < packets.size()
                                            ? packets[size_t (inQueue.packetIndex) + 1].offset
                                            : bufferEnd;
                    const size_t room = (packet.offset < next && next <= bufferEnd) ? next - packet.offset : 0;
                    const size_t bytes = std::min ({samples * 2, room, size_t (maxPacketBytes)});

                    std::memcpy (r->buffer().data() + packet.offset, scratch.data(), bytes);
                    packet.actualLength = hostileLength != 0 ? hostileLength : uint32_t (bytes);
                    packet.status = 0;
                    hostileLength = 0;
                    ++stats.inPackets;

                    if (++inQueue.packetIndex == int (packets.size()))
                    {
                        uint32_t total = 0;
                        for (const auto& p : packets)
                            total += p.actualLength;
                        r->transferLength = total;
                        inQueue.pop();
                        ++stats.inTransfersCompleted;
                        done[doneCount++] = {r, ctl::StatusSuccess};
                    }
                }
            }
            else
            {
                ++stats.inIntervalsMissed;
            }
        }

        // Playback: the next packet of the oldest OUT transfer goes to the headphones.
        if (alternates[playbackInterface] == 1)
        {
            if (auto* r = outQueue.front())
            {
                auto packets = r->packets();
                auto& packet = packets[size_t (outQueue.packetIndex)];
                const size_t available = packet.offset < r->buffer().size() ? r->buffer().size() - packet.offset : 0;
                const size_t bytes = std::min<size_t> ({packet.length, available, playScratch.size() * 2});
                std::memcpy (playScratch.data(), r->buffer().data() + packet.offset, bytes);
                headphones.write ({playScratch.data(), bytes / 2});
                packet.actualLength = uint32_t (bytes);
                packet.status = 0;

                history[(historyCount++) % historyCapacity] = packet.length;
                ++stats.outPackets;
                stats.outBytes += bytes;

                if (++outQueue.packetIndex == int (packets.size()))
                {
                    outQueue.pop();
                    ++stats.outTransfersCompleted;
                    done[doneCount++] = {r, ctl::StatusSuccess};
                }
            }
            else
            {
                ++stats.outUnderruns;
            }
        }
    }

    for (size_t i = 0; i < doneCount; ++i)
        done[i].request->complete (done[i].status);
}

std::chrono::nanoseconds SimulatedUac1Device::timeToNextCompletion()
{
    std::lock_guard serial (intervalMutex);
    std::lock_guard lock (stateMutex);

    // Between completions nobody sees the device's packets: the intervals up to the next one
    // can run together when it falls due.
    auto packetsLeft = [] (const Queue& queue)
    {
        const auto* r = queue.front();
        return r == nullptr ? maxIntervalsPerWake : int (r->packetCount()) - queue.packetIndex;
    };

    int intervals = maxIntervalsPerWake;
    if (alternates[captureInterface] == 1)
        intervals = std::min (intervals, failInCount > 0 ? 1 : packetsLeft (inQueue));
    if (alternates[playbackInterface] == 1)
        intervals = std::min (intervals, packetsLeft (outQueue));

    return std::max (intervalLocked() * std::max (intervals, 1) - pendingTime, std::chrono::nanoseconds (0));
}

void SimulatedUac1Device::startRealTime()
{
    {
        std::lock_guard lock (realTimeMutex);
        if (realTimeRunning)
            return;
        realTimeRunning = true;
    }

    realTimeThread = std::thread (
        [this]
        {
            // The device clock completes transfers, which run the period mixer as USB completions
            // would: above every passive-level thread.
            setCurrentThreadPriority (usbCompletionPriority);

            using clock = std::chrono::steady_clock;
            auto last = clock::now();
            for (;;)
            {
                const auto due = last + timeToNextCompletion();
                {
                    std::unique_lock lock (realTimeMutex);
                    if (realTimeWake.wait_until (lock, due, [this] { return !realTimeRunning; }))
                        return;
                }
                const auto now = clock::now();
                // After a long stall (debugger, overloaded machine) catch up at most 100 ms.
                advance (std::min<std::chrono::nanoseconds> (now - last, std::chrono::milliseconds (100)));
                last = now;
            }
        });
}

void SimulatedUac1Device::stopRealTime()
{
    {
        std::lock_guard lock (realTimeMutex);
        realTimeRunning = false;
    }
    realTimeWake.notify_all();
    if (realTimeThread.joinable())
        realTimeThread.join();
}

//==============================================================================
void SimulatedUac1Device::failNextInTransfers (int count, int32_t status)
{
    std::lock_guard lock (stateMutex);
    failInCount = count;
    failInStatus = status;
}

void SimulatedUac1Device::reportNextInPacketLength (uint32_t length)
{
    std::lock_guard lock (stateMutex);
    hostileLength = length;
}

void SimulatedUac1Device::setEndpointStalled (uint8_t endpoint, bool stalled)
{
    std::lock_guard lock (stateMutex);
    (endpoint == captureEndpoint ? inStalled : outStalled) = stalled;
}

void SimulatedUac1Device::failControlTransfers (int32_t status)
{
    std::lock_guard lock (stateMutex);
    controlFailure = status;
}

void SimulatedUac1Device::surpriseRemove()
{
    std::array<Completion, 2 * queueCapacity> pending{};
    size_t count = 0;
    {
        std::lock_guard lock (stateMutex);
        removed = true;
        for (auto* q : {&inQueue, &outQueue})
            while (auto* r = q->pop())
                pending[count++] = {r, ctl::StatusDeviceNotConnected};
    }
    for (size_t i = 0; i < count; ++i)
        pending[i].request->complete (pending[i].status);
}

void SimulatedUac1Device::raiseDeviceEvent()
{
    std::lock_guard lock (stateMutex);
    deviceEvent = true;
}

SimulatedUac1Device::Counters SimulatedUac1Device::counters() const
{
    std::lock_guard lock (stateMutex);
    return stats;
}

std::vector<uint32_t> SimulatedUac1Device::recentOutPacketLengths() const
{
    std::lock_guard lock (stateMutex);
    const size_t n = std::min (historyCount, historyCapacity);
    std::vector<uint32_t> lengths;
    lengths.reserve (n);
    for (size_t i = historyCount - n; i < historyCount; ++i)
        lengths.push_back (history[i % historyCapacity]);
    return lengths;
}

int32_t SimulatedUac1Device::endpointRate (uint8_t endpoint) const
{
    std::lock_guard lock (stateMutex);
    return endpoint == captureEndpoint ? inRate : outRate;
}

uint8_t SimulatedUac1Device::alternateSetting (uint8_t interfaceNumber) const
{
    std::lock_guard lock (stateMutex);
    return interfaceNumber < alternates.size() ? alternates[interfaceNumber] : 0;
}

int SimulatedUac1Device::queuedTransfers (uint8_t endpoint) const
{
    std::lock_guard lock (stateMutex);
    if (endpoint == captureEndpoint)
        return int (inQueue.count);
    if (endpoint == playbackEndpoint)
        return int (outQueue.count);
    return 0;
}

bool SimulatedUac1Device::processingEnabled() const
{
    std::lock_guard lock (stateMutex);
    return processingOn;
}

bool SimulatedUac1Device::isRemoved() const
{
    std::lock_guard lock (stateMutex);
    return removed;
}

} // namespace tz
