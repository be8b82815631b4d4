// A device for page tests: records every settings request a page sends and, when given the real
// device (an XmosDevice connected to a test's host), passes each one on and keeps its result.
#pragma once

#include "device/MyDevice.h"
#include "protocol/ControlPacket.h"

#include <cstdint>
#include <vector>

namespace zeltest
{

struct RecordingDevice : zel::MyDevice
{
    explicit RecordingDevice (zel::MyDevice* realDevice = nullptr) : real (realDevice) {}

    bool open() override { return real == nullptr || real->open(); }
    int close() override { return real != nullptr ? real->close() : 0; }
    bool isOpen() override { return real != nullptr ? real->isOpen() : opened; }
    int passthroughRequest (const void* rq, int rqLength, void* rp, int rpLength) override
    {
        return real != nullptr ? real->passthroughRequest (rq, rqLength, rp, rpLength) : 0;
    }
    int settingsRequest (const void* request, int length, void* reply, int replyLength) override
    {
        requests.emplace_back ((const uint8_t*)request, (const uint8_t*)request + length);
        results.push_back (real != nullptr ? real->settingsRequest (request, length, reply, replyLength) : 1);
        return results.back();
    }
    int controlTransfer (int f, int rq, int v, int i, int l, void* b, uint8_t d) override
    {
        return real != nullptr ? real->controlTransfer (f, rq, v, i, l, b, d) : 0;
    }

    /** Requests that set the device's processing on (SettingsSet, URB function 0x17, bRequest 0x41,
        wValue 1, wIndex 0), read from the bytes as the driver sees them; with `succeeded`, only
        those the device accepted. */
    int vendorOnRequests (bool succeeded = false) const
    {
        int n = 0;
        for (size_t k = 0; k < requests.size(); ++k)
        {
            const auto& r = requests[k];
            const auto at = [&r] (size_t offset) { return ctl::readI32 (r, offset).value_or (-1); };
            n += at (ctl::settings::kindOffset) == ctl::SettingsSet &&
                 at (ctl::settings::subCodeOffset) == ctl::SetVendorRequest &&
                 at (ctl::settings::vendorUrbFunctionOffset) == 0x17 &&
                 at (ctl::settings::vendorRequestOffset) == 0x41 && at (ctl::settings::vendorValueOffset) == 1 &&
                 at (ctl::settings::vendorIndexOffset) == 0 && (!succeeded || results[k] == 1);
        }
        return n;
    }

    zel::MyDevice* real = nullptr;
    bool opened = true;
    std::vector<std::vector<uint8_t>> requests;
    std::vector<int> results;
};

} // namespace zeltest
