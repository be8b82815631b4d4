// The program's ASIO output through the real rings and period mixer, in the loop the host
// runs: a USB period is mixed, the program reads what the period queued for it, runs every
// whole ASIO buffer it now holds and sends their output in one StreamWrite. Once the stream
// has settled, every frame of every period must carry the program's output, and no write
// may be dropped, for every rate, ASIO buffer and USB buffer the settings accept.
#include "driver/core/DeviceContext.h"
#include "driver/core/settings/StreamFormat.h"
#include "protocol/ControlPacket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <vector>

namespace tz
{
namespace
{
constexpr int16_t marker = 1000; // the program's output on every channel

/** The IN packet lengths the device sends: 48 frames per 1 ms interval at 48 kHz, per
    0.5 ms interval at 96 kHz, and 44 or 45 frames per interval at 44.1 kHz. */
class PacketClock
{
public:
    explicit PacketClock (int32_t rate) : rate (rate), microseconds (rate > 48000 ? 500 : 1000) {}

    uint32_t nextPacketBytes() noexcept
    {
        const int64_t k = interval++;
        const auto frames = (k + 1) * rate * microseconds / 1'000'000 - k * rate * microseconds / 1'000'000;
        return uint32_t (frames * 4);
    }

    int64_t intervalsPerSecond() const noexcept { return 1'000'000 / microseconds; }

private:
    int64_t rate, microseconds, interval = 0;
};

struct PathResult
{
    int64_t periodsShort = 0;         // settled periods with at least one frame of silence
    int64_t framesSilentSettling = 0; // after the first write, before the stream settled
    int64_t writesDropped = 0;        // settled writes the latency limit refused
    size_t largestFill = 0;           // bytes queued for the device, at most
};

/** Forty seconds to settle, then ten that must carry the output throughout. The stream
    settles once the ring has taken in the largest shortfall that the program's buffers and the
    device's packets bring about together; their joint pattern repeats at the latest every
    35.8 s (512-frame buffers against periods of seven 44- or 45-frame packets at 44.1 kHz). */
PathResult runOutputPath (int32_t rate, int32_t asioBuffer, int32_t usbBuffer)
{
    DeviceContext device;
    device.live.switchMonitor = 1; // the headphones carry ASIO outputs 1-2
    device.live.recmainvol = 0;    // and nothing of the microphone
    auto& asio = device.asioStream;
    device.applyStreamFormat ({rate, asioBuffer, usbBuffer});
    EXPECT_TRUE (asio.claimToken (7));
    asio.markOpen (nullptr);
    asio.start();

    PacketClock clock (rate);
    const int64_t settle = 40 * clock.intervalsPerSecond() / usbBuffer;
    const int64_t periods = settle + 10 * clock.intervalsPerSecond() / usbBuffer;

    const size_t bufferBytes = size_t (asioBuffer) * ctl::frameBytes;
    std::vector<uint8_t> in (size_t (usbBuffer) * 192, 0), read (size_t (ctl::stream::maxReadBytes));
    std::vector<uint32_t> lengths (static_cast<size_t> (usbBuffer));
    std::vector<int16_t> outputFrame (size_t (ctl::frameChannels), marker);
    std::vector<uint8_t> write;
    size_t programInput = 0;
    bool wrote = false;

    PathResult result;
    for (int64_t period = 0; period < periods; ++period)
    {
        size_t c = 0;
        for (auto& length : lengths)
            c += (length = clock.nextPacketBytes());
        device.mixer.onPeriod ({in.data(), c}, lengths);

        auto* set = device.packetSets.takeReady();
        EXPECT_NE (set, nullptr);
        if (set == nullptr)
            break;
        std::vector<int16_t> headphones (set->byteCount / 2);
        std::memcpy (headphones.data(), set->data.get(), headphones.size() * 2);
        device.packetSets.release (*set);
        const bool carried = std::all_of (headphones.begin(), headphones.end(), [] (int16_t s) { return s == marker; });
        if (period >= settle && !carried)
            ++result.periodsShort;
        if (period < settle && wrote)
            result.framesSilentSettling += std::count (headphones.begin(), headphones.end(), 0) / 2;

        // The program: StreamRead, every whole buffer run, their output in one StreamWrite.
        for (size_t n; (n = std::min (asio.fromDevice.fill(), read.size())) > 0;)
        {
            EXPECT_TRUE (asio.fromDevice.pop ({read.data(), n}));
            programInput += n;
        }
        write.clear();
        for (; programInput >= bufferBytes; programInput -= bufferBytes)
            for (int f = 0; f < asioBuffer; ++f)
                write.insert (write.end(), reinterpret_cast<const uint8_t*> (outputFrame.data()),
                              reinterpret_cast<const uint8_t*> (outputFrame.data()) + ctl::frameBytes);
        if (!write.empty() && !asio.writeWithLatencyLimit (write) && period >= settle)
            ++result.writesDropped;
        wrote = wrote || !write.empty();
        if (period >= settle)
            result.largestFill = std::max (result.largestFill, asio.toDevice.fill());
    }
    return result;
}
} // namespace

TEST (AsioOutputPath, EveryStreamFormatCarriesTheProgramsOutputWithoutAGap)
{
    std::ostringstream table;
    bool allCarried = true;
    for (const int32_t rate : StreamFormat::rates)
        for (const int32_t asioBuffer : StreamFormat::asioBuffers)
        {
            table << rate << " Hz, ASIO " << asioBuffer << ":";
            for (int32_t usbBuffer = StreamFormat::minUsbBuffer; usbBuffer <= StreamFormat::maxUsbBuffer; ++usbBuffer)
            {
                const auto r = runOutputPath (rate, asioBuffer, usbBuffer);
                const bool carried = r.periodsShort == 0 && r.writesDropped == 0;
                allCarried = allCarried && carried;
                table << "  USB " << usbBuffer << (carried ? " carried" : " SILENT") << " (fill "
                      << r.largestFill / ctl::frameBytes << " frames, " << r.framesSilentSettling
                      << " silent settling)";
            }
            table << "\n";
        }
    EXPECT_TRUE (allCarried) << table.str();
}

} // namespace tz
