/*
 * Hands the main window an XmosDevice, seen through the MyDevice interface.
 */
#include "ProgramDevice.h"
#include "device/XmosDevice.h"

namespace zel
{

std::unique_ptr<MyDevice> createProgramDevice()
{
    return std::make_unique<XmosDevice>();
}

} // namespace zel
