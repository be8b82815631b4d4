// The seam through which the device's filter factories become visible to the system: created
// with their device interfaces enabled, exchanged on a rate change, freed at removal. On
// Linux (linux/) each factory is a socket in the device's folder of the run folder.
#pragma once

#include <cstdint>
#include <string>

namespace tz
{

struct FilterFactory
{
    enum class Kind
    {
        control, // no pins: the program's way in
        audio    // one playback and one capture pin at `rate`
    };

    Kind kind = Kind::control;
    std::string referenceString;
    int32_t rate = 0; // audio filters only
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
