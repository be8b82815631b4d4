// One device's driver state: the live settings and the settings block, the streaming
// storage (routing matrix, ASIO stream, pin slots, packet sets, mixer) allocated when the
// device is added, and the USB context with the two engines created at start. Device
// start-up, the control dispatch and the host build on this class.
#pragma once

#include "driver/core/mixing/AsioStreamContext.h"
#include "driver/core/mixing/PeriodMixer.h"
#include "driver/core/mixing/RoutingMatrix.h"
#include "driver/core/pins/RegisteredPins.h"
#include "driver/core/settings/LiveSettings.h"
#include "driver/core/settings/PersistedSettings.h"
#include "driver/core/settings/StreamFormat.h"
#include "driver/core/streaming/InEngine.h"
#include "driver/core/streaming/OutEngine.h"
#include "driver/core/streaming/OutputPacketSets.h"
#include "driver/kernel/Clock.h"
#include "driver/usb/UsbDevice.h"

#include <atomic>
#include <memory>

namespace tz
{

struct UsbContext
{
    UsbDevice* device = nullptr; // the lower device for requests (borrowed)
    uint8_t capturePipe = 0x81;  // isochronous IN endpoint
    uint8_t playbackPipe = 0x01; // isochronous OUT endpoint
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t reserved = 0;
    bool noAudioInterfaces = false;
    int32_t variant = 0;                 // 0, or 2 for the second model
    std::atomic<int32_t> volumeLevel{0}; // the volume node's stored level; does not change the audio
    std::unique_ptr<InEngine> inEngine;
    std::unique_ptr<OutEngine> outEngine;
};

class DeviceContext
{
public:
    /** Allocates everything of the data path, with the values a device has when added. */
    DeviceContext();

    /** Stops the engines before anything they use goes away. */
    ~DeviceContext();

    DeviceContext (const DeviceContext&) = delete;
    DeviceContext& operator= (const DeviceContext&) = delete;

    /** Creates the OUT engine and the IN engine on the USB context's pipes (replacing earlier
        ones, which are stopped first). */
    void createEngines (UsbDevice& device, Clock& clock);

    /** OUT first, then IN, so the first period finds the OUT stream running. */
    void startEngines();

    /** IN first (no new periods), then OUT; then the headphone output still queued is
        discarded. */
    void stopEngines();

    /** The rate and the two buffers as the device runs them. */
    StreamFormat streamFormat() const noexcept;

    /** Hands `format` to every part that keeps a copy: the current rate and ASIO buffer, the
        IN engine's USB buffer, the settings block, and the stream's reported format and
        latency limit. True when the stream's rate or buffer size changed, so that an open
        stream must be closed for its client to reopen it. Nothing here touches the device
        or the store. */
    bool applyStreamFormat (const StreamFormat& format) noexcept;

    LiveSettings live;
    SettingsBlock settingsBlock;
    std::atomic<int32_t> currentRate{StreamFormat::whenAdded().rate};
    std::atomic<int32_t> asioBuffer{StreamFormat::whenAdded().asioBuffer};
    std::atomic<int32_t> reservedFlag{0};
    std::atomic<int32_t> stoppedFlag{0};

    RoutingMatrix routingMatrix;
    AsioStreamContext asioStream;
    RegisteredPins pins;
    OutputPacketSets packetSets;
    PeriodMixer mixer;

    UsbContext usb;
};

} // namespace tz
