// The service key as a small text file of `name=value` lines (decimal DWORDs; a string value is
// written `name="text"`), by default $XDG_STATE_HOME/tolvar-zel/tolvar-zel-service.conf
// (~/.local/state/... without it).
//
// Writes replace the file atomically: a new file made exclusively under an unpredictable name in
// the same folder (never through a link planted there), written, synced and renamed over the old
// one, so a crash leaves either the old or the new values. Lines the store does not understand
// are kept as they are. The folder is used only while it belongs to the user and nobody else can
// write in it; a folder the store makes gets mode 0700, one that exists keeps its mode. A file
// that exists but cannot be read (too large, not a regular file, no permission) is never
// overwritten: it is renamed beside itself to `<name>.unreadable-<UTC time>` and the values
// start from nothing. A write that would make the file larger than the store reads is refused
// and leaves the file as it is.
#pragma once

#include "driver/kernel/RegistryStore.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <sys/types.h>

namespace tz
{

class KeyFileRegistryStore : public RegistryStore
{
public:
    /** Hears what went wrong where a user would want to know: a file kept aside, a folder refused.
        Each message is told once. */
    using Report = std::function<void (const std::string& message)>;

    explicit KeyFileRegistryStore (std::filesystem::path file, Report report = {});

    /** Where the driver keeps its values when nothing else is configured. */
    static std::filesystem::path defaultPath();

    /** The choice behind defaultPath(): $XDG_STATE_HOME (absolute), else $HOME/.local/state, else
        the user's home folder from the password database (`passwdHome`, when it exists), else a
        folder of the user's own under /tmp, never one shared by all users. */
    static std::filesystem::path defaultPathFor (const char* stateHome, const char* home,
                                                 const std::filesystem::path& passwdHome, uid_t uid);

    /** The largest file the store reads. */
    static constexpr size_t maxFileBytes = 64 * 1024; // a hand-edited monster is not read at all

    const std::filesystem::path& path() const noexcept { return file; }

    /** Empty when the folder is usable or does not exist yet (the first write makes it); else
        why the store refuses it. */
    std::string folderProblem() const;

    std::optional<int32_t> readDword (std::string_view name) override;
    bool writeDwords (std::span<const RegistryValue> values) override;
    bool writeString (std::string_view name, std::string_view text) override;

private:
    struct Entry;
    bool writeEntries (std::span<const Entry> entries);
    void tell (const std::string& message);

    const std::filesystem::path file;
    const Report report;

    std::mutex toldLock;
    std::set<std::string> told;
};

} // namespace tz
