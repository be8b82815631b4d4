// What a class factory needs to know about the one class it makes.
#pragma once

#include "CUnknown.h"

namespace zel
{

/** A static record per creatable class: its class ID and the function that makes an object of
    it for a given outer unknown (nullptr when not aggregated). The function sets `status` to a
    negative result when the object it returns is unusable. */
struct FactoryTemplate
{
    const char* name;
    GUID classId;
    CUnknown* (*create) (IUnknown* outer, HRESULT* status);
};

} // namespace zel
