#include "driver/kernel/linux/KeyFileRegistryStore.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace tz
{
namespace
{
constexpr size_t maxFileBytes = 64 * 1024; // a hand-edited monster is not read at all

bool equalsIgnoringCase (std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;

    for (size_t i = 0; i < a.size(); ++i)
    {
        auto lower = [] (char c) { return (c >= 'A' && c <= 'Z') ? char (c - 'A' + 'a') : c; };
        if (lower (a[i]) != lower (b[i]))
            return false;
    }
    return true;
}

std::string_view trim (std::string_view s) noexcept
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix (1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix (1);
    return s;
}

struct Entry
{
    std::string_view name;
    std::string_view value;
};

std::optional<Entry> parseLine (std::string_view line) noexcept
{
    const auto t = trim (line);
    if (t.empty() || t.front() == '#')
        return std::nullopt;

    const auto eq = t.find ('=');
    if (eq == std::string_view::npos)
        return std::nullopt;

    return Entry{trim (t.substr (0, eq)), trim (t.substr (eq + 1))};
}

// A DWORD as text: decimal, signed or unsigned 32-bit; anything else is unreadable.
std::optional<int32_t> parseDword (std::string_view text) noexcept
{
    int64_t v = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars (text.data(), end, v);
    if (ec != std::errc() || ptr != end || text.empty())
        return std::nullopt;
    if (v < INT32_MIN || v > int64_t (UINT32_MAX))
        return std::nullopt;
    return static_cast<int32_t> (static_cast<uint32_t> (v));
}

std::optional<std::vector<std::string>> readLines (const std::filesystem::path& file)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size (file, ec);
    if (ec || size > maxFileBytes)
        return std::nullopt;

    std::ifstream in (file, std::ios::binary);
    if (!in)
        return std::nullopt;

    std::vector<std::string> lines;
    for (std::string line; std::getline (in, line);)
        lines.push_back (std::move (line));
    return lines;
}

bool writeAll (int fd, const std::string& text) noexcept
{
    size_t done = 0;
    while (done < text.size())
    {
        const auto n = ::write (fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t (n);
    }
    return true;
}
} // namespace

KeyFileRegistryStore::KeyFileRegistryStore (std::filesystem::path f) : file (std::move (f)) {}

std::filesystem::path KeyFileRegistryStore::defaultPath()
{
    std::filesystem::path base;
    if (const char* state = std::getenv ("XDG_STATE_HOME"); state != nullptr && *state == '/')
        base = state;
    else if (const char* home = std::getenv ("HOME"); home != nullptr && *home != 0)
        base = std::filesystem::path (home) / ".local" / "state";
    else
        base = "/tmp";

    return base / "tolvar-zel" / "tolvar-zel-service.conf";
}

std::optional<int32_t> KeyFileRegistryStore::readDword (std::string_view name)
{
    const auto lines = readLines (file);
    if (!lines)
        return std::nullopt;

    // The last readable line for a name wins, as after a hand edit that appended a value.
    std::optional<int32_t> result;
    for (const auto& line : *lines)
        if (const auto entry = parseLine (line); entry && equalsIgnoringCase (entry->name, name))
            if (const auto v = parseDword (entry->value))
                result = v;

    return result;
}

bool KeyFileRegistryStore::writeDwords (std::span<const RegistryValue> values)
{
    // Writers in this process take turns: each one reads, merges and replaces the whole file.
    static std::mutex writers;
    std::lock_guard turn (writers);

    auto lines = readLines (file).value_or (std::vector<std::string>{});

    for (const auto& v : values)
    {
        const auto text = std::string (v.name) + "=" + std::to_string (v.value);
        bool placed = false;

        for (auto it = lines.begin(); it != lines.end();)
        {
            const auto entry = parseLine (*it);
            if (entry && equalsIgnoringCase (entry->name, v.name))
            {
                if (placed)
                {
                    it = lines.erase (it);
                    continue;
                }
                *it = text;
                placed = true;
            }
            ++it;
        }

        if (!placed)
            lines.push_back (text);
    }

    std::string contents;
    for (const auto& line : lines)
        contents += line + "\n";

    std::error_code ec;
    const auto folder = file.parent_path();
    if (!folder.empty())
    {
        std::filesystem::create_directories (folder, ec);
        if (ec)
            return false;
        std::filesystem::permissions (folder, std::filesystem::perms::owner_all, ec);
    }

    const auto temp = file.string() + ".tmp." + std::to_string (::getpid());
    const int fd = ::open (temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;

    const bool written = writeAll (fd, contents) && ::fsync (fd) == 0;
    const bool closed = ::close (fd) == 0;

    if (!written || !closed || ::rename (temp.c_str(), file.c_str()) != 0)
    {
        ::unlink (temp.c_str());
        return false;
    }

    // Make the rename itself durable.
    if (const int dir = ::open (folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0)
    {
        ::fsync (dir);
        ::close (dir);
    }
    return true;
}

} // namespace tz
