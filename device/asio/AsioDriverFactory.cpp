/*
 * Makes a driver through a short-lived class factory, which its owning pointer releases on every
 * return path.
 */
#include "AsioDriverFactory.h"

#include "CClassFactory.h"
#include "ComDebugText.h"
#include "MyAsio.h"

#include <new>

namespace zel
{

AsioDriverPtr createAsioDriver()
{
    writeComDebugText ("DllGetClassObject");
    writeComDebugText ("DllGetClassObject1");

    std::unique_ptr<IClassFactory, ComRelease> factory (new (std::nothrow) CClassFactory (MyAsio::factoryTemplate));

    if (factory == nullptr)
        return nullptr;

    writeComDebugText ("DllGetClassObject_OK");

    void* driver = nullptr;

    if (!succeeded (factory->CreateInstance (nullptr, MyAsio::classId, &driver)))
        return nullptr;

    // The returned pointer takes over the reference CreateInstance handed out, so no further one
    // is added here.
    return AsioDriverPtr (static_cast<IASIO*> (driver));
}

} // namespace zel
