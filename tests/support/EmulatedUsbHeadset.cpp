/*
 * Emulates a USB headset for tests at the level of Linux's usbfs ioctls, with umockdev supplying
 * the device files and passing each ioctl to handle. plug must come first, since it builds the
 * simulated device that answers control requests and the descriptors the client reads. A submitted
 * isochronous URB waits in `held` per endpoint until the test completes it, the client discards it
 * or the device is unplugged; it then moves to `reapable`, where the client collects it. Control
 * URBs go to `reapable` at once. One lock guards the queues and records that the test's calls and
 * the client's ioctls share.
 */
#include "tests/support/EmulatedUsbHeadset.h"

#include "driver/sound/SignalSinks.h"
#include "driver/sound/SignalSources.h"

#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>

namespace zeltest
{

namespace
{
constexpr uint32_t stereoPacketBytes = 192; // 48 frames of 16-bit stereo: one millisecond at 48 kHz

std::string hex (const std::vector<uint8_t>& bytes)
{
    std::string text;
    char two[3];
    for (const auto b : bytes)
    {
        std::snprintf (two, sizeof (two), "%02x", b);
        text += two;
    }
    return text;
}

/** The headset's configuration with a one-channel microphone: the capture format says so and
    its endpoint carries half the bytes. */
std::vector<uint8_t> withMonoCapture (std::vector<uint8_t> config)
{
    // Walks the descriptors by their length byte; a length below 2 ends the walk, since a zero
    // would never move it on. Only the low byte of wMaxPacketSize is written, which is enough for
    // 96.
    bool inCapture = false;
    for (size_t at = 0; at + 1 < config.size() && config[at] >= 2; at += config[at])
    {
        const auto* d = &config[at];
        if (d[1] == 0x04) // interface
            inCapture = d[2] == tz::SimulatedUac1Device::captureInterface && d[3] == 1;
        else if (inCapture && d[1] == 0x24 && d[2] == 0x02) // format type
            config[at + 4] = 1;
        else if (inCapture && d[1] == 0x05) // endpoint: wMaxPacketSize
            config[at + 4] = stereoPacketBytes / 2;
    }
    return config;
}

// Gives a typed view of the client memory that the ioctl argument points to. The local copy
// belongs to `arg`, so the pointer stays usable after the unref for as long as `arg` lives; with
// `out`, the caller receives the reference and must drop it.
template <typename T> T* resolved (UMockdevIoctlData* arg, UMockdevIoctlData** out = nullptr)
{
    auto* data = umockdev_ioctl_data_resolve (arg, 0, sizeof (T), nullptr);
    if (out != nullptr)
        *out = data;
    else
        g_object_unref (data);
    return reinterpret_cast<T*> (data->data);
}
} // namespace

bool EmulatedUsbHeadset::preloadActive()
{
    const char* preload = std::getenv ("LD_PRELOAD");
    return preload != nullptr && std::strstr (preload, "libumockdev-preload") != nullptr;
}

EmulatedUsbHeadset::EmulatedUsbHeadset()
    : testbed (umockdev_testbed_new()), handler (umockdev_ioctl_base_new()),
      silence (std::make_unique<tz::SilenceSource>()), nowhere (std::make_unique<tz::NullSink>())
{
    g_signal_connect (handler, "handle-ioctl", G_CALLBACK (onIoctl), this);
}

EmulatedUsbHeadset::~EmulatedUsbHeadset()
{
    g_object_unref (testbed);
    g_object_unref (handler);
    std::lock_guard guard (lock);
    // Each queued URB holds one reference from its submission; reaping would have dropped it, so
    // the ones never reaped are released here.
    for (auto& [endpoint, queue] : held)
        for (auto& h : queue)
            g_object_unref (h.urb);
    for (auto& h : reapable)
        g_object_unref (h.urb);
}

std::string EmulatedUsbHeadset::devicePath() const
{
    return "/sys/devices/usb1";
}

void EmulatedUsbHeadset::plug (const EmulatedHeadsetModel& m)
{
    model = m;
    tz::SimDeviceConfig config;
    config.vendorId = model.vendorId;
    config.productId = model.productId;
    config.product = model.product;
    // The simulated device supplies descriptors and answers control requests; the streamed samples
    // come from finishIso, so a silent source and a discarding sink are enough.
    sim = std::make_unique<tz::SimulatedUac1Device> (config, *silence, *nowhere);

    deviceDescriptor.assign (18, 0);
    uint32_t n = 0;
    sim->controlTransfer ({0x80, 0x06, 0x0100, 0}, deviceDescriptor, std::chrono::milliseconds (100), n);
    configuration =
        model.monoCapture ? withMonoCapture (sim->configurationDescriptor()) : sim->configurationDescriptor();

    {
        // Both audio interfaces start bound to the kernel driver, so a claim fails with EBUSY
        // until the client disconnects it.
        std::lock_guard guard (lock);
        kernelBound = {{tz::SimulatedUac1Device::playbackInterface, true},
                       {tz::SimulatedUac1Device::captureInterface, true}};
        gone = false;
    }

    umockdev_testbed_attach_ioctl (testbed, "/dev/bus/usb/001/005", handler, nullptr);
    // The sysfs `descriptors` file holds the device descriptor followed directly by the
    // configuration, so both are joined before they are written as hex.
    std::vector<uint8_t> all = deviceDescriptor;
    all.insert (all.end(), configuration.begin(), configuration.end());
    const auto description = "P: /devices/usb1\nN: bus/usb/001/005\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n"
                             "E: DRIVER=usb\nE: BUSNUM=001\nE: DEVNUM=005\nE: DEVNAME=/dev/bus/usb/001/005\n"
                             "A: busnum=1\\n\nA: devnum=5\\n\nA: bConfigurationValue=1\\n\nA: speed=480\\n\n"
                             "H: descriptors=" +
                             hex (all) + "\n";
    umockdev_testbed_add_from_string (testbed, description.c_str(), nullptr);
}

void EmulatedUsbHeadset::unplug()
{
    {
        // `gone` changes under the same lock as the queues, so no submission can slip in after
        // they are emptied.
        std::lock_guard guard (lock);
        gone = true;
        // A disconnect completes everything in flight with -ESHUTDOWN.
        for (auto& [endpoint, queue] : held)
        {
            for (auto& h : queue)
            {
                finishIso (h, -ESHUTDOWN);
                reapable.push_back (h);
            }
            queue.clear();
        }
    }
    umockdev_testbed_uevent (testbed, devicePath().c_str(), "remove");
}

//==============================================================================
int EmulatedUsbHeadset::completeTransfers (uint8_t endpoint, int count)
{
    std::lock_guard guard (lock);
    auto& queue = held[endpoint];
    int done = 0;
    // Oldest first, and it stops early when the queue runs dry: asking for 5 with 3 held returns
    // 3.
    for (; done < count && !queue.empty(); ++done)
    {
        auto h = queue.front();
        queue.pop_front();
        finishIso (h, 0);
        reapable.push_back (h);
    }
    return done;
}

int EmulatedUsbHeadset::heldTransfers (uint8_t endpoint) const
{
    std::lock_guard guard (lock);
    const auto it = held.find (endpoint);
    return it == held.end() ? 0 : int (it->second.size());
}

// Fills in the results of one isochronous URB; the caller holds the lock and moves the URB to
// `reapable` afterwards.
void EmulatedUsbHeadset::finishIso (HeldUrb& h, int status)
{
    auto* urb = reinterpret_cast<usbdevfs_urb*> (h.urb->data);
    const bool in = (urb->endpoint & 0x80) != 0;

    int packetStatus = status;
    // Planned failures are spent only on transfers that would have succeeded, so an unplug or a
    // discard does not use them up. With packetsOnly the URB itself reports 0 and just its packets
    // carry the error.
    if (auto& failure = failures[urb->endpoint]; status == 0 && failure.count > 0)
    {
        --failure.count;
        packetStatus = failure.status;
        status = failure.packetsOnly ? 0 : failure.status;
    }

    uint32_t offset = 0, total = 0;
    for (int k = 0; k < urb->number_of_packets; ++k)
    {
        auto& packet = urb->iso_frame_desc[k];
        packet.actual_length = 0;
        packet.status = packetStatus;
        if (packetStatus == 0 && in)
        {
            // At most one millisecond of sound per packet, 192 bytes in stereo or 96 in mono, and
            // less when the client asked for less.
            const uint32_t bytes =
                std::min (packet.length, model.monoCapture ? stereoPacketBytes / 2 : stereoPacketBytes);
            for (uint32_t b = 0; b + 1 < bytes; b += 2)
                std::memcpy (h.buffer + offset + b, &model.microphoneSample, 2);
            packet.actual_length = bytes;
        }
        else if (packetStatus == 0)
        {
            played.insert (played.end(), h.buffer + offset, h.buffer + offset + packet.length);
            outLengths.push_back (packet.length);
            packet.actual_length = packet.length;
        }
        // Packets sit at offsets given by their requested lengths, not by what arrived: with
        // length 200 and 192 bytes delivered, the next packet still starts at 200.
        offset += packet.length;
        total += packet.actual_length;
    }
    urb->status = status;
    urb->actual_length = int (total);

    // Held data was sent back when the submission returned; mark it for sending again.
    std::vector<uint8_t> copy (h.urb->data, h.urb->data + h.urb->data_len);
    umockdev_ioctl_data_update (h.urb, 0, copy.data(), int (copy.size()));
    if (in && h.bufferData != nullptr)
    {
        std::vector<uint8_t> bytes (h.bufferData->data, h.bufferData->data + h.bufferData->data_len);
        umockdev_ioctl_data_update (h.bufferData, 0, bytes.data(), int (bytes.size()));
    }
}

void EmulatedUsbHeadset::finishControl (HeldUrb& h)
{
    auto* urb = reinterpret_cast<usbdevfs_urb*> (h.urb->data);
    // usbfs puts the 8-byte setup packet at the start of the buffer, its 16-bit fields
    // little-endian, and the data stage after it.
    const uint8_t* s = h.buffer;
    const tz::ControlSetup setup{s[0], s[1], uint16_t (s[2] | s[3] << 8), uint16_t (s[4] | s[5] << 8)};
    const uint16_t length = uint16_t (s[6] | s[7] << 8);

    uint32_t transferred = 0;
    int32_t status = -1;
    const bool stalled =
        std::find (stalledRequests.begin(), stalledRequests.end(), setup.request) != stalledRequests.end();
    if (!stalled)
    {
        // submit lets only buffers of 8 bytes or more through to here, so the subtraction cannot
        // wrap. The span is the smaller of wLength and the room left: wLength 255 in a 72-byte
        // buffer gives 64.
        std::span<uint8_t> data (h.buffer + 8, std::min<size_t> (length, size_t (urb->buffer_length) - 8));
        // Answered from `configuration` because the mono variant exists only there; the simulated
        // device would return its unmodified descriptor. A short first read of 9 bytes gets just
        // the first 9 bytes.
        const bool configurationRead = setup.requestType == 0x80 && setup.request == 0x06 && (setup.value >> 8) == 2;
        if (configurationRead)
        {
            transferred = uint32_t (std::min (data.size(), configuration.size()));
            std::memcpy (data.data(), configuration.data(), transferred);
            status = 0;
        }
        else
            status = sim->controlTransfer (setup, data, std::chrono::milliseconds (100), transferred);
    }
    // A refused request appears as -EPIPE, the usbfs status for a stall. actual_length leaves out
    // the setup bytes.
    urb->status = status == 0 ? 0 : -EPIPE;
    urb->actual_length = status == 0 ? int (transferred) : 0;
}

//==============================================================================
int EmulatedUsbHeadset::onIoctl (UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self)
{
    return static_cast<EmulatedUsbHeadset*> (self)->handle (client) ? TRUE : FALSE;
}

bool EmulatedUsbHeadset::handle (UMockdevIoctlClient* client)
{
    const auto request = umockdev_ioctl_client_get_request (client);
    auto* arg = umockdev_ioctl_client_get_arg (client);
    auto done = [client] (int error)
    {
        umockdev_ioctl_client_complete (client, error == 0 ? 0 : -1, error);
        return true;
    };

    // submit takes the lock itself, so it has to be called before the lock below.
    if (request == USBDEVFS_SUBMITURB)
        return submit (client);

    std::lock_guard guard (lock);
    switch (request)
    {
    case USBDEVFS_GET_CAPABILITIES:
        *resolved<uint32_t> (arg) = USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
        return done (0);

    case USBDEVFS_GETDRIVER:
    {
        auto* d = resolved<usbdevfs_getdriver> (arg);
        const auto number = uint8_t (d->interface);
        if (claimedInterfaces[number])
            std::strcpy (d->driver, "usbfs");
        else if (kernelBound[number])
            std::strcpy (d->driver, "snd-usb-audio");
        else
            return done (ENODATA);
        return done (0);
    }

    case USBDEVFS_IOCTL:
    {
        // Driver detach and reattach arrive wrapped in this generic request, with the real code in
        // ioctl_code.
        auto* command = resolved<usbdevfs_ioctl> (arg);
        const auto number = uint8_t (command->ifno);
        if (command->ioctl_code == USBDEVFS_DISCONNECT)
        {
            if (!kernelBound[number])
                return done (ENODATA);
            if (kernelDriverHeld)
                return done (EPERM);
            kernelBound[number] = false;
            return done (0);
        }
        if (command->ioctl_code == USBDEVFS_CONNECT)
        {
            if (claimedInterfaces[number])
                return done (EBUSY);
            kernelBound[number] = true;
            return done (0);
        }
        return done (ENOTTY);
    }

    case USBDEVFS_CLAIMINTERFACE:
    {
        const auto number = uint8_t (*resolved<unsigned int> (arg));
        if (gone)
            return done (ENODEV);
        if (kernelBound[number])
            return done (EBUSY);
        claimedInterfaces[number] = true;
        return done (0);
    }

    case USBDEVFS_RELEASEINTERFACE:
        claimedInterfaces[uint8_t (*resolved<unsigned int> (arg))] = false;
        return done (gone ? ENODEV : 0);

    case USBDEVFS_SETINTERFACE:
    {
        const auto* s = resolved<usbdevfs_setinterface> (arg);
        if (gone)
            return done (ENODEV);
        if (!claimedInterfaces[uint8_t (s->interface)])
            return done (EINVAL);
        alternates[uint8_t (s->interface)] = int (s->altsetting);
        return done (0);
    }

    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
        ++halts[uint8_t (*resolved<unsigned int> (arg))];
        return done (gone ? ENODEV : 0);

    case USBDEVFS_SETCONFIGURATION:
        return done (gone ? ENODEV : 0);

    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
    {
        // Finished URBs are still handed out after an unplug, as the REAP_AFTER_DISCONNECT
        // capability promises; ENODEV comes only once the queue is empty. Neither form waits here:
        // with nothing finished on a plugged device, both return EAGAIN.
        if (reapable.empty())
            return done (gone ? ENODEV : EAGAIN);
        auto h = reapable.front();
        reapable.pop_front();
        auto* pointer = umockdev_ioctl_data_resolve (arg, 0, sizeof (void*), nullptr);
        // The client gets back the address of its own URB, by which it recognises the transfer.
        umockdev_ioctl_data_set_ptr (pointer, 0, h.urb);
        g_object_unref (pointer);
        g_object_unref (h.urb);
        return done (0);
    }

    case USBDEVFS_DISCARDURB:
    {
        // The argument is the client's URB address itself, not a pointer to a structure, so it is
        // compared with the address noted at submission. A discarded URB still has to be reaped.
        const auto address = *reinterpret_cast<unsigned long*> (arg->data);
        for (auto& [endpoint, queue] : held)
            for (auto it = queue.begin(); it != queue.end(); ++it)
                if (it->clientAddress == address)
                {
                    auto h = *it;
                    queue.erase (it);
                    finishIso (h, -ENOENT);
                    reapable.push_back (h);
                    return done (0);
                }
        return done (EINVAL);
    }

    default:
        return done (ENOTTY);
    }
}

bool EmulatedUsbHeadset::submit (UMockdevIoctlClient* client)
{
    auto* arg = umockdev_ioctl_client_get_arg (client);

    std::lock_guard guard (lock);
    if (gone)
    {
        umockdev_ioctl_client_complete (client, -1, ENODEV);
        return true;
    }

    HeldUrb h;
    h.urb = umockdev_ioctl_data_resolve (arg, 0, sizeof (usbdevfs_urb), nullptr);
    const auto* head = reinterpret_cast<const usbdevfs_urb*> (h.urb->data);
    const int packets = head->type == USBDEVFS_URB_TYPE_ISO ? head->number_of_packets : 0;
    if (packets > 0)
    {
        // The packet descriptors follow the URB in the client's memory (which may be another
        // process's): grow the local copy to take them and read it again.
        const size_t size = sizeof (usbdevfs_urb) + size_t (packets) * sizeof (usbdevfs_iso_packet_desc);
        // Each packet descriptor takes 12 bytes, so 8 packets add 96. The old copy is freed, so
        // `arg` must be pointed at the new block before the reload.
        g_free (h.urb->data);
        h.urb->data = static_cast<guint8*> (g_malloc0 (size));
        h.urb->data_len = int (size);
        *reinterpret_cast<guint8**> (arg->data) = h.urb->data;
        umockdev_ioctl_data_reload (h.urb, nullptr);
    }
    // Read again from h.urb, because `head` refers to freed memory once the copy has grown.
    auto* urb = reinterpret_cast<usbdevfs_urb*> (h.urb->data);
    h.clientAddress = h.urb->client_addr;
    h.bufferData = urb->buffer_length > 0 ? umockdev_ioctl_data_resolve (h.urb, offsetof (usbdevfs_urb, buffer),
                                                                         size_t (urb->buffer_length), nullptr)
                                          : nullptr;
    if (h.bufferData != nullptr)
    {
        h.buffer = h.bufferData->data;
        g_object_unref (h.bufferData); // the URB's data keeps it
    }

    if (urb->type == USBDEVFS_URB_TYPE_CONTROL && urb->buffer_length >= 8)
    {
        finishControl (h);
        reapable.push_back (h);
    }
    else if (urb->type == USBDEVFS_URB_TYPE_ISO && packets > 0)
        held[urb->endpoint].push_back (h);
    else
    {
        // Other transfer types, control URBs too short for a setup packet and isochronous ones
        // without packets are refused; they enter no queue, so the reference ends here.
        g_object_unref (h.urb);
        umockdev_ioctl_client_complete (client, -1, EINVAL);
        return true;
    }
    // Success here means only accepted; the transfer's own result, even a stall, reaches the
    // client when it reaps the URB.
    umockdev_ioctl_client_complete (client, 0, 0);
    return true;
}

//==============================================================================
void EmulatedUsbHeadset::failNextTransfers (uint8_t endpoint, int count, int urbStatus, bool packetsOnly)
{
    std::lock_guard guard (lock);
    // Replaces any plan still pending for the endpoint; finishIso counts it down per URB, not per
    // packet.
    failures[endpoint] = {count, urbStatus, packetsOnly};
}

void EmulatedUsbHeadset::stallControlRequest (uint8_t request)
{
    std::lock_guard guard (lock);
    stalledRequests.push_back (request);
}

void EmulatedUsbHeadset::holdKernelDriver (bool hold)
{
    std::lock_guard guard (lock);
    kernelDriverHeld = hold;
}

std::vector<int16_t> EmulatedUsbHeadset::playedSamples() const
{
    std::lock_guard guard (lock);
    // Two bytes make one sample, across packet borders; an odd last byte is left out.
    std::vector<int16_t> samples (played.size() / 2);
    std::memcpy (samples.data(), played.data(), samples.size() * 2);
    return samples;
}

std::vector<uint32_t> EmulatedUsbHeadset::outPacketLengths() const
{
    std::lock_guard guard (lock);
    return outLengths;
}

int EmulatedUsbHeadset::alternateSetting (uint8_t number) const
{
    std::lock_guard guard (lock);
    const auto it = alternates.find (number);
    return it == alternates.end() ? 0 : it->second;
}

bool EmulatedUsbHeadset::kernelDriverBound (uint8_t number) const
{
    std::lock_guard guard (lock);
    const auto it = kernelBound.find (number);
    return it != kernelBound.end() && it->second;
}

bool EmulatedUsbHeadset::claimed (uint8_t number) const
{
    std::lock_guard guard (lock);
    const auto it = claimedInterfaces.find (number);
    return it != claimedInterfaces.end() && it->second;
}

int EmulatedUsbHeadset::clearedHalts (uint8_t endpoint) const
{
    std::lock_guard guard (lock);
    const auto it = halts.find (endpoint);
    return it == halts.end() ? 0 : it->second;
}

} // namespace zeltest
