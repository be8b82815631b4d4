/*
 * Answers settings requests in two stages: handle works out how many bytes the kind and sub-code
 * need and checks them once, then set or get does the work without checking again. Switches and
 * volumes are stored straight into the live settings and followed by noteChange. Rate and buffer
 * changes run under changeLock: compare with the current format, validate, commit to the device
 * context, then persist to the store. A commit that alters the stream's rate or ASIO buffer also
 * closes the stream.
 */
#include "driver/control/SettingsRequests.h"

#include "driver/control/RequestLengths.h"
#include "driver/control/UsbControlRequests.h"
#include "driver/core/settings/PersistedSettings.h"

#include <algorithm>
#include <cstring>

namespace tz
{

namespace se = ctl::settings;

namespace
{
// Each size is the end of the last dword a request reads or a reply writes, hence the offset plus
// 4; the mixer and identity replies are plain runs of dwords, so their size is the count times 4.
constexpr size_t headerBytes = se::subCodeOffset + 4;
constexpr size_t valueBytes = se::valueOffset + 4;
constexpr size_t volumeBytes = se::secondValueOffset + 4;
constexpr size_t vendorRequestBytes = se::vendorIndexOffset + 4;
constexpr size_t deviceInfoBytes = se::infoVariant + 4;
constexpr size_t mixerStateBytes = se::mixerFieldCount * 4;
constexpr size_t identityBytes = se::identityValues * 4;

/** The switch each set sub-code stores into. */
std::atomic<int32_t>* switchFor (LiveSettings& live, int32_t subCode) noexcept
{
    switch (subCode)
    {
    case ctl::SetSwitchMonitor:
        return &live.switchMonitor;
    case ctl::SetSwitchDodge:
        return &live.switchDodge;
    case ctl::SetSwitchProcessMusic:
        return &live.switchProcessMusic;
    case ctl::SetSwitchCloseMic:
        return &live.switchCloseMic;
    case ctl::SetSwitchCloseMusic:
        return &live.switchCloseMusic;
    case ctl::SetSwitchCloseLive:
        return &live.switchCloseLive;
    case ctl::SetSwitchCloseInrec:
        return &live.switchCloseInrec;
    case ctl::SetSwitchMic6DB:
        return &live.switchMic6DB;
    case ctl::SetSwitchLrReverse:
        return &live.switchLrReverse;
    default:
        // Null marks a sub-code that is no switch; handle and set both test for it, so a new
        // switch needs only a case above to be length-checked and stored.
        return nullptr;
    }
}
} // namespace

SettingsRequests::SettingsRequests (DeviceContext& d, RegistryStore& s, DeviceOperations& o, AsioStreamRequests& a)
    : device (d), store (s), operations (o), stream (a)
{
}

int32_t SettingsRequests::handle (IoRequest& request)
{
    if (const auto status = checkLengths (request, headerBytes, 0); status != ctl::StatusSuccess)
        return status;

    const int32_t kind = requestField (request, se::kindOffset);
    const int32_t subCode = requestField (request, se::subCodeOffset);

    // What each request reads and writes; a request too short for its fields fails unheard.
    size_t input = headerBytes, output = 0;
    if (kind == ctl::SettingsSet)
    {
        if (subCode == ctl::SetVolume)
            input = volumeBytes;
        else if (subCode == ctl::SetVendorRequest)
            input = vendorRequestBytes, output = se::vendorReplyBytes;
        else if (subCode == ctl::SetSampleRate || subCode == ctl::SetAsioBuffer || subCode == ctl::SetUsbBuffer ||
                 subCode == ctl::SetReservedFlag || switchFor (device.live, subCode) != nullptr)
            input = valueBytes;
    }
    else if (kind == ctl::SettingsGet)
    {
        if (subCode == ctl::GetDeviceInfo)
            output = deviceInfoBytes;
        else if (subCode == ctl::GetMixerState)
            output = mixerStateBytes;
        else if (subCode == ctl::GetDriverIdentity)
            output = identityBytes;
    }
    // A sub-code without an entry above keeps the header minimum; a new one that reads or writes
    // more must be added there, because set and get rely on this check.
    if (const auto status = checkLengths (request, input, output); status != ctl::StatusSuccess)
        return status;

    if (kind == ctl::SettingsSet)
        set (subCode, request);
    else if (kind == ctl::SettingsGet)
        get (subCode, request);
    // A refused rate or an unknown sub-code ends here too, so a client learns the rate in force
    // from GetDeviceInfo.
    return ctl::StatusSuccess;
}

void SettingsRequests::set (int32_t subCode, IoRequest& request)
{
    // Reads as 0 when the request carries only the header, which is enough for sub-codes that
    // ignore the value, such as SetStopStreaming.
    const int32_t value = requestField (request, se::valueOffset);

    if (auto* target = switchFor (device.live, subCode))
    {
        *target = value; // the whole value: 2 is stored and reported as 2
        device.live.noteChange();
        return;
    }

    switch (subCode)
    {
    case ctl::SetSampleRate:
        setSampleRate (value);
        break;
    case ctl::SetAsioBuffer:
        setAsioBuffer (value);
        break;
    case ctl::SetUsbBuffer:
        setUsbBuffer (value);
        break;
    case ctl::SetStopStreaming:
        operations.stopStreaming();
        break;
    case ctl::SetResetAsioStream:
        stream.close();
        break;
    case ctl::SetReservedFlag:
        device.reservedFlag = value != 0 ? 1 : 0;
        break;
    case ctl::SetVolume:
        setVolume (value, requestField (request, se::secondValueOffset));
        break;
    case ctl::SetVendorRequest:
        vendorRequest (request);
        break;
    default:
        break;
    }
}

void SettingsRequests::setSampleRate (int32_t rate)
{
    // Held through the device call as well, so a buffer change waits until the new rate is
    // committed and cannot write back a format copied before it.
    std::lock_guard lock (changeLock);
    auto format = device.streamFormat();
    // An unchanged rate returns early, so it neither restarts the engines nor writes to the store.
    if (rate == format.rate || !StreamFormat::isValidRate (rate))
        return;

    // The device is asked first: a rate it refuses is neither committed nor persisted.
    if (!device.usb.noAudioInterfaces && !operations.changeSampleRate (rate))
        return;

    format.rate = rate;
    commit (format);
    saveRate (store, rate);
}

void SettingsRequests::setAsioBuffer (int32_t frames)
{
    std::lock_guard lock (changeLock);
    auto format = device.streamFormat();
    if (frames == format.asioBuffer || !StreamFormat::isValidAsioBuffer (frames))
        return;

    format.asioBuffer = frames;
    commit (format);
    saveAsioBuffer (store, frames);
}

void SettingsRequests::setUsbBuffer (int32_t packets)
{
    std::lock_guard lock (changeLock);
    auto format = device.streamFormat();
    if (packets == format.usbBuffer || !StreamFormat::isValidUsbBuffer (packets))
        return;

    // A change of the USB buffer alone leaves the stream open: commit closes it only when
    // applyStreamFormat reports another rate or ASIO buffer.
    format.usbBuffer = packets;
    commit (format);
    saveUsbBuffer (store, packets);
}

// Callers hold changeLock, which is not recursive, so this must not lock it again.
void SettingsRequests::commit (const StreamFormat& format)
{
    // A stream opened with another rate or buffer size is closed, so its client reopens it.
    if (device.applyStreamFormat (format))
        stream.close();
}

void SettingsRequests::setVolume (int32_t which, int32_t level)
{
    // The unsigned cast rejects both ends in one comparison: -1 becomes 4294967295, while 0 to 150
    // pass.
    if (uint32_t (level) > 150)
        return;

    auto& live = device.live;
    switch (which)
    {
    case ctl::VolumePlay12:
        live.play12vol = level;
        break;
    case ctl::VolumePlay34:
        live.play34vol = level;
        break;
    case ctl::VolumePlayMain:
        live.playmainvol = level;
        break;
    case ctl::VolumeRecMain:
        live.recmainvol = level;
        break;
    case ctl::VolumeRec12:
        live.rec12vol = level;
        break;
    // An unknown volume leaves without noteChange, as nothing was stored.
    default:
        return;
    }
    live.noteChange();
}

void SettingsRequests::vendorRequest (IoRequest& request)
{
    // The reply stays zero where nothing arrived, and all zero when the request failed or
    // names no vendor or class request.
    auto* usbDevice = device.usb.device;
    if (usbDevice == nullptr)
        return;

    // Received data goes through a local buffer, so a failed transfer cannot leave part of its
    // data in the reply.
    std::array<uint8_t, se::vendorTransferBytes> received{};
    uint32_t transferred = 0;
    const auto status =
        sendVendorOrClassRequest (*usbDevice, uint8_t (requestField (request, se::vendorUrbFunctionOffset)),
                                  uint8_t (requestField (request, se::vendorRequestOffset)),
                                  uint16_t (requestField (request, se::vendorValueOffset)),
                                  uint16_t (requestField (request, se::vendorIndexOffset)), true, received,
                                  control_request::vendorTimeout, transferred);

    // The copy is bounded by what arrived, what the reply holds and what the buffer holds; handle
    // has already checked that the reply has vendorReplyBytes.
    if (ctl::isSuccess (status))
        std::memcpy (request.output().data(), received.data(),
                     std::min<size_t> ({transferred, se::vendorReplyBytes, received.size()}));
}

void SettingsRequests::get (int32_t subCode, IoRequest& request)
{
    auto reply = request.output();

    if (subCode == ctl::GetDeviceInfo)
    {
        const auto& asio = device.asioStream;
        ctl::writeI32 (reply, se::infoVendorId, device.usb.vendorId);
        ctl::writeI32 (reply, se::infoProductId, device.usb.productId);
        ctl::writeI32 (reply, se::infoReserved, device.usb.reserved);
        ctl::writeI32 (reply, se::infoSampleRate, device.currentRate.load());
        ctl::writeI32 (reply, se::infoUsbBuffer, device.live.usbBuffer.load());
        ctl::writeI32 (reply, se::infoAsioBuffer, device.asioBuffer.load());
        ctl::writeI32 (reply, se::infoStopped, device.stoppedFlag.load());
        // The two flags add up: 0 when neither is set, 1 for open but not running, 2 for both.
        ctl::writeI32 (reply, se::infoStreamState, (asio.isOpen() ? 1 : 0) + (asio.isRunning() ? 1 : 0));
        ctl::writeI32 (reply, se::infoVariant, device.usb.variant);
    }
    else if (subCode == ctl::GetMixerState)
    {
        const auto& l = device.live;
        // The order is the reply's layout: field i lands at byte i * 4, so play12vol, at index 2,
        // is written at byte 8. Reordering would change what clients read.
        const int32_t fields[se::mixerFieldCount]{
            l.switchMonitor,   l.switchDodge,      l.play12vol,          l.play34vol,      l.playmainvol,
            l.recmainvol,      l.rec12vol,         l.switchProcessMusic, l.switchCloseMic, l.switchCloseMusic,
            l.switchCloseLive, l.switchCloseInrec, l.switchMic6DB,       l.switchLrReverse};
        for (size_t i = 0; i < se::mixerFieldCount; ++i)
            ctl::writeI32 (reply, i * 4, fields[i]);
    }
    else if (subCode == ctl::GetDriverIdentity)
    {
        // The rate 44100, element 4, lands at byte 16.
        for (size_t i = 0; i < identity.size(); ++i)
            ctl::writeI32 (reply, i * 4, identity[i]);
    }
}

} // namespace tz
