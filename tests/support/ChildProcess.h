// Starting a program of this tree (the host, asioloop, the program itself) as a child of a test.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zeltest
{

/** Starts `arguments[0]` (a path) with the rest as its arguments and returns its pid, or -1.
    With an `output` file its standard output and error go there (made anew); `environment`
    entries ("NAME=value") replace or add to what the test inherits. The caller reaps it. */
pid_t startChild (const std::vector<std::string>& arguments, const std::filesystem::path& output = {},
                  const std::vector<std::string>& environment = {});

/** As a shell or a launcher starts a command: in `workingFolder`, and with a bare name (no '/')
    in `arguments[0]` looked up in the PATH the child gets, arguments[0] staying the bare name;
    a relative path is taken from `workingFolder`. -1 when it cannot be started or is not found. */
pid_t startCommand (const std::filesystem::path& workingFolder, const std::vector<std::string>& arguments,
                    const std::filesystem::path& output = {}, const std::vector<std::string>& environment = {});

} // namespace zeltest
