// The one place that decides which device object the main window gets.
#pragma once

#include "device/MyDevice.h"
#include <memory>

namespace zel
{

/** Creates the program's device control object (not yet open; the main window's arrival timer
    opens it). */
std::unique_ptr<MyDevice> createProgramDevice();

} // namespace zel
