// The class factory through which the program's audio host makes its ASIO driver.
#pragma once

#include "FactoryTemplate.h"

namespace zel
{

/** Makes objects of the class its template describes. Used by one thread at a time, so its
    reference count is a plain integer; it starts at 1 and the factory deletes itself when
    Release brings it to 0. */
class CClassFactory final : public IClassFactory
{
public:
    explicit CClassFactory (const FactoryTemplate& classTemplate) noexcept;

    HRESULT QueryInterface (REFIID iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    HRESULT CreateInstance (IUnknown* outer, REFIID iid, void** object) override;
    HRESULT LockServer (int32_t lock) override;

private:
    ~CClassFactory() = default;

    const FactoryTemplate* classTemplate;
    uint32_t referenceCount = 1;
};

} // namespace zel
