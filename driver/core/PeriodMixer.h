// The period handler: once per USB period it mixes the device input (microphone), the
// system playback (pulled from the render pin) and the program's ASIO output (from the
// program-to-device ring) into the recording bus (pushed to the capture pin), the ASIO-input
// bus (appended to the device-to-program ring) and the headphone bus (queued as a packet set
// for the OUT stream), under the routing matrix rebuilt from the switches at its start.
//
// Every sample that is scaled or summed saturates to -32767..32767. All storage is allocated
// at construction; a period allocates nothing and takes only spin locks.
#pragma once

#include "driver/core/AsioStreamContext.h"
#include "driver/core/LiveSettings.h"
#include "driver/core/OutputPacketSets.h"
#include "driver/core/PeriodHandler.h"
#include "driver/core/RegisteredPins.h"
#include "driver/core/RoutingMatrix.h"

#include <memory>

namespace tz
{

class PeriodMixer : public PeriodHandler
{
public:
    static constexpr size_t bufferBytes = 23040;                                     // each mixer buffer
    static constexpr size_t maxFrames = bufferBytes / AsioStreamContext::frameBytes; // 1920

    PeriodMixer (LiveSettings& settings, RoutingMatrix& matrix, AsioStreamContext& asio, RegisteredPins& pins,
                 OutputPacketSets& packetSets);

    /** The OUT stream the period hands its output to (may be null: output is queued only). */
    void setOutStream (OutStream* out) noexcept { outStream = out; }

    void onPeriod (std::span<const uint8_t> deviceInput, std::span<const uint32_t> packetLengths) noexcept override;

private:
    struct SourceView
    {
        const int16_t* samples;
        int stride;
    };

    void processMicrophone (std::span<const uint8_t> in) noexcept;
    bool pullPlayback (uint32_t amount, int32_t volume) noexcept;
    void pushRecording (uint32_t amount, int32_t volume) noexcept;
    int gatherSources (const CompiledRouting::Channel& channel, SourceView* views) const noexcept;
    void mixChannel (int bus, int channel, int16_t* out, int outStride, size_t frames) const noexcept;

    LiveSettings& settings;
    RoutingMatrix& matrix;
    AsioStreamContext& asio;
    RegisteredPins& pins;
    OutputPacketSets& packetSets;
    OutStream* outStream = nullptr;

    CompiledRouting routing;
    bool playbackValid = false, asioOutputValid = false;
    uint32_t playbackFill = 0; // bytes staged from the render pin this period

    // Mixer storage: stereo buffers hold maxFrames frames of 2 samples, six-channel ones of 6.
    std::unique_ptr<int16_t[]> deviceInput, playback, asioOutput, asioInput, recording, headphones;
};

} // namespace tz
