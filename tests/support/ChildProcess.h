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

} // namespace zeltest
