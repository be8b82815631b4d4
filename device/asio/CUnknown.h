// Base of the program's component objects: a non-delegating IUnknown, so that an object can be
// aggregated by an outer object (which then owns its identity) or stand alone.
#pragma once

#include "ComTypes.h"

#include <atomic>
#include <cstdint>

namespace zel
{

/** The object's own identity and reference count, reached by an outer object that aggregates
    it. Slot order: query, add reference, release. */
class INonDelegatingUnknown
{
public:
    virtual HRESULT NonDelegatingQueryInterface (REFIID iid, void** object) = 0;
    virtual uint32_t NonDelegatingAddRef() = 0;
    virtual uint32_t NonDelegatingRelease() = 0;

protected:
    ~INonDelegatingUnknown() = default;
};

class CUnknown : public INonDelegatingUnknown
{
public:
    /** `outer` is the aggregating object's unknown, or nullptr when the object stands alone. */
    explicit CUnknown (IUnknown* outer);
    virtual ~CUnknown();

    CUnknown (const CUnknown&) = delete;
    CUnknown& operator= (const CUnknown&) = delete;

    HRESULT NonDelegatingQueryInterface (REFIID iid, void** object) override;
    uint32_t NonDelegatingAddRef() override;
    uint32_t NonDelegatingRelease() override;

    /** The unknown that the object's interfaces forward to: the outer one when aggregated,
        else the object's own non-delegating unknown. */
    IUnknown* getOwner() noexcept { return owner; }

    /** The object's own IUnknown whose slots are the non-delegating ones: what an aggregating
        outer object keeps, and what a query for IID_IUnknown returns. */
    IUnknown* getNonDelegatingUnknown() noexcept { return &innerUnknown; }

    /** Process-wide count of live objects (constructed and not yet destroyed). */
    static int32_t getLiveObjectCount() noexcept;

    /** Process-wide count of server locks held through IClassFactory::LockServer. */
    static int32_t getServerLockCount() noexcept;
    static void changeServerLocks (bool lock) noexcept;

private:
    // Presents the non-delegating slots as an IUnknown.
    class InnerUnknown final : public IUnknown
    {
    public:
        explicit InnerUnknown (CUnknown& o) : object (o) {}
        HRESULT QueryInterface (REFIID iid, void** result) override;
        uint32_t AddRef() override;
        uint32_t Release() override;

    private:
        CUnknown& object;
    };

    InnerUnknown innerUnknown{*this};
    IUnknown* owner;
    std::atomic<int32_t> referenceCount{0};
};

} // namespace zel
