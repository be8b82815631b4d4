// Opening a web address: only plain http(s) addresses reach the browser launcher, as one argument
// and without a shell; the process starter leaves no zombie behind.
#include "base/WebAddressLauncher.h"
#include "base/DetachedProcess.h"

#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/wait.h>

namespace
{
using Argv = std::vector<std::string>;

// True only if this process has no child at all, running or finished. A running child makes
// waitpid return 0, and a zombie makes it return its pid, so both give false.
bool noChildLeft()
{
    return ::waitpid (-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}
} // namespace

TEST (WebAddressLauncher, OpensOnlyPlainWebAddresses)
{
    // The scheme may be in capitals, but nothing may stand before it and a host must follow.
    // Spaces, quotes, backslashes, backquotes and angle brackets are refused, and so is a percent
    // sign without two hex digits, as in "%2" and "%zz".
    const struct
    {
        const char* address;
        bool opened;
    } cases[] = {
        {"https://example.com/a?b=c", true},
        {"http://example.com", true},
        {"HTTPS://Example.com:8443/p/a-b_c~d.html#top", true},
        {"https://example.com/a%20b", true},
        {"https://user@example.com/(x)", true},
        {"http://x/$(touch p)", false},
        {"http://x/`touch p`", false},
        {"http://x/a\"b", false},
        {"http://x/a'b", false},
        {"http://x/a\\b", false},
        {"http://x/a b", false},
        {"http://x/a\tb", false},
        {"http://x/a\nb", false},
        {"http://x/a%2", false},
        {"http://x/a%zz", false},
        {"http://x/<b>", false},
        {"http://", false},
        {"http:///etc/passwd", false},
        {"file:///etc/passwd", false},
        {"/usr/bin/xterm", false},
        {"javascript:x", false},
        {"ftp://example.com/x", false},
        {"-https://example.com", false},
        {" https://example.com", false},
        {"", false},
    };

    for (const auto& c : cases)
    {
        std::vector<Argv> started;
        // Stands in for the process starter, so no browser opens. It reports success, so a false
        // result can come only from the address check.
        const auto recorder = [&] (const Argv& argv)
        {
            started.push_back (argv);
            return true;
        };

        EXPECT_EQ (zel::openWebAddress (juce::String::fromUTF8 (c.address), recorder), c.opened) << c.address;
        if (c.opened)
            EXPECT_EQ (started, (std::vector<Argv>{{"xdg-open", c.address}})) << c.address;
        else
            EXPECT_TRUE (started.empty()) << c.address;
    }

    // 20 characters plus 3000 make 3020: each of them is allowed, so the length alone causes the
    // refusal.
    EXPECT_FALSE (zel::openWebAddress ("https://example.com/" + juce::String::repeatedString ("a", 3000),
                                       [] (const Argv&) { return true; }));
}

TEST (DetachedProcess, StartsTheProgramWithItsArgumentsAsTheyAre)
{
    const auto folder = juce::File::createTempFile ("zel-launch");
    ASSERT_TRUE (folder.createDirectory());
    // A shell would split this name at the spaces and run the parts in $( ) and backquotes.
    const auto file = folder.getChildFile ("a b $(touch c) `d`");

    ASSERT_TRUE (zel::startDetachedProcess ({"touch", file.getFullPathName().toStdString()}));
    // The program runs on its own, so its file may appear only after the start has returned.
    EXPECT_TRUE (zeltest::waitUntil ([&] { return file.existsAsFile(); }));
    // Exactly one entry: the name was neither split nor expanded into others.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    EXPECT_TRUE (noChildLeft());

    folder.deleteRecursively (false);
}

TEST (DetachedProcess, ReportsAProgramThatCannotStart)
{
    // Three ways to fail: a name found nowhere, a path that exists but cannot be executed, and an
    // empty argument list. None may leave a child behind.
    EXPECT_FALSE (zel::startDetachedProcess ({"zel-no-such-program-anywhere"}));
    EXPECT_FALSE (zel::startDetachedProcess ({"/dev/null"}));
    EXPECT_FALSE (zel::startDetachedProcess ({}));
    EXPECT_TRUE (noChildLeft());
}
