// Reading a desktop entry's command line as a launcher does (the XDG Desktop Entry format): the
// Exec key's string escapes, then its quoting, then its field codes, for a start without files.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zeltest
{

/** The keys of a desktop entry file's "Desktop Entry" group, values as written (no escapes
    undone); empty when the file cannot be read. Localised keys ("Name[de]") keep their suffix. */
std::map<std::string, std::string> desktopEntryKeys (const std::filesystem::path& file);

struct ExecLine
{
    std::vector<std::string> arguments; // the program first, as written (a bare name is looked up in PATH)
    std::string error;                  // why the line is not valid; arguments are then empty
};

/** The command a launcher runs for the entry in `file` when it opens no files. The Exec value's
    string escapes (\s \n \t \r \\) are undone first; then an argument is either plain, with no
    reserved character, or wholly in double quotes, inside which only '"', '`', '$' and '\' are
    escaped by a backslash; then "%%" gives '%', %f %F %u %U expand to nothing (an unquoted
    argument left empty goes), %i to "--icon" and the Icon value, %c to the Name, %k to the file's
    path, and the deprecated %d %D %n %N %v %m to nothing. Any other '%', a field code inside
    quotes, an unclosed quote or an unknown escape is an error. */
ExecLine desktopEntryExec (const std::filesystem::path& file);

} // namespace zeltest
