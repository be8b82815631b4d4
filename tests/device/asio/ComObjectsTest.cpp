// The component-object base and the class factory: identity, reference counts, aggregation,
// creation failures and the process-wide counters.
#include "device/asio/CClassFactory.h"
#include "device/asio/CUnknown.h"

#include <gtest/gtest.h>

#include <memory>

using namespace zel;

namespace
{
// The aggregation test also requests this id, to show that with an outer object even the class's
// own id is refused and only IUnknown is given.
constexpr GUID probeClassId{0x12345678, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID otherId{0x87654321, 0x3333, 0x4444, {8, 7, 6, 5, 4, 3, 2, 1}};

// A class of the factory's kind whose creation the tests steer.
class Probe : public CUnknown
{
public:
    explicit Probe (IUnknown* outer) : CUnknown (outer) {}

    ~Probe() override
    {
        ++destroyed;

        // Something touching the object while it goes must not destroy it a second time.
        if (touchWhileDestroyed)
        {
            // The pair takes the count up and back down while the destructor runs; a Release that
            // deleted at zero again would raise destroyed to 2.
            NonDelegatingAddRef();
            NonDelegatingRelease();
        }
    }

    // Static because the factory makes the probe, so a test has no instance to set up beforehand.
    // The values outlive a test, hence the resets in SetUp.
    static inline int destroyed = 0;
    static inline bool touchWhileDestroyed = false;
    static inline HRESULT nextStatus = S_OK;
    static inline bool failAllocation = false;

    static CUnknown* create (IUnknown* outer, HRESULT* status)
    {
        // Leaves *status unwritten, so the null pointer alone has to tell the factory of the
        // failure.
        if (failAllocation)
            return nullptr;

        *status = nextStatus;
        // Returns an object even when nextStatus is a failure, so the factory has something to
        // destroy as well as a status to report.
        return new Probe (outer);
    }
};

const FactoryTemplate probeTemplate{"Probe", probeClassId, &Probe::create};

// An outer object that records what its aggregated inner object forwards to it.
class RecordingOuter final : public IUnknown
{
public:
    HRESULT QueryInterface (REFIID, void** object) override
    {
        ++queries;
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Nothing is deleted at zero: the outer lives on the test's stack and only counts.
    uint32_t AddRef() override { return uint32_t (++references); }
    uint32_t Release() override { return uint32_t (--references); }

    int queries = 0;
    int references = 1;
};

struct ComObjects : ::testing::Test
{
    void SetUp() override
    {
        Probe::destroyed = 0;
        Probe::touchWhileDestroyed = false;
        Probe::nextStatus = S_OK;
        Probe::failAllocation = false;
        liveAtStart = CUnknown::getLiveObjectCount();
        factory.reset (new CClassFactory (probeTemplate));
    }

    void TearDown() override
    {
        // release() empties the unique_ptr so that Release runs once and its result can be
        // checked: 0 shows the test left only the fixture's reference.
        EXPECT_EQ (factory.release()->Release(), 0u);
        EXPECT_EQ (CUnknown::getLiveObjectCount(), liveAtStart);
    }

    int32_t liveAtStart = 0;
    std::unique_ptr<IClassFactory, ComRelease> factory;
};
} // namespace

TEST_F (ComObjects, FactoryAnswersForItsOwnInterfacesOnly)
{
    void* object = nullptr;
    EXPECT_EQ (factory->QueryInterface (IID_IClassFactory, &object), S_OK);
    EXPECT_EQ (object, factory.get());
    EXPECT_EQ (factory->QueryInterface (IID_IUnknown, &object), S_OK);
    // One reference from the start and two from the successful queries make 3, so the releases
    // return 2 and then 1.
    EXPECT_EQ (factory->Release(), 2u);
    EXPECT_EQ (factory->Release(), 1u);

    // A non-null start value, so that the null expected below must come from the failing query.
    object = factory.get();
    EXPECT_EQ (factory->QueryInterface (otherId, &object), E_NOINTERFACE);
    EXPECT_EQ (object, nullptr);
    EXPECT_EQ (factory->QueryInterface (IID_IUnknown, nullptr), E_POINTER);
}

TEST_F (ComObjects, CreatedObjectHoldsExactlyTheCallersReference)
{
    void* object = nullptr;
    ASSERT_EQ (factory->CreateInstance (nullptr, IID_IUnknown, &object), S_OK);
    // The baseline was taken before the factory was made, so the factory itself is not in this
    // count.
    EXPECT_EQ (CUnknown::getLiveObjectCount(), liveAtStart + 1);

    auto* unknown = static_cast<IUnknown*> (object);
    EXPECT_EQ (unknown->AddRef(), 2u);
    EXPECT_EQ (unknown->Release(), 1u);
    EXPECT_EQ (unknown->Release(), 0u);
    EXPECT_EQ (Probe::destroyed, 1);
}

TEST_F (ComObjects, QueryForAnUnknownInterfaceLeavesNoObjectBehind)
{
    void* object = &object;
    EXPECT_EQ (factory->CreateInstance (nullptr, otherId, &object), E_NOINTERFACE);
    EXPECT_EQ (object, nullptr);
    EXPECT_EQ (Probe::destroyed, 1);
}

TEST_F (ComObjects, CreationFailuresAreReportedAndCleanedUp)
{
    void* object = nullptr;
    EXPECT_EQ (factory->CreateInstance (nullptr, IID_IUnknown, nullptr), E_POINTER);

    Probe::nextStatus = E_OUTOFMEMORY;
    EXPECT_EQ (factory->CreateInstance (nullptr, IID_IUnknown, &object), E_OUTOFMEMORY);
    EXPECT_EQ (Probe::destroyed, 1);

    Probe::nextStatus = S_OK;
    // A null object gives E_OUTOFMEMORY even though nextStatus is S_OK.
    Probe::failAllocation = true;
    EXPECT_EQ (factory->CreateInstance (nullptr, IID_IUnknown, &object), E_OUTOFMEMORY);
    EXPECT_EQ (object, nullptr);
}

TEST_F (ComObjects, AggregatedObjectKeepsItsOwnCountAndOffersOnlyItsUnknown)
{
    RecordingOuter outer;
    void* object = nullptr;
    EXPECT_EQ (factory->CreateInstance (&outer, probeClassId, &object), E_NOINTERFACE);
    // Zero means the request was refused before a probe was made; a leaked one would show in
    // TearDown's live count.
    EXPECT_EQ (Probe::destroyed, 0);

    ASSERT_EQ (factory->CreateInstance (&outer, IID_IUnknown, &object), S_OK);

    // The outer keeps the inner object's non-delegating unknown; the inner object's owner is
    // the outer.
    auto* inner = static_cast<IUnknown*> (object);
    void* again = nullptr;
    EXPECT_EQ (inner->QueryInterface (IID_IUnknown, &again), S_OK);
    EXPECT_EQ (again, inner);
    // The query took the inner count from 1 to 2, so this returns 1. The outer staying at 1 shows
    // that this unknown does not forward to it.
    EXPECT_EQ (inner->Release(), 1u);
    EXPECT_EQ (outer.references, 1);
    EXPECT_EQ (inner->Release(), 0u);
    EXPECT_EQ (Probe::destroyed, 1);
}

TEST_F (ComObjects, ReferencesTakenDuringDestructionDoNotDestroyTwice)
{
    Probe::touchWhileDestroyed = true;
    void* object = nullptr;
    ASSERT_EQ (factory->CreateInstance (nullptr, IID_IUnknown, &object), S_OK);
    EXPECT_EQ (static_cast<IUnknown*> (object)->Release(), 0u);
    EXPECT_EQ (Probe::destroyed, 1);
}

TEST_F (ComObjects, LockServerCountsLocksAndUnlocks)
{
    const auto before = CUnknown::getServerLockCount();
    EXPECT_EQ (factory->LockServer (1), S_OK);
    // Any non-zero argument is one lock: 1 and 5 together add 2, not 6, and take two unlocks.
    EXPECT_EQ (factory->LockServer (5), S_OK);
    EXPECT_EQ (CUnknown::getServerLockCount(), before + 2);
    EXPECT_EQ (factory->LockServer (0), S_OK);
    EXPECT_EQ (factory->LockServer (0), S_OK);
    EXPECT_EQ (CUnknown::getServerLockCount(), before);
}
