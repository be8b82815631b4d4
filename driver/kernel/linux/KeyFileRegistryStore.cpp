/*
 * Keeps the driver's values as name=value lines in one text file inside a private folder. A read
 * opens and checks the folder, loads the whole file and searches its lines; a write does the same,
 * merges the new values into the lines and renames a finished temporary file over the old one.
 * File steps go through the folder's open descriptor, and one process-wide mutex spans each read
 * or write from start to end. A file that cannot be read is renamed aside, and problems are told
 * once each through the report callback.
 */
#include "driver/kernel/linux/KeyFileRegistryStore.h"

#include "driver/kernel/linux/PrivateFolder.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tz
{
namespace
{

// Folds only A to Z, so the result does not depend on the locale; other bytes must match exactly.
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

// Drops a trailing carriage return too, so a file saved with CRLF line ends parses the same.
std::string_view trim (std::string_view s) noexcept
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix (1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix (1);
    return s;
}

// Both views point into the parsed line and are valid only while that line is unchanged.
struct Entry
{
    std::string_view name;
    std::string_view value;
};

// Splits at the first '=', so a value may itself contain one: " Rate = 48000" gives "Rate" and
// "48000". Blank lines, '#' lines and lines without '=' give nothing.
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
    // Parsed in 64 bits so that both 32-bit ranges fit before the check below.
    int64_t v = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars (text.data(), end, v);
    // The whole text must be a number: "12x" stops short of the end, and a quoted string fails at
    // its first character.
    if (ec != std::errc() || ptr != end || text.empty())
        return std::nullopt;
    if (v < INT32_MIN || v > int64_t (UINT32_MAX))
        return std::nullopt;
    // Signed and unsigned spellings of the same bits meet here: "4294967295" and "-1" both give
    // -1, while "4294967296" was refused above.
    return static_cast<int32_t> (static_cast<uint32_t> (v));
}

/** A descriptor closed when it goes. */
class Descriptor
{
public:
    Descriptor() noexcept = default;
    explicit Descriptor (int fdToOwn) noexcept : fd (fdToOwn) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close (fd);
    }
    // The source is left at -1, so exactly one object closes the descriptor.
    Descriptor (Descriptor&& other) noexcept : fd (std::exchange (other.fd, -1)) {}
    Descriptor& operator= (Descriptor&&) = delete;

    int get() const noexcept { return fd; }
    // Gives up ownership, for a caller that must see the result of close itself.
    int release() noexcept { return std::exchange (fd, -1); }

private:
    int fd = -1;
};

std::filesystem::path folderOf (const std::filesystem::path& file)
{
    // A bare file name has an empty parent path, which cannot be opened; "." means the same
    // folder.
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path (".");
}

/** The store's folder, opened once so that every later step works in the folder that was
    checked, whatever is renamed meanwhile. Not open, with no problem, when it does not exist. */
struct OpenFolder
{
    Descriptor fd;
    std::string problem;
};

