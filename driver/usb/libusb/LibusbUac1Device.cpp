/*
 * Runs one opened USB audio device: it takes the two streaming interfaces from the kernel, sends
 * control requests and streams through a fixed set of slots. submitIsochronous ties a request to a
 * free slot, lays out the packets and submits the slot's transfer; libusb then calls transferDone,
 * and finish copies captured data back, frees the slot and completes the request.
 * claimStreamingInterfaces must succeed before streaming, as unclaimed interfaces are refused.
 * slotLock guards the slots' request pointers, and inFlight tells the destructor when no
 * completion is running any more.
 */
#include "driver/usb/libusb/LibusbUac1Device.h"

#include "driver/usb/libusb/CrashRelease.h"
#include "driver/usb/libusb/LibusbStatus.h"
#include "protocol/ControlPacket.h"

#include <libusb.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

namespace tz
{

namespace
{
// How long the device waits at its end for transfers the driver left in flight.
constexpr std::chrono::milliseconds drainLimit{1000};
// These index lastError, claimed and detached, and the local arrays named both list playback first
// to match. The order must stay the same in all of them.
constexpr size_t playbackIndex = 0, captureIndex = 1;
constexpr uint32_t maxWirePacket = 1024;
// Error kinds, for one log line per run of the same error: the device gone, however it showed.
constexpr int goneKind = 1000;
} // namespace

std::string UsbLocation::text() const
{
    return std::to_string (bus) + "-" + std::to_string (address);
}

std::string UsbLocation::node() const
{
    char path[32];
    // usbfs pads both numbers to three digits: bus 1, address 7 is /dev/bus/usb/001/007.
    std::snprintf (path, sizeof (path), "/dev/bus/usb/%03u/%03u", bus, address);
    return path;
}

namespace
{
std::string nameOf (UsbLocation where, uint16_t vendorId, uint16_t productId)
{
    char text[48];
    std::snprintf (text, sizeof (text), "%04x:%04x at %s", vendorId, productId, where.text().c_str());
    return text;
}
} // namespace

// Takes over the handle, which the destructor closes. Nothing is claimed yet.
LibusbUac1Device::LibusbUac1Device (libusb_device_handle* h, Uac1Layout layout, UsbLocation at, uint16_t vendorId,
                                    uint16_t productId, UsbLog l, int fd)
    : handle (h), deviceFd (fd), streams (std::move (layout)), where (at),
      deviceName (nameOf (at, vendorId, productId)), log (std::move (l))
{
    for (auto& slot : slots)
    {
        slot.owner = this;
        // Transfer and buffer are allocated once and reused, so submitting allocates neither. The
        // transfer has room for UsbRequest::maxPackets packets and no more.
        slot.transfer = libusb_alloc_transfer (UsbRequest::maxPackets);
        slot.buffer = std::make_unique<uint8_t[]> (slotBufferBytes);
    }
}

LibusbUac1Device::~LibusbUac1Device()
{
    {
        // Cancelling only asks. The cancelled transfers still end in finish, so the bus's event
        // thread must be running, and this destructor must not be called on it.
        std::lock_guard lock (slotLock);
        for (auto& slot : slots)
            if (slot.request != nullptr)
                libusb_cancel_transfer (slot.transfer);
    }
    // Waits in steps of a millisecond until every completion has run, but no longer than
    // drainLimit.
    const auto until = std::chrono::steady_clock::now() + drainLimit;
    while (inFlight.load() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    const bool drained = inFlight.load() == 0;
    if (!drained)
        say ("%d transfers did not complete; the device is closed regardless", inFlight.load());

    // A device that has left has no interfaces to give back.
    if (!gone.load())
        releaseStreamingInterfaces();
    libusb_close (handle);

    // A transfer still in flight keeps its memory: libusb may yet complete it.
    for (auto& slot : slots)
        if (drained)
            libusb_free_transfer (slot.transfer);
        else
            (void)slot.buffer.release();
}

//==============================================================================
bool LibusbUac1Device::claimStreamingInterfaces (std::string& error)
{
    const std::array<const Uac1Stream*, 2> both{&streams.playback, &streams.capture};
    for (size_t i = 0; i < both.size(); ++i)
    {
        const int number = both[i]->interfaceNumber;

        // Only a clear 1 leads to a detach. With 0 or an error the claim is tried directly, and
        // its result decides.
        if (const int active = libusb_kernel_driver_active (handle, number); active == 1)
        {
            if (const int r = libusb_detach_kernel_driver (handle, number); r != 0)
            {
                error = "the kernel's driver cannot be detached from interface " + std::to_string (number) + " (" +
                        libusb_error_name (r) + ")";
                // Also undoes the other interface if that was taken in an earlier round.
                releaseStreamingInterfaces();
                return false;
            }
            // Noted before the claim, so that a failed claim still gives the interface back to the
            // kernel's driver.
            detached[i] = true;
        }

        if (const int r = libusb_claim_interface (handle, number); r != 0)
        {
            error = "interface " + std::to_string (number) + " cannot be claimed (" + libusb_error_name (r) +
                    (r == LIBUSB_ERROR_BUSY ? ": another program holds it)" : ")");
            releaseStreamingInterfaces();
            return false;
        }
        claimed[i] = true;
        // Only interfaces taken from a kernel driver need handing back at a crash; one that was
        // free is simply claimed.
        if (detached[i])
            crash_release::remember (deviceFd, number);
    }
    return true;
}

// Undoes just what the flags say was done and clears them, so it can run after a partial claim,
// and a second call does nothing.
void LibusbUac1Device::releaseStreamingInterfaces()
{
    const std::array<const Uac1Stream*, 2> both{&streams.playback, &streams.capture};
    for (size_t i = 0; i < both.size(); ++i)
    {
        const int number = both[i]->interfaceNumber;
        if (claimed[i])
        {
            // Back to the zero-bandwidth setting, as the kernel's driver expects to find it.
            libusb_set_interface_alt_setting (handle, number, 0);
            // The order is fixed: changing the setting needs the claim, and the kernel's driver
            // can bind only after the release.
            libusb_release_interface (handle, number);
            claimed[i] = false;
        }
        if (detached[i])
        {
            // Forgotten before the driver is attached again, so that a later crash does not act on
            // an interface already given back.
            crash_release::forget (deviceFd, number);
            // A device that has just been unplugged is no news here, so that error is not logged.
            if (const int r = libusb_attach_kernel_driver (handle, number); r != 0 && r != LIBUSB_ERROR_NO_DEVICE)
                say ("interface %d could not be given back to the kernel's driver (%s)", number, libusb_error_name (r));
            detached[i] = false;
        }
    }
}

// Numbers joined with commas, such as "1, 2"; empty if no kernel driver was detached.
std::string LibusbUac1Device::detachedInterfaces() const
{
    std::string list;
    const std::array<const Uac1Stream*, 2> both{&streams.playback, &streams.capture};
    for (size_t i = 0; i < both.size(); ++i)
        if (detached[i])
            list += (list.empty() ? "" : ", ") + std::to_string (both[i]->interfaceNumber);
    return list;
}

//==============================================================================
int32_t LibusbUac1Device::controlTransfer (const ControlSetup& setup, std::span<uint8_t> data,
                                           std::chrono::milliseconds timeout, uint32_t& transferred)
{
    // Stays 0 on failure and for a SET_INTERFACE, which has no data stage.
    transferred = 0;

    // The kernel keeps track of alternate settings: a SET_INTERFACE goes through it.
    if (setup.requestType == (usb::typeStandard | usb::recipientInterface) && setup.request == usb::requestSetInterface)
        return selectInterface (uint8_t (setup.index), uint8_t (setup.value));

    // Bits 5 and 6 of the request type hold its kind: 0xC0 & 0x60 is 0x40, a vendor request.
    // Counted before sending, so failed ones are included.
    if ((setup.requestType & 0x60) == usb::typeVendor)
        vendorRequests[setup.request].fetch_add (1, std::memory_order_relaxed);

    // wLength is a 16-bit field; longer data is cut to 65535 bytes.
    const auto length = uint16_t (std::min<size_t> (data.size(), 0xffff));
    // libusb takes a timeout of 0 as no limit at all, so zero or negative times become 1 ms.
    const int r = libusb_control_transfer (handle, setup.requestType, setup.request, setup.value, setup.index,
                                           data.data(), length, unsigned (std::max<int64_t> (timeout.count(), 1)));
    if (r >= 0)
    {
        transferred = uint32_t (r);
        return ctl::StatusSuccess;
    }
    // A missing device is recorded and not logged; other failures get a line each.
    if (r == LIBUSB_ERROR_NO_DEVICE)
        gone = true;
    else
        say ("control request %02x %02x value %04x index %04x failed: %s", setup.requestType, setup.request,
             setup.value, setup.index, r == LIBUSB_ERROR_PIPE ? "the device stalled it" : libusb_error_name (r));
    return statusForError (r);
}

int32_t LibusbUac1Device::setConfiguration (uint8_t value)
{
    // The kernel configured the device when it arrived; changing it would take every
    // interface from every driver, so only a different value is sent.
    int current = -1;
    if (const int r = libusb_get_configuration (handle, &current); r != 0)
        return statusForError (r);
    // Already selected: the request succeeds without reaching the device.
    if (current == value)
        return ctl::StatusSuccess;

    const int r = libusb_set_configuration (handle, value);
    if (r != 0)
        say ("configuration %d cannot be selected (%s)", value, libusb_error_name (r));
    return statusForError (r);
}

int32_t LibusbUac1Device::selectInterface (uint8_t number, uint8_t alternate)
{
    const std::array<const Uac1Stream*, 2> both{&streams.playback, &streams.capture};
    for (size_t i = 0; i < both.size(); ++i)
    {
        if (both[i]->interfaceNumber != number)
            continue;
        // libusb can switch only an interface that this handle has claimed.
        if (!claimed[i])
            return ctl::StatusUnsuccessful;

        // The driver asks for its format as alternate setting 1; the layout knows where it is.
        const int setting = alternate == 0 ? 0 : both[i]->alternateSetting;
        // Setting 0 stops the stream's bandwidth. Any other request lands on the layout's setting:
        // if that is 3, asking for 1 selects 3.
        const int r = libusb_set_interface_alt_setting (handle, number, setting);
        if (r != 0 && r != LIBUSB_ERROR_NO_DEVICE)
            say ("interface %d cannot switch to alternate setting %d (%s)", number, setting, libusb_error_name (r));
        return statusForError (r);
    }

    // Interfaces other than the two streaming ones stay with the kernel; their zero setting is
    // the only one the driver ever asks of them.
    return alternate == 0 ? ctl::StatusSuccess : ctl::StatusUnsuccessful;
}

int32_t LibusbUac1Device::resetPipe (uint8_t endpoint)
{
    // Only the two streaming endpoints belong to this driver; others are refused without touching
    // the device.
    if (streamFor (endpoint) == nullptr)
        return ctl::StatusUnsuccessful;
    const int r = libusb_clear_halt (handle, endpoint);
    if (r != 0 && r != LIBUSB_ERROR_NO_DEVICE)
        say ("endpoint %02x cannot be reset (%s)", endpoint, libusb_error_name (r));
    return statusForError (r);
}

//==============================================================================
const Uac1Stream* LibusbUac1Device::streamFor (uint8_t endpoint) const noexcept
{
    // Compares the full address, direction bit included, so 0x01 and 0x81 are different endpoints.
    if (streams.playback.endpoint == endpoint)
        return &streams.playback;
    if (streams.capture.endpoint == endpoint)
        return &streams.capture;
    return nullptr;
}

// Finds a free slot and marks it taken under one lock, so two submitting threads cannot get the
// same one. Null means that all slots are busy.
LibusbUac1Device::Slot* LibusbUac1Device::bind (UsbRequest& request) noexcept
{
    std::lock_guard lock (slotLock);
    for (auto& slot : slots)
        if (slot.request == nullptr)
        {
            slot.request = &request;
            return &slot;
        }
    return nullptr;
}

// From here another thread may take the slot at once, so the caller must be done with its transfer
// and buffer.
void LibusbUac1Device::unbind (Slot& slot) noexcept
{
    std::lock_guard lock (slotLock);
    slot.request = nullptr;
}

namespace
{
/** The bytes a request leaves for packet `k`: up to the next packet's offset or its end. */
uint32_t roomFor (const UsbRequest& request, size_t k) noexcept
{
    // With offsets 0, 192 and 384 in a 500-byte buffer the packets have room for 192, 192 and 116
    // bytes. An offset at or past the end gives 0 instead of wrapping round.
    const auto packets = request.packets();
    const uint32_t end = k + 1 < packets.size() ? packets[k + 1].offset : uint32_t (request.buffer().size());
    return end > packets[k].offset ? end - packets[k].offset : 0;
}
} // namespace

void LibusbUac1Device::submitIsochronous (UsbRequest& request)
{
    const auto* stream = streamFor (request.endpoint());
    // Anything but the capture stream gets the playback index, an unknown endpoint too, so the
    // null test below must come first.
    const size_t streamIndex = stream == &streams.capture ? captureIndex : playbackIndex;
    if (stream == nullptr || request.packetCount() == 0 || !claimed[streamIndex])
    {
        // A refused request is completed right here, since its completion routine has to run once
        // in any case.
        request.transferLength = 0;
        request.complete (stream == nullptr || !claimed[streamIndex] ? ctl::StatusUnsuccessful
                                                                     : ctl::StatusInvalidParameter);
        return;
    }

    // Full slots are reported at once; requests are not queued to wait for one.
    Slot* slot = bind (request);
    if (slot == nullptr)
    {
        request.transferLength = 0;
        request.complete (ctl::StatusInsufficientResources);
        return;
    }

    const bool in = request.isIn();
    // Only capture is widened from mono to stereo; playback data goes out as the driver laid it
    // out.
    slot->mono = in && stream->channels == 1;
    const uint32_t wireLimit = std::min<uint32_t> (stream->maxPacketBytes, maxWirePacket);
    const auto packets = request.packets();
    const auto source = request.buffer();

    auto* t = slot->transfer;
    uint32_t total = 0;
    for (size_t k = 0; k < packets.size(); ++k)
    {
        uint32_t length = 0;
        if (in)
        {
            // A length of 0 means that the driver set none, and the packet may then use all the
            // room up to the next one.
            const uint32_t room =
                packets[k].length != 0 ? std::min (packets[k].length, roomFor (request, k)) : roomFor (request, k);
            // Mono needs half the bytes on the wire, as finish doubles them: room for 192 bytes is
            // 48 stereo frames, so 96 bytes are asked for. Dividing by 4 first keeps whole frames.
            length = std::min (slot->mono ? (room / 4) * 2 : room, wireLimit);
        }
        else
        {
            const auto& p = packets[k];
            // The offset is tested before the subtraction, which would wrap otherwise. A packet
            // that starts past the buffer is sent empty.
            length = p.offset < source.size()
                         ? std::min<uint32_t> ({p.length, uint32_t (source.size()) - p.offset, wireLimit})
                         : 0;
            // Packets lie end to end in the slot's buffer, without the gaps the request may have,
            // because libusb finds each one by adding up the lengths before it.
            std::memcpy (slot->buffer.get() + total, source.data() + p.offset, length);
        }
        t->iso_packet_desc[k].length = length;
        total += length;
    }

    // The slot travels as user data for transferDone. The last 0 means no timeout, so a transfer
    // ends by completion, error or cancel.
    libusb_fill_iso_transfer (t, handle, request.endpoint(), slot->buffer.get(), int (total), int (packets.size()),
                              transferDone, slot, 0);
    // Counted before submitting: the completion may run on the event thread before the call
    // returns and would otherwise take the count below zero.
    inFlight.fetch_add (1);
    if (const int r = libusb_submit_transfer (t); r != 0)
    {
        // A failed submit brings no callback, so this path does the work of finish in the same
        // order: free the slot, complete the request, lower the count.
        unbind (*slot);
        if (r == LIBUSB_ERROR_NO_DEVICE)
            noteError (request.endpoint(), goneKind, "the device is gone");
        else
            noteError (request.endpoint(), r, libusb_error_name (r));
        request.transferLength = 0;
        request.complete (statusForError (r));
        inFlight.fetch_sub (1);
    }
}

// libusb wants a plain function, so the slot leads back to the object that owns it.
void LibusbUac1Device::transferDone (libusb_transfer* transfer)
{
    auto& slot = *static_cast<Slot*> (transfer->user_data);
    slot.owner->finish (slot);
}

void LibusbUac1Device::finish (Slot& slot) noexcept
{
    auto* t = slot.transfer;
    UsbRequest* request = nullptr;
    {
        // Read under the lock that bind and unbind write it under. It stays bound until unbind
        // below, so it can be used after the lock is dropped.
        std::lock_guard lock (slotLock);
        request = slot.request;
    }
    if (request == nullptr)
    {
        inFlight.fetch_sub (1);
        return;
    }

    const bool in = request->isIn();
    const auto packets = request->packets();
    const auto target = request->buffer();
    uint32_t moved = 0;
    bool packetFailed = false, packetStalled = false;
    for (size_t k = 0; k < packets.size() && int (k) < t->num_iso_packets; ++k)
    {
        const auto& d = t->iso_packet_desc[k];
        auto& p = packets[k];
        // Each packet has a status of its own; the transfer may be completed although single
        // packets failed.
        p.status = d.status == LIBUSB_TRANSFER_COMPLETED ? ctl::StatusSuccess : statusForTransfer (d.status);
        packetFailed = packetFailed || d.status != LIBUSB_TRANSFER_COMPLETED;
        packetStalled = packetStalled || d.status == LIBUSB_TRANSFER_STALL;

        // Never trusts more than was asked for, which is also what the slot's buffer has room for
        // per packet.
        uint32_t actual = std::min (d.actual_length, d.length);
        if (in)
        {
            // Captured packets sit end to end in the slot's buffer and go back to the offsets the
            // driver chose, each limited to its room there.
            const uint8_t* from = libusb_get_iso_packet_buffer (t, unsigned (k));
            uint8_t* to = target.data() + p.offset;
            const uint32_t room = roomFor (*request, k);
            if (slot.mono)
            {
                // One 16-bit sample per frame on the wire; the driver reads stereo frames.
                const uint32_t frames = std::min (actual / 2, room / 4);
                // Each sample is written twice, left and right. 96 bytes from the wire are 48
                // frames and become 192 bytes.
                for (uint32_t f = frames; f-- > 0;)
                {
                    std::memcpy (to + 4 * f, from + 2 * f, 2);
                    std::memcpy (to + 4 * f + 2, from + 2 * f, 2);
                }
                // The driver is told the stereo bytes it can read, not the bytes that crossed the
                // wire.
                actual = frames * 4;
            }
            else
            {
                actual = std::min (actual, room);
                std::memcpy (to, from, actual);
            }
        }
        p.actualLength = actual;
        moved += actual;
    }
    request->transferLength = moved;

    // Taken while the slot is still ours; after unbind another request may overwrite the transfer.
    // Below, a cancelled transfer is not logged as an error, and only a completed one without
    // failed packets ends a run of errors.
    const int32_t status = statusForTransfer (t->status);
    if (t->status == LIBUSB_TRANSFER_STALL || packetStalled)
    {
        // Isochronous pipes have no handshake, but a halted endpoint is cleared all the same
        // so that the next transfer can run.
        noteError (t->endpoint, 100 + LIBUSB_TRANSFER_STALL, "the endpoint stalled");
        libusb_clear_halt (handle, t->endpoint);
    }
    else if (t->status == LIBUSB_TRANSFER_NO_DEVICE)
        noteError (t->endpoint, goneKind, "the device is gone");
    else if (t->status != LIBUSB_TRANSFER_COMPLETED && t->status != LIBUSB_TRANSFER_CANCELLED)
        noteError (t->endpoint, 100 + t->status, transferStatusName (t->status));
    else if (packetFailed)
        noteError (t->endpoint, 200, "packets failed");
    else if (t->status == LIBUSB_TRANSFER_COMPLETED)
        noteSuccess (t->endpoint);

    // The slot is freed before the request completes, so that a completion routine which submits
    // again can find it. The request is not touched after complete.
    unbind (slot);
    request->complete (status);
    // Last of all: at zero the destructor may go on and destroy this object, so nothing may use it
    // after this line.
    inFlight.fetch_sub (1);
}

void LibusbUac1Device::cancel (UsbRequest& request)
{
    // Under the lock, so that the slot cannot complete and be taken by another request between
    // the look-up and the cancel.
    std::lock_guard lock (slotLock);
    // The request is not completed here but later, through finish. If no slot holds it, nothing
    // happens.
    for (auto& slot : slots)
        if (slot.request == &request)
            libusb_cancel_transfer (slot.transfer);
}

//==============================================================================
void LibusbUac1Device::noteError (uint8_t endpoint, int kind, const char* what) noexcept
{
    // From now on the destructor leaves the interfaces alone.
    if (kind == goneKind)
        gone = true;
    // Kinds are kept apart by range: negative for submit errors, 100 plus the transfer status, 200
    // for failed packets, goneKind, and 0 for no error. Playback and capture have a run each.
    auto& last = lastError[endpoint == streams.capture.endpoint ? captureIndex : playbackIndex];
    // exchange hands back the previous kind, so a hundred equal failures in a row give one line,
    // and a different one gives another.
    if (last.exchange (kind) != kind)
        say ("transfer on endpoint %02x failed: %s", endpoint, what);
}

void LibusbUac1Device::noteSuccess (uint8_t endpoint) noexcept
{
    auto& last = lastError[endpoint == streams.capture.endpoint ? captureIndex : playbackIndex];
    // The cheap load covers the usual case without a write. The exchange then lets just one thread
    // report the recovery.
    if (last.load (std::memory_order_relaxed) != 0 && last.exchange (0) != 0)
        say ("transfers on endpoint %02x run again", endpoint);
}

void LibusbUac1Device::say (const char* format, ...) const noexcept
{
    // Without a log function nothing is formatted.
    if (!log)
        return;
    char line[256];
    const int prefix = std::snprintf (line, sizeof (line), "%s: ", deviceName.c_str());
    va_list args;
    va_start (args, format);
    // snprintf returns the length it wanted, which can exceed the buffer, or a negative error.
    // Clamped to 0 to 255, it leaves at least one byte for the terminator; longer lines are cut.
    std::vsnprintf (line + std::clamp (prefix, 0, int (sizeof (line)) - 1),
                    sizeof (line) - size_t (std::clamp (prefix, 0, int (sizeof (line)) - 1)), format, args);
    va_end (args);
    log (line);
}

uint64_t LibusbUac1Device::vendorRequestCount (uint8_t request) const noexcept
{
    // A relaxed read is enough for a plain counter that orders no other data.
    return vendorRequests[request].load (std::memory_order_relaxed);
}

} // namespace tz
