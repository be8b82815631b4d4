// A desktop entry's Exec line read as a launcher reads it: the command the installed program's
// tests start must be the one a desktop session would start.
#include "tests/support/DesktopEntry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

TEST (DesktopEntryExec, UndoesEscapesQuotingAndFieldCodesAsALauncherDoes)
{
    const auto file = fs::temp_directory_path() / ("zel-entry-" + std::to_string (::getpid()) + ".desktop");
    const struct
    {
        const char* exec;
        std::vector<std::string> arguments; // empty: invalid
    } cases[]{
        {R"("/opt/prefix with space %%u/bin/zel-audio")", {"/opt/prefix with space %u/bin/zel-audio"}},
        {R"("/opt/a\\\\b \\"c\\" \\$d \\`e" hide)", {R"(/opt/a\b "c" $d `e)", "hide"}},
        {R"(zel-audio %U)", {"zel-audio"}},
        {R"(zel-audio %u --x %f)", {"zel-audio", "--x"}},
        {R"(zel-audio %i --name=%c)", {"zel-audio", "--icon", "zel-audio", "--name=ZEL Audio"}},
        {R"(zel\saudio)", {"zel", "audio"}}, // string escapes first, then the split
        {R"("/opt/zel" %%)", {"/opt/zel", "%"}},
        {R"("/opt/zel)", {}},     // unclosed quote
        {R"(/opt/my zel's)", {}}, // reserved character outside quotes
        {R"("/opt/zel %u")", {}}, // field code inside quotes
        {R"(zel-audio %z)", {}},  // unknown field code
        {R"("/opt/z\\el")", {}},  // a quoted backslash that escapes nothing allowed
        {R"(zel\q)", {}},         // unknown string escape
        {R"(%U)", {}},            // nothing left to run
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.exec);
        std::ofstream (file) << "[Desktop Entry]\nType=Application\nName=ZEL Audio\nIcon=zel-audio\nExec=" << c.exec
                             << "\n[Desktop Action other]\nExec=other\n";
        const auto line = zeltest::desktopEntryExec (file);
        EXPECT_EQ (line.arguments, c.arguments);
        EXPECT_EQ (line.error.empty(), !c.arguments.empty()) << line.error;
    }
    fs::remove (file);
}

} // namespace
