/*
 * Keeps each component object's reference count and two process-wide totals, live objects and
 * server locks. Calls through innerUnknown land in the NonDelegating methods, which act on this
 * object alone even when it is aggregated. The count starts at zero, so a creator must add a
 * reference before it queries and releases.
 */
#include "CUnknown.h"

namespace zel
{

namespace
{
std::atomic<int32_t> liveObjects{0};
std::atomic<int32_t> serverLocks{0};
} // namespace

// The outer object gets no reference here: it holds this one, and a reference back would keep both
// alive for ever.
CUnknown::CUnknown (IUnknown* outer) : owner (outer != nullptr ? outer : &innerUnknown)
{
    ++liveObjects;
}

CUnknown::~CUnknown()
{
    --liveObjects;
}

HRESULT CUnknown::NonDelegatingQueryInterface (REFIID iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;

    if (iid == IID_IUnknown)
    {
        *object = getNonDelegatingUnknown();
        // Counted here even when aggregated, because the pointer handed out also releases here.
        NonDelegatingAddRef();
        return S_OK;
    }

    *object = nullptr;
    return E_NOINTERFACE;
}

uint32_t CUnknown::NonDelegatingAddRef()
{
    const auto count = ++referenceCount;
    return static_cast<uint32_t> (count > 1 ? count : 1);
}

uint32_t CUnknown::NonDelegatingRelease()
{
    const auto count = --referenceCount;

    if (count == 0)
    {
        // Anything that adds and releases a reference while the object is being destroyed
        // must not bring the count to zero a second time.
        referenceCount = 1;
        delete this;
        return 0;
    }

    return static_cast<uint32_t> (count > 1 ? count : 1);
}

int32_t CUnknown::getLiveObjectCount() noexcept
{
    return liveObjects.load();
}

int32_t CUnknown::getServerLockCount() noexcept
{
    return serverLocks.load();
}

void CUnknown::changeServerLocks (bool lock) noexcept
{
    if (lock)
        ++serverLocks;
    else
        --serverLocks;
}

HRESULT CUnknown::InnerUnknown::QueryInterface (REFIID iid, void** result)
{
    return object.NonDelegatingQueryInterface (iid, result);
}

uint32_t CUnknown::InnerUnknown::AddRef()
{
    return object.NonDelegatingAddRef();
}

uint32_t CUnknown::InnerUnknown::Release()
{
    return object.NonDelegatingRelease();
}

} // namespace zel
