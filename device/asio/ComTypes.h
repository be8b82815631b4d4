// The few component-object types the in-process ASIO driver and its host share: identifiers,
// result codes, IUnknown and IClassFactory. Written for this program; on Windows these would be
// the system's own declarations with the same slot order.
#pragma once

#include <cstdint>

namespace zel
{

/** A 128-bit interface or class identifier, fields in their conventional split. */
struct GUID
{
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

constexpr bool operator== (const GUID& a, const GUID& b) noexcept
{
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3)
        return false;

    for (int i = 0; i < 8; ++i)
        if (a.data4[i] != b.data4[i])
            return false;

    return true;
}

using REFIID = const GUID&;
using REFCLSID = const GUID&;
using HRESULT = int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT> (0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT> (0x80004003u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT> (0x8007000Eu);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT> (0x80040111u);

constexpr bool succeeded (HRESULT result) noexcept
{
    return result >= 0;
}

constexpr GUID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

/** Slots 0-2 of every interface: identity and reference counting. */
class IUnknown
{
public:
    virtual HRESULT QueryInterface (REFIID iid, void** object) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    // Objects are destroyed through Release, never through an interface pointer.
    ~IUnknown() = default;
};

/** Releases one reference: the deleter of a smart pointer that owns a reference. */
struct ComRelease
{
    void operator() (IUnknown* object) const noexcept
    {
        if (object != nullptr)
            object->Release();
    }
};

/** Makes objects of one class; slots 3 and 4 after IUnknown's three. */
class IClassFactory : public IUnknown
{
public:
    virtual HRESULT CreateInstance (IUnknown* outer, REFIID iid, void** object) = 0;
    virtual HRESULT LockServer (int32_t lock) = 0;

protected:
    ~IClassFactory() = default;
};

} // namespace zel
