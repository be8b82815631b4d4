/*
 * Hands the caller ownership of a device that never opens.
 */
#include "ProgramDevice.h"
#include "AbsentDevice.h"

std::unique_ptr<MyDevice> createProgramDevice()
{
    return std::make_unique<AbsentDevice>();
}
