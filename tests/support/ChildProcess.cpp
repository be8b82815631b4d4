/*
 * Starts child processes through posix_spawn, with a chosen environment, output file and working
 * folder. Both entry points first merge the caller's environment entries with the inherited ones;
 * startCommand then also searches that merged PATH for a bare name. The shared spawn step turns
 * the strings into the null-terminated pointer arrays the system call takes, and returns a pid or
 * -1.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace zeltest
{

namespace
{
// The pointers refer to the characters of `strings`, so that vector must outlive them and stay
// unchanged; spawn keeps its own copies for this.
std::vector<char*> pointersTo (std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& s : strings)
        pointers.push_back (s.data());
    pointers.push_back (nullptr);
    return pointers;
}

std::vector<std::string> environmentWith (const std::vector<std::string>& replacements)
{
    std::vector<std::string> entries (replacements);
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry (*e);
        // The name keeps its '=', so a replacement "PATH=/x" drops an inherited "PATH=/bin" but
        // leaves "PATHEXT=a" alone.
        const auto name = entry.substr (0, entry.find ('=') + 1);
        bool replaced = false;
        for (const auto& r : replacements)
            replaced = replaced || r.rfind (name, 0) == 0;
        if (!replaced)
            entries.push_back (entry);
    }
    return entries;
}

/** Where a shell in `workingFolder` finds `name` along the PATH among `environment`; empty when
    nowhere. */
std::string lookUp (const std::string& name, const std::vector<std::string>& environment,
                    const std::filesystem::path& workingFolder)
{
    std::string path = "/usr/local/bin:/usr/bin:/bin";
    // No break: the last PATH entry wins, and the default above serves only when there is none.
    for (const auto& entry : environment)
        if (entry.rfind ("PATH=", 0) == 0)
            path = entry.substr (5);

    size_t from = 0;
    for (;;)
    {
        const auto to = path.find (':', from);
        // An empty entry is the working folder, and a relative one lies below it.
        const std::filesystem::path folder =
            path.substr (from, to == std::string::npos ? std::string::npos : to - from);
        const auto candidate = (folder.is_absolute() ? folder : workingFolder / folder) / name;
        if (::access (candidate.c_str(), X_OK) == 0)
            return candidate.string();
        if (to == std::string::npos)
            return {};
        from = to + 1;
    }
}

pid_t spawn (const std::string& file, std::vector<std::string> argv, std::vector<std::string> env,
             const std::filesystem::path& output, const std::filesystem::path& workingFolder)
{
    auto argPointers = pointersTo (argv);
    auto envPointers = pointersTo (env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // File actions run in the order they were added, so the folder changes first and a relative
    // `output` is then opened below it.
    if (!workingFolder.empty())
        posix_spawn_file_actions_addchdir_np (&actions, workingFolder.c_str());
    if (!output.empty())
    {
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Standard error joins the descriptor just opened, so both streams share one file offset
        // and do not overwrite each other.
        posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);
    }

    pid_t pid = -1;
    const int spawned = ::posix_spawn (&pid, file.c_str(), &actions, nullptr, argPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy (&actions);
    // posix_spawn returns an error number instead of setting errno, and only its 0 makes `pid`
    // meaningful.
    return spawned == 0 ? pid : -1;
}
} // namespace

pid_t startChild (const std::vector<std::string>& arguments, const std::filesystem::path& output,
                  const std::vector<std::string>& environment)
{
    if (arguments.empty())
        return -1;

    return spawn (arguments[0], arguments, environmentWith (environment), output, {});
}

pid_t startCommand (const std::filesystem::path& workingFolder, const std::vector<std::string>& arguments,
                    const std::filesystem::path& output, const std::vector<std::string>& environment)
{
    if (arguments.empty())
        return -1;

    auto env = environmentWith (environment);
    // A relative path is resolved by the spawn itself, after it changed folder.
    const auto file =
        arguments[0].find ('/') == std::string::npos ? lookUp (arguments[0], env, workingFolder) : arguments[0];
    if (file.empty())
        return -1;

    return spawn (file, arguments, std::move (env), output, workingFolder);
}

} // namespace zeltest
