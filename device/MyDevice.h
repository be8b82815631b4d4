// The program's handle on the device for everything except audio streaming.
#pragma once

#include <cstdint>

namespace zel
{

/** Abstract device: the pages and the main window talk to the device only through this.
    Result conventions: `settingsRequest` gives 1 on success, the other two request operations
    0; every request gives -2 when the driver failed it and -1 when no handle is held. */
class MyDevice
{
public:
    virtual ~MyDevice() {}

    virtual bool open() = 0;
    virtual int close() = 0;
    virtual bool isOpen() = 0;
    virtual int passthroughRequest (const void* request, int requestLength, void* reply, int replyLength) = 0;
    virtual int settingsRequest (const void* request, int requestLength, void* reply, int replyLength) = 0;
    virtual int controlTransfer (int urbFunction, int request, int value, int index, int length, void* buffer,
                                 uint8_t direction) = 0;
};

/** Tells an open device that the program now processes its audio (the vendor request 0x41), as
    the pages do when the equaliser or the surround goes on; a closed device, or none, is told
    nothing. The device's answer is not needed. */
void announceProcessingOn (MyDevice* device);

} // namespace zel
