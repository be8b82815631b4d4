#include "ProgramDevice.h"
#include "device/XmosDevice.h"

std::unique_ptr<MyDevice> createProgramDevice()
{
    return std::make_unique<XmosDevice>();
}
