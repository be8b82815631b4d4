// The simulated device's lifetime, its transfer queues and the pipe operations of the USB
// seam, and what a test can read back. Control requests: SimulatedUac1DeviceRequests.cpp;
// the device clock: SimulatedUac1DeviceClock.cpp; injected faults: SimulatedUac1DeviceFaults.cpp.
#include "driver/usb/sim/SimulatedUac1Device.h"

#include "protocol/ControlPacket.h"
#include <algorithm>

namespace tz
{
// The new entry goes behind the newest one, wrapping round: with head 14 and count 3 it lands in
// slot (14 + 3) % 16 = 1. A full queue is left unchanged and the caller keeps the request.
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
    // The index belongs to the head transfer, so the next one must start at its first packet.
    packetIndex = 0;
    return r;
}

// Searches from oldest to newest and closes the gap, so the remaining transfers keep their order.
// Removing the second of four moves the third and fourth one place forward. Returns false when the
// request is not queued.
bool SimulatedUac1Device::Queue::remove (UsbRequest* r) noexcept
{
    for (size_t i = 0; i < count; ++i)
    {
        if (items[(head + i) % queueCapacity] != r)
            continue;

        // Only losing the head restarts the packet index; removing a later transfer must not make
        // the head repeat packets.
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
    // The clock thread works on this object's queues and mutexes, so it has to end before the
    // members are destroyed.
    stopRealTime();
}

//==============================================================================
int32_t SimulatedUac1Device::resetPipe (uint8_t endpoint)
{
    // Only the stall flag is cleared; transfers still queued on the endpoint stay where they are.
    std::lock_guard lock (stateMutex);
    if (removed)
        return ctl::StatusDeviceNotConnected;
    if (queueFor (endpoint) == nullptr)
        return ctl::StatusUnsuccessful;
    (endpoint == captureEndpoint ? inStalled : outStalled) = false;
    return ctl::StatusSuccess;
}

// The result points into state guarded by stateMutex, so callers hold that lock while they use it.
// Null means the endpoint does not exist, as for both streaming endpoints when the device has
// fewer than 3 interfaces.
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
    // The outcome is decided under the lock but reported after it is released, because a
    // completion may call back into the device and stateMutex is not recursive. A refused request
    // is still completed, so the submitter learns of the failure through the same path as any
    // other result.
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
    // Whoever takes the request out of the queue completes it. If it is no longer there, nothing
    // is completed here, which keeps a cancel from completing it a second time.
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
SimulatedUac1Device::Counters SimulatedUac1Device::counters() const
{
    std::lock_guard lock (stateMutex);
    // The copy is made under the lock, so the counters belong to one moment.
    return stats;
}

std::vector<uint32_t> SimulatedUac1Device::recentOutPacketLengths() const
{
    std::lock_guard lock (stateMutex);
    // historyCount keeps growing while the slots are reused. At 5000 packets n is 4096 and the
    // loop runs from 904 to 4999, starting at the oldest length still held.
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
    // Any address other than the capture endpoint gets the playback rate.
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
    // A transfer whose packets are partly done still counts, as it stays at the head until it is
    // taken out.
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

uint64_t SimulatedUac1Device::vendorRequestCount (uint8_t request) const
{
    std::lock_guard lock (stateMutex);
    // A uint8_t cannot exceed the table's 256 entries, so no range check is needed.
    return vendorRequests[request];
}

} // namespace tz
