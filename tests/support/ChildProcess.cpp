#include "ChildProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace zeltest
{

namespace
{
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
        const auto name = entry.substr (0, entry.find ('=') + 1);
        bool replaced = false;
        for (const auto& r : replacements)
            replaced = replaced || r.rfind (name, 0) == 0;
        if (!replaced)
            entries.push_back (entry);
    }
    return entries;
}
} // namespace

pid_t startChild (const std::vector<std::string>& arguments, const std::filesystem::path& output,
                  const std::vector<std::string>& environment)
{
    if (arguments.empty())
        return -1;

    auto argv = arguments;
    auto env = environmentWith (environment);
    auto argPointers = pointersTo (argv);
    auto envPointers = pointersTo (env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    if (!output.empty())
    {
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);
    }

    pid_t pid = -1;
    const int spawned =
        ::posix_spawn (&pid, argv[0].c_str(), &actions, nullptr, argPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy (&actions);
    return spawned == 0 ? pid : -1;
}

} // namespace zeltest
