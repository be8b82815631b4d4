// A device that is never there.
#pragma once

#include "device/MyDevice.h"

namespace zel
{

/** Stands for the device where no device link is built in: it never opens, and every request
    reports that no handle is held. */
class AbsentDevice : public MyDevice
{
public:
    bool open() override { return false; }
    int close() override { return 0; }
    bool isOpen() override { return false; }
    int passthroughRequest (const void*, int, void*, int) override { return noHandle; }
    int settingsRequest (const void*, int, void*, int) override { return noHandle; }
    int controlTransfer (int, int, int, int, int, void*, uint8_t) override { return noHandle; }

private:
    static constexpr int noHandle = -1;
};

} // namespace zel
