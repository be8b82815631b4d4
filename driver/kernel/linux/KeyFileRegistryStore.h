// The service key as a small text file of `name=value` lines (decimal DWORDs), by default
// $XDG_STATE_HOME/tolvar-zel/tolvar-zel-service.conf (~/.local/state/... without it).
// Writes replace the file atomically (temporary file, fsync, rename), so a crash leaves
// either the old or the new values. Lines the store does not understand are kept as they are.
#pragma once

#include "driver/kernel/RegistryStore.h"

#include <filesystem>

namespace tz
{

class KeyFileRegistryStore : public RegistryStore
{
public:
    explicit KeyFileRegistryStore (std::filesystem::path file);

    /** Where the driver keeps its values when nothing else is configured. */
    static std::filesystem::path defaultPath();

    const std::filesystem::path& path() const noexcept { return file; }

    std::optional<int32_t> readDword (std::string_view name) override;
    bool writeDwords (std::span<const RegistryValue> values) override;

private:
    std::filesystem::path file;
};

} // namespace tz
