// "hide" anywhere on the command line starts the program in the notification area only.
#include "app/start/StartOptions.h"
#include <gtest/gtest.h>

using namespace zel;

TEST (StartOptions, HideIsACaseSensitiveSubstring)
{
    const struct
    {
        const char* commandLine;
        bool hidden;
    } cases[]{{"hide", true},
              {"\"/opt/ZEL Audio/ZEL Audio\" hide", true},
              {"--verbose hide --other", true},
              {"--hideout", true},
              {"/home/u/hideout/file.efx", true},
              {"HIDE", false},
              {"Hide", false},
              {"hid e", false},
              {"", false}};

    for (const auto& c : cases)
        EXPECT_EQ (startsHidden (c.commandLine), c.hidden) << c.commandLine;
}
