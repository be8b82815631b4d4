// The period handler in its worst case: the ASIO stream running with monitor, music
// processing, +6 dB and the left/right swap on (every routed path active, none muted),
// volumes away from unity, both pins attached and fed, the program-to-device ring holding a
// batch of periods (near its capacity at N = 8) and every period finding a free packet set.
// Each configuration times batches of periods and, in the same run, batches of a plain
// memcpy of the bytes a period reads and writes: device input c, playback pulled c, ASIO
// output taken 3c, ASIO input appended 3c, recording pushed c, headphone output c, i.e.
// 10 x c bytes for c input bytes. The last line is the worst ratio of the configurations.
#include "driver/core/DeviceContext.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// Periods timed together: the rings hold enough for this many periods without refilling.
constexpr int batch = 16;

/** Takes the headphone output as the OUT stream would, so that every period finds a free
    packet set. */
class ReleasingOutStream : public tz::OutStream
{
public:
    explicit ReleasingOutStream (tz::OutputPacketSets& s) : sets (s) {}
    void noteInPacketLengths (std::span<const uint32_t>) noexcept override {}
    void kick() noexcept override
    {
        while (auto* set = sets.takeReady())
            sets.release (*set);
    }

private:
    tz::OutputPacketSets& sets;
};

struct Result
{
    double mixerNs = 0, memcpyNs = 0;
    size_t bytes = 0;
};

/** The median over `rounds` of the time per period of a batch. */
template <typename Prepare, typename Body> double medianNs (int rounds, Prepare&& prepare, Body&& body)
{
    std::vector<double> samples;
    samples.reserve (size_t (rounds));
    for (int r = 0; r < rounds; ++r)
    {
        prepare();
        const auto t0 = Clock::now();
        for (int i = 0; i < batch; ++i)
            body();
        const auto t1 = Clock::now();
        samples.push_back (std::chrono::duration<double, std::nano> (t1 - t0).count() / batch);
    }
    std::nth_element (samples.begin(), samples.begin() + long (samples.size() / 2), samples.end());
    return samples[samples.size() / 2];
}

Result run (int32_t rate, int32_t usbBuffer)
{
    using namespace tz;

    // Packets as the device sends them: 48 frames each at 48 kHz (1 ms) and at 96 kHz (0.5 ms).
    const size_t packetBytes = 192;
    const size_t c = packetBytes * size_t (usbBuffer);
    const size_t frames = c / 4, p = frames * 12;

    DeviceContext device;
    ReleasingOutStream out (device.packetSets);
    device.mixer.setOutStream (&out);
    for (auto* s : {&device.live.switchMonitor, &device.live.switchProcessMusic, &device.live.switchMic6DB,
                    &device.live.switchLrReverse})
        *s = 1;
    // Volumes away from unity, so that every sample is scaled.
    device.live.play12vol = 90;
    device.live.rec12vol = 120;
    device.live.playmainvol = 80;
    device.live.recmainvol = 110;
    device.applyStreamFormat ({rate, StreamFormat::whenAdded().asioBuffer, usbBuffer});
    device.asioStream.claimToken (1);
    device.asioStream.markOpen (nullptr);
    device.asioStream.start();

    // Pin frames long enough for a whole batch.
    const auto frameBytes = uint32_t (c * batch);
    AudioPin render (AudioPin::renderPinId, device.pins, 2, frameBytes);
    AudioPin capture (AudioPin::capturePinId, device.pins, 2, frameBytes);
    for (auto* pin : {&render, &capture})
    {
        pin->setDeviceState (KsState::acquire);
        pin->setDeviceState (KsState::run);
    }

    std::vector<uint8_t> input (c);
    for (size_t i = 0; i < c; i += 2)
    {
        const auto v = int16_t ((i * 977) % 60000 - 30000);
        std::memcpy (input.data() + i, &v, 2);
    }
    const std::vector<uint32_t> lengths (static_cast<size_t> (usbBuffer), static_cast<uint32_t> (packetBytes));
    std::vector<uint8_t> frameData (p, 0x21), drain (AsioStreamContext::ringBytes);

    // Before each batch: fresh pin frames, the program-to-device ring holding a batch of
    // periods (near its capacity at N = 8), the device-to-program ring emptied.
    auto prepare = [&]
    {
        for (auto* pin : {&render, &capture})
        {
            pin->frames().flush();
            while (auto* f = pin->frames().takeEmpty())
            {
                std::memset (f->data.data(), 0x33, f->data.size());
                pin->frames().submit (*f, frameBytes);
            }
        }
        device.asioStream.toDevice.clear();
        for (int i = 0; i < batch; ++i)
            device.asioStream.toDevice.push (frameData);
        device.asioStream.fromDevice.clear();
    };

    Result result;
    result.bytes = 10 * c;
    result.mixerNs = medianNs (2001, prepare, [&] { device.mixer.onPeriod (input, lengths); });

    std::vector<uint8_t> from (result.bytes, 0x11), to (result.bytes);
    result.memcpyNs = medianNs (
        2001, [] {},
        [&]
        {
            std::memcpy (to.data(), from.data(), from.size());
            // keep every copy observable
            from[to[from.size() / 2] % from.size()] ^= 1;
        });
    return result;
}
} // namespace

// With arguments "<rate> <N>" only that configuration runs (for profiling).
int main (int argc, char** argv)
{
    const int32_t onlyRate = argc > 2 ? std::atoi (argv[1]) : 0;
    const int32_t onlyN = argc > 2 ? std::atoi (argv[2]) : 0;
    std::printf ("period handler, worst case; memcpy of the bytes a period reads and writes (10 x c)\n");
    std::printf ("%-8s %-3s %-8s %-12s %-12s %s\n", "rate", "N", "bytes", "mixer ns", "memcpy ns", "ratio");

    double worst = 0;
    for (int32_t rate : {48000, 96000})
        for (int32_t n : {1, 8})
        {
            if (onlyRate != 0 && (rate != onlyRate || n != onlyN))
                continue;
            const auto r = run (rate, n);
            const double ratio = r.mixerNs / std::max (r.memcpyNs, 1.0);
            worst = std::max (worst, ratio);
            std::printf ("%-8d %-3d %-8zu %-12.1f %-12.1f %.2f\n", rate, n, r.bytes, r.mixerNs, r.memcpyNs, ratio);
        }

    std::printf ("mixer/memcpy ratio: %.2f\n", worst);
    return 0;
}
