// The seam through which the device's filter factories become visible to the system: created
// with their device interfaces enabled, exchanged on a rate change, freed at removal. On
// Linux (linux/) each factory is a socket in the device's folder of the run folder.
#pragma once

#include "driver/core/pins/FilterDescriptors.h"

#include <cstdint>
#include <string>

namespace tz
{

struct FilterFactory
{
    const FilterDescriptor* descriptor = nullptr; // the device's, valid while the device exists
    std::string referenceString;                  // the name of its device interfaces
    int32_t rate = 0;                             // the audio filter's rate; 0 for the control filter

    bool isAudio() const noexcept { return rate != 0; }

    static FilterFactory of (const FilterDescriptor& descriptor, int32_t rate)
    {
        // Reference strings are plain ASCII.
        std::string name;
        for (const auto c : descriptor.referenceString)
            name += char (c);
        return {&descriptor, name, rate};
    }
};

class FilterFactories
{
public:
    virtual ~FilterFactories() = default;

    /** Creates the factory and enables its device interfaces; false when it cannot be
        created (the filter is then absent, with no retry). */
    virtual bool create (const FilterFactory& factory) = 0;

    /** Disables the factory's device interfaces and frees it. */
    virtual void destroy (const FilterFactory& factory) = 0;

    /** Replaces the audio factory `from` by `to` (the device's lock is held). The old
        interfaces disappear and the new ones appear. */
    virtual bool exchange (const FilterFactory& from, const FilterFactory& to)
    {
        destroy (from);
        return create (to);
    }
};

} // namespace tz