// With `create` the folders are made first, and failing that ends the attempt. Callers must look
// at `problem` before `fd`, since a folder that fails the check is returned open along with its
// problem.
OpenFolder openFolder (const std::filesystem::path& folder, bool create)
{
    if (create)
        if (auto problem = createPrivateFolders (folder); !problem.empty())
            return {Descriptor(), std::move (problem)};

    Descriptor fd (::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
    {
        // For a read, a folder that does not exist yet simply means no values; after `create` the
        // same error is a problem to tell.
        if (errno == ENOENT && !create)
            return {};
        return {Descriptor(), "cannot open the folder " + folder.string() + ": " + std::strerror (errno)};
    }

    // Checks the opened descriptor, so the folder judged is the one that later steps use even if
    // the path is renamed in between.
    auto problem = privateFolderProblem (fd.get(), folder);
    return {std::move (fd), std::move (problem)};
}

struct Contents
{
    // A folder in the file's place has its own state because, unlike an unreadable file, it is not
    // moved aside.
    enum class State
    {
        missing,
        read,
        unreadable,
        folder
    };

    State state = State::missing;
    std::vector<std::string> lines;
    std::string why; // unreadable only
};

Contents readContents (int folderFd, const std::string& name)
{
    using State = Contents::State;

    // Not through a link, and a FIFO in its place does not block.
    Descriptor fd (::openat (folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
    {
        if (errno == ENOENT)
            return {};
        // O_NOFOLLOW makes the open fail with ELOOP when the last part of the path is a symbolic
        // link.
        if (errno == ELOOP)
            return {State::unreadable, {}, "it is a link"};
        return {State::unreadable, {}, std::strerror (errno)};
    }

    struct stat info
    {
    };
    if (::fstat (fd.get(), &info) != 0)
        return {State::unreadable, {}, std::strerror (errno)};
    if (S_ISDIR (info.st_mode))
        return {State::folder, {}, {}};
    if (!S_ISREG (info.st_mode))
        return {State::unreadable, {}, "it is not a regular file"};

    const auto tooLarge = "it is larger than " + std::to_string (KeyFileRegistryStore::maxFileBytes / 1024) + " KB";
    if (uint64_t (info.st_size) > KeyFileRegistryStore::maxFileBytes)
        return {State::unreadable, {}, tooLarge};

    // One byte more than allowed tells a file that grew since the size was looked at.
    std::string text (KeyFileRegistryStore::maxFileBytes + 1, '\0');
    size_t got = 0;
    // A read may return fewer bytes than asked, so this goes on until the end of the file or a
    // full buffer; an interrupted call is repeated.
    while (got < text.size())
    {
        const auto n = ::read (fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {State::unreadable, {}, std::strerror (errno)};
        if (n == 0)
            break;
        got += size_t (n);
    }
    if (got > KeyFileRegistryStore::maxFileBytes)
        return {State::unreadable, {}, tooLarge};
    text.resize (got);

    Contents contents{State::read, {}, {}};
    // Without a final newline the last line ends at the text's size, and `at` then passes it and
    // ends the loop. "a=1\nb=2" and "a=1\nb=2\n" both give two lines.
    for (size_t at = 0; at < text.size();)
    {
        const auto end = std::min (text.find ('\n', at), text.size());
        contents.lines.push_back (text.substr (at, end - at));
        at = end + 1;
    }
    return contents;
}

// Resolves to one second only, so two files moved aside within the same second get the same stamp;
// moveAside adds a number then.
std::string utcStamp()
{
    const auto now = std::time (nullptr);
    std::tm utc{};
    ::gmtime_r (&now, &utc);
    char stamp[32];
    std::strftime (stamp, sizeof (stamp), "%Y%m%dT%H%M%SZ", &utc);
    return stamp;
}

/** Renames `name` beside itself without replacing anything; the new name, or empty. */
std::string moveAside (int folderFd, const std::string& name)
{
    const auto base = name + ".unreadable-" + utcStamp();
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto aside = attempt == 0 ? base : base + "-" + std::to_string (attempt);
        // RENAME_NOREPLACE fails with EEXIST where a plain rename would overwrite a copy kept
        // earlier. Only that error is worth another name: the first try has no number, later ones
        // end in -1 up to -99.
        if (::renameat2 (folderFd, name.c_str(), folderFd, aside.c_str(), RENAME_NOREPLACE) == 0)
            return aside;
        if (errno != EEXIST)
            return {};
    }
    return {};
}

bool writeAll (int fd, const std::string& text) noexcept
{
    size_t done = 0;
    while (done < text.size())
    {
        const auto n = ::write (fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as failure as well, since repeating a write that makes no progress could
        // loop forever.
        if (n <= 0)
            return false;
        done += size_t (n);
    }
    return true;
}

/** A new file in the folder, made exclusively under a name nobody can guess, never through a
    link; mode 0600 whatever the umask. */
Descriptor createTemporary (int folderFd, const std::string& name, std::string& tempName)
{
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        uint64_t random = 0;
        // A short result counts as failure, so a name is never built from partly filled random
        // bytes.
        if (::getrandom (&random, sizeof (random), 0) != sizeof (random))
            return Descriptor();

        char suffix[24];
        std::snprintf (suffix, sizeof (suffix), "%016llx", static_cast<unsigned long long> (random));
        // Placed in the same folder as the target, so that the final rename stays within one file
        // system and replaces the file in one step.
        tempName = "." + name + ".new-" + suffix;

        Descriptor fd (
            ::openat (folderFd, tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() >= 0)
        {
            if (::fchmod (fd.get(), 0600) != 0)
            {
                ::unlinkat (folderFd, tempName.c_str(), 0);
                return Descriptor();
            }
            return fd;
        }
        // Only a name already taken is worth another random number; other errors would come back
        // on each attempt.
        if (errno != EEXIST)
            return Descriptor();
    }
    return Descriptor();
}

// Every store in the process takes turns: a write reads, merges and replaces the whole file,
// and a read may move an unreadable file aside.
std::mutex storeTurns;
} // namespace

// One value ready to be written, with `text` already in its file form. The name is a view, so the
// caller's string must outlive the write. Inside the member functions `Entry` means this type, not
// the parsed one above.
struct KeyFileRegistryStore::Entry
{
    std::string_view name;
    std::string text;
};

KeyFileRegistryStore::KeyFileRegistryStore (std::filesystem::path f, Report r)
    : file (std::move (f)), report (std::move (r))
{
}

std::filesystem::path KeyFileRegistryStore::defaultPath()
{
    std::filesystem::path passwdHome;
    // getpwuid_r puts the strings of the entry here, so `pw_dir` is valid only while this buffer
    // lives.
    std::vector<char> buffer (16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r (::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr)
    {
        // Only a real home folder of the user's own: service users are often given "/" or
        // "/nonexistent", where nothing of theirs belongs.
        struct stat info
        {
        };
        if (found->pw_dir[0] == '/' && ::stat (found->pw_dir, &info) == 0 && S_ISDIR (info.st_mode) &&
            info.st_uid == ::getuid())
            passwdHome = found->pw_dir;
    }

    return defaultPathFor (std::getenv ("XDG_STATE_HOME"), std::getenv ("HOME"), passwdHome, ::getuid());
}

// Takes the first usable base: XDG_STATE_HOME, HOME, the checked home folder, then /tmp. A
// variable that is unset, empty or relative is passed over, so the result does not depend on the
// working directory. The last resort carries the user id to keep users apart: uid 1000 gets the
// folder /tmp/tolvar-zel-state-1000.
std::filesystem::path KeyFileRegistryStore::defaultPathFor (const char* stateHome, const char* home,
                                                            const std::filesystem::path& passwdHome, uid_t uid)
{
    const auto fileName = "tolvar-zel-service.conf";
    if (stateHome != nullptr && *stateHome == '/')
        return std::filesystem::path (stateHome) / "tolvar-zel" / fileName;
    if (home != nullptr && *home == '/')
        return std::filesystem::path (home) / ".local" / "state" / "tolvar-zel" / fileName;
    if (!passwdHome.empty())
        return passwdHome / ".local" / "state" / "tolvar-zel" / fileName;
    return std::filesystem::path ("/tmp") / ("tolvar-zel-state-" + std::to_string (uid)) / fileName;
}

// Creates nothing, and a folder that does not exist yet is no problem: the text is then empty.
std::string KeyFileRegistryStore::folderProblem() const
{
    return openFolder (folderOf (file), false).problem;
}

// Passes each distinct message on once per store, so a fault met at every read does not flood the
// log. The callback runs after `toldLock` is released, but readDword and writeEntries still hold
// `storeTurns` around it, so it must not read or write a store itself or it would deadlock.
void KeyFileRegistryStore::tell (const std::string& message)
{
    {
        std::lock_guard guard (toldLock);
        if (!told.insert (message).second)
            return;
    }
    if (report)
        report (message);
}

// Reads the file afresh on each call, so an edit made while the program runs is seen at the next
// read.
std::optional<int32_t> KeyFileRegistryStore::readDword (std::string_view name)
{
    std::lock_guard turn (storeTurns);

    const auto folder = openFolder (folderOf (file), false);
    if (!folder.problem.empty())
    {
        tell (folder.problem + ": the device settings are neither read nor kept there");
        return std::nullopt;
    }
    if (folder.fd.get() < 0)
        return std::nullopt;

    const auto fileName = file.filename().string();
    const auto contents = readContents (folder.fd.get(), fileName);
    if (contents.state == Contents::State::unreadable)
    {
        // Kept aside now, so that the next save cannot replace what a user may still want.
        const auto aside = moveAside (folder.fd.get(), fileName);
        tell ("the settings file " + file.string() + " cannot be read (" + contents.why + ")" +
              (aside.empty() ? "; it cannot be moved aside either and is left as it is"
                             : "; it is kept as " + (folderOf (file) / aside).string()) +
              ", and the device settings start from their defaults");
        return std::nullopt;
    }
    // A missing file and a folder in its place both read as absent; only a write tells of the
    // folder.
    if (contents.state != Contents::State::read)
        return std::nullopt;

    // The last readable line for a name wins, as after a hand edit that appended a value.
    std::optional<int32_t> result;
    // A later line that does not parse leaves the earlier result alone: "Rate=1", "rate=3",
    // "Rate=x" gives 3.
    for (const auto& line : contents.lines)
        if (const auto entry = parseLine (line); entry && equalsIgnoringCase (entry->name, name))
            if (const auto v = parseDword (entry->value))
                result = v;

    return result;
}

bool KeyFileRegistryStore::writeDwords (std::span<const RegistryValue> values)
{
    // The values go down as one batch, so a single rename brings in all of them or none.
    std::vector<Entry> entries;
    entries.reserve (values.size());
    for (const auto& v : values)
        entries.push_back ({v.name, std::to_string (v.value)});
    return writeEntries (entries);
}

bool KeyFileRegistryStore::writeString (std::string_view name, std::string_view text)
{
    // One line per value, and the quotes tell a string from a DWORD.
    if (text.find_first_of ("\"\n\r") != std::string_view::npos)
        return false;

    const Entry entry{name, "\"" + std::string (text) + "\""};
    return writeEntries ({&entry, 1});
}

bool KeyFileRegistryStore::writeEntries (std::span<const Entry> entries)
{
    // Checked before the file is touched, so one bad name refuses the whole batch. An '=' or a
    // line break in a name would make the line parse as something else, and a leading '#' would
    // turn it into a comment.
    for (const auto& e : entries)
        if (e.name.empty() || e.name.find_first_of ("=\n\r#") != std::string_view::npos)
            return false;

    // Held from the read to the rename; otherwise two writers could merge into the same old
    // contents and the later rename would lose the other's values.
    std::lock_guard turn (storeTurns);

    const auto folder = openFolder (folderOf (file), true);
    if (!folder.problem.empty())
    {
        tell (folder.problem + ": the device settings are neither read nor kept there");
        return false;
    }
    const int dir = folder.fd.get();

    const auto fileName = file.filename().string();
    auto contents = readContents (dir, fileName);
    // Caught early because renaming a file over a folder would fail at the very end anyway.
    if (contents.state == Contents::State::folder)
    {
        tell ("the settings file " + file.string() + " is a folder: the device settings are not kept");
        return false;
    }
    if (contents.state == Contents::State::unreadable)
    {
        const auto aside = moveAside (dir, fileName);
        // Stricter than readDword, which carries on here: the rename at the end would replace the
        // file that could not be kept.
        if (aside.empty())
        {
            tell ("the settings file " + file.string() + " cannot be read (" + contents.why +
                  ") nor moved aside: the device settings are not kept");
            return false;
        }
        tell ("the settings file " + file.string() + " cannot be read (" + contents.why + "); it is kept as " +
              (folderOf (file) / aside).string() + ", and the device settings start from their defaults");
        contents.lines.clear();
    }

    // A missing file starts with no lines. Comments, blank lines and values under other names stay
    // where they are.
    auto& lines = contents.lines;
    for (const auto& e : entries)
    {
        const auto text = std::string (e.name) + "=" + e.text;
        bool placed = false;

        // The first line with this name takes the new value and later ones are removed, because
        // readDword lets the last one win and an old duplicate would hide the new value. Writing
        // rate=3 into "Rate=1", "# note", "rate=2" leaves "rate=3", "# note".
        for (auto it = lines.begin(); it != lines.end();)
        {
            const auto entry = parseLine (*it);
            if (entry && equalsIgnoringCase (entry->name, e.name))
            {
                if (placed)
                {
                    // erase returns the following line, so the increment below must be skipped or
                    // that line would be missed.
                    it = lines.erase (it);
                    continue;
                }
                *it = text;
                // The assignment above may invalidate the views in `entry`, so they must not be
                // used from here on.
                placed = true;
            }
            ++it;
        }

        if (!placed)
            lines.push_back (text);
    }

    // Every line gets its newline back, including a last line that had none.
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";

    // A file past the limit would be refused and kept aside at the next read, with every value
    // in it: the file stays as it is instead, and these values are not kept.
    if (text.size() > maxFileBytes)
    {
        tell ("the settings file " + file.string() + " would grow past " + std::to_string (maxFileBytes / 1024) +
              " KB: it is left as it is and the device settings are not kept");
        return false;
    }

    std::string tempName;
    auto temp = createTemporary (dir, fileName, tempName);
    if (temp.get() < 0)
        return false;

    // The data must reach the disk before the rename; otherwise a crash could leave the real name
    // on an empty or partial file.
    const bool written = writeAll (temp.get(), text) && ::fsync (temp.get()) == 0;
    // Closes even after a failed write, and by hand because close can report a late write error
    // that the destructor would drop. release() keeps the destructor from closing the same number
    // again.
    const bool closed = ::close (temp.release()) == 0;

    // The rename is tried only when all the earlier steps succeeded, so on failure the old file is
    // untouched and just the temporary one is removed.
    if (!written || !closed || ::renameat (dir, tempName.c_str(), dir, fileName.c_str()) != 0)
    {
        ::unlinkat (dir, tempName.c_str(), 0);
        return false;
    }

    // Make the rename itself durable.
    ::fsync (dir);
    return true;
}

} // namespace tz
