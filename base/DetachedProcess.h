// Starting a program that outlives its use to us (a browser launcher), without a shell.
#pragma once

#include <string>
#include <vector>

namespace zel
{
/** Runs argv[0] (looked up in PATH) with these arguments in a new session, its inherited
    descriptors beyond stdin/stdout/stderr closed. The process is a grandchild that the system
    adopts, so it never stays behind as a zombie of the program. True when the program was
    found and started; false when argv is empty, it could not be started, or fork failed. */
bool startDetachedProcess (const std::vector<std::string>& argv);
} // namespace zel
