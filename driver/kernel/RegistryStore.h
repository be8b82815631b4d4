// The driver's persisted values: DWORD values under its service key, and the string value start-up
// leaves in the device's hardware key. A value that is missing or unreadable reads as absent;
// writes are all-or-nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tz
{

struct RegistryValue
{
    std::string_view name;
    int32_t value = 0;
};

class RegistryStore
{
public:
    virtual ~RegistryStore() = default;

    /** The value's 32-bit data, or nothing when the key or the value cannot be read.
        Names compare case-insensitively. */
    virtual std::optional<int32_t> readDword (std::string_view name) = 0;

    /** Writes the values together; false when the store could not be written (the earlier
        contents then stay as they were). */
    virtual bool writeDwords (std::span<const RegistryValue> values) = 0;

    /** Writes one string value (a value the driver writes and never reads back); false when the
        store could not be written. */
    virtual bool writeString (std::string_view name, std::string_view text) = 0;
};

} // namespace tz
