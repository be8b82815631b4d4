// How the audio engine's ASIO device type makes the program's ASIO driver: through the class
// factory on MyAsio's template, not through any system list of drivers.
#pragma once

#include "Iasio.h"

#include <memory>

namespace zel
{

/** Owns one reference of the driver; resetting it releases the driver (and destroys it when
    that was the last reference). */
using AsioDriverPtr = std::unique_ptr<IASIO, ComRelease>;

/** Makes a class factory on MyAsio's template, asks it for a driver with the driver's class ID
    as the interface ID, and releases the factory again. nullptr when the driver cannot be made.
    The driver is not initialised yet: call init() on a thread that outlives the driver. */
AsioDriverPtr createAsioDriver();

} // namespace zel
