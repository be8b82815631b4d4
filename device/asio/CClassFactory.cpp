#include "CClassFactory.h"

#include "ComDebugText.h"

namespace zel
{

CClassFactory::CClassFactory (const FactoryTemplate& t) noexcept : classTemplate (&t) {}

HRESULT CClassFactory::QueryInterface (REFIID iid, void** object)
{
    writeComDebugText ("QueryInterface");

    if (object == nullptr)
        return E_POINTER;

    if (iid == IID_IUnknown || iid == IID_IClassFactory)
    {
        *object = static_cast<IClassFactory*> (this);
        AddRef();
        return S_OK;
    }

    *object = nullptr;
    return E_NOINTERFACE;
}

uint32_t CClassFactory::AddRef()
{
    return ++referenceCount;
}

uint32_t CClassFactory::Release()
{
    const auto count = --referenceCount;

    if (count == 0)
        delete this;

    return count;
}

HRESULT CClassFactory::CreateInstance (IUnknown* outer, REFIID iid, void** object)
{
    writeComDebugText ("CreateInstance");

    if (object == nullptr)
        return E_POINTER;

    *object = nullptr;

    // An aggregating outer object may only ask for the inner object's own unknown.
    if (outer != nullptr && !(iid == IID_IUnknown))
        return E_NOINTERFACE;

    HRESULT status = S_OK;
    CUnknown* created = classTemplate->create (outer, &status);

    if (created == nullptr)
        return E_OUTOFMEMORY;

    if (status < 0)
    {
        delete created;
        return status;
    }

    // The query takes the caller's reference; the pair around it leaves the object alive
    // exactly when the query succeeded.
    created->NonDelegatingAddRef();
    const auto result = created->NonDelegatingQueryInterface (iid, object);
    created->NonDelegatingRelease();
    return result;
}

HRESULT CClassFactory::LockServer (int32_t lock)
{
    CUnknown::changeServerLocks (lock != 0);
    return S_OK;
}

} // namespace zel
