// The simulated device's clock: service intervals that fill IN packets from the microphone
// and play OUT packets to the headphones, driven by advance() or by the real-time thread.
#include "driver/usb/sim/SimulatedUac1Device.h"

#include "driver/kernel/SystemThread.h"
#include "protocol/ControlPacket.h"

#include <algorithm>
#include <cstring>

namespace tz
{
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
            double carried = 0;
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
                const auto elapsed = std::min<std::chrono::nanoseconds> (now - last, std::chrono::milliseconds (100));
                // A crystal off by some ppm: the device lives that much more (or less) time; the
                // nanoseconds lost to rounding are carried to the next wake.
                const double deviceTime = double (elapsed.count()) * (1.0 + config.clockPpm * 1e-6) + carried;
                const auto whole = std::chrono::nanoseconds (int64_t (deviceTime));
                carried = deviceTime - double (whole.count());
                advance (whole);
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

} // namespace tz
