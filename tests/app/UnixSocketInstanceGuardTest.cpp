// One instance per user: the first start holds the lock and listens, a second start reaches it
// and asks it to show its window. Runs in a private temporary folder.
#include "app/start/linux/UnixSocketInstanceGuard.h"
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "tests/support/PumpUntil.h"

using namespace zel;

namespace
{
// Plays both the first and the second start inside one process by pointing several
// UnixSocketInstanceGuard objects at the same runtime folder. A guard calls claim() first, and the
// answer settles its role: a primary goes on to listen for activation, while a secondary asks the
// running instance to show itself and learns whether it answered. Activations are counted in an
// atomic that the tests poll with a pump, since the callback may run after the asking call has
// returned. SetUp makes only the base folder, so the runtime folder inside it is left for the
// guard to create.
class InstanceGuardTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (base.createDirectory()); }
    void TearDown() override { base.deleteRecursively(); }

    juce::File runtimeFolder() const { return base.getChildFile ("zel"); }
    std::unique_ptr<UnixSocketInstanceGuard> makeGuard() const
    {
        return std::make_unique<UnixSocketInstanceGuard> (runtimeFolder());
    }

    static bool pumpUntil (const std::atomic<int>& counter, int atLeast)
    {
        return zeltest::pumpUntil ([&] { return counter >= atLeast; });
    }

    // Uses lstat so that a link is described itself and not what it points to. Only the permission
    // bits are kept, and a missing file gives -1, which can't equal an expected mode.
    static int mode (const juce::File& f)
    {
        struct stat info
        {
        };
        return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (int)(info.st_mode & 0777) : -1;
    }

    // createTempFile only picks an unused name; SetUp turns it into a folder.
    juce::File base = juce::File::createTempFile ("zel-run");
};
} // namespace

TEST_F (InstanceGuardTest, ASecondStartReachesTheFirstOne)
{
    auto first = makeGuard();
    ASSERT_EQ (first->claim(), InstanceGuard::Claim::primary);
    std::atomic<int> activations{0};
    ASSERT_TRUE (first->listenForActivation ([&activations] { ++activations; }));

    auto second = makeGuard();
    ASSERT_EQ (second->claim(), InstanceGuard::Claim::secondary);
    EXPECT_TRUE (second->activateRunningInstance (5000));
    EXPECT_TRUE (pumpUntil (activations, 1));

    EXPECT_EQ (mode (runtimeFolder()), 0700);
    EXPECT_EQ (mode (first->getSocketFile()), 0600);
    EXPECT_EQ (mode (first->getLockFile()), 0600);
}

TEST_F (InstanceGuardTest, ASecondStartWaitsUntilTheFirstHasFinishedStarting)
{
    auto first = makeGuard();
    ASSERT_EQ (first->claim(), InstanceGuard::Claim::primary);

    auto second = makeGuard();
    ASSERT_EQ (second->claim(), InstanceGuard::Claim::secondary);
    std::atomic<bool> confirmed{false};
    // activateRunningInstance waits for an answer, so it needs its own thread while this one plays
    // the first instance that is still starting.
    std::thread secondStart ([&] { confirmed = second->activateRunningInstance (10000); });

    // Gives the second start time to ask while nobody is listening yet. Listening then begins
    // after about 200 ms, well inside the 10000 ms it is willing to wait.
    juce::Thread::sleep (200);
    std::atomic<int> activations{0};
    ASSERT_TRUE (first->listenForActivation ([&activations] { ++activations; }));

    // Joining first makes sure the result has been stored before it is read.
    secondStart.join();
    EXPECT_TRUE (confirmed);
    EXPECT_TRUE (pumpUntil (activations, 1));
}

TEST_F (InstanceGuardTest, NoAnswerIsReportedAsSuch)
{
    auto first = makeGuard();
    ASSERT_EQ (first->claim(), InstanceGuard::Claim::primary);

    auto second = makeGuard();
    ASSERT_EQ (second->claim(), InstanceGuard::Claim::secondary);
    // The first guard holds the lock but never listens, so the wait has to run out. The short
    // limit keeps the test quick.
    EXPECT_FALSE (second->activateRunningInstance (200));
}

TEST_F (InstanceGuardTest, TheLockIsFreedWhenTheFirstEndsAndItsOldSocketIsIgnored)
{
    {
        // The inner scope ends this guard's life, which must free the lock for the next claim.
        auto first = makeGuard();
        ASSERT_EQ (first->claim(), InstanceGuard::Claim::primary);
        ASSERT_TRUE (first->listenForActivation ([] {}));
    }

    // A crashed instance leaves its socket file behind.
    const auto socketPath = runtimeFolder().getChildFile ("instance.sock").getFullPathName().toStdString();
    const int stale = ::socket (AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy (address.sun_path, socketPath.c_str(), sizeof (address.sun_path) - 1);
    // bind creates the socket file and closing the descriptor doesn't remove it, which gives the
    // leftover. As bind fails on an existing path, this also shows that the first guard left
    // nothing there.
    ASSERT_EQ (::bind (stale, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
    ::close (stale);

    auto next = makeGuard();
    ASSERT_EQ (next->claim(), InstanceGuard::Claim::primary);
    std::atomic<int> activations{0};
    ASSERT_TRUE (next->listenForActivation ([&activations] { ++activations; }));

    auto later = makeGuard();
    ASSERT_EQ (later->claim(), InstanceGuard::Claim::secondary);
    EXPECT_TRUE (later->activateRunningInstance (5000));
    EXPECT_TRUE (pumpUntil (activations, 1));
}

TEST_F (InstanceGuardTest, AFolderOthersCouldReachIsNotUsed)
{
    const auto elsewhere = base.getChildFile ("elsewhere");
    // The target gets a private mode so that the link case can only be refused for being a link.
    ASSERT_TRUE (elsewhere.createDirectory());
    ::chmod (elsewhere.getFullPathName().toRawUTF8(), 0700);

    const struct
    {
        const char* name;
        std::function<void()> prepare;
    } cases[]{
        {"a symbolic link", [&] { ASSERT_TRUE (elsewhere.createSymbolicLink (runtimeFolder(), true)); }},
        {"open to others",
         [&]
         {
             ASSERT_TRUE (runtimeFolder().createDirectory());
             ::chmod (runtimeFolder().getFullPathName().toRawUTF8(), 0755);
         }},
        {"a file", [&] { ASSERT_TRUE (runtimeFolder().replaceWithText ("x")); }},
    };

    for (const auto& c : cases)
    {
        ::unlink (runtimeFolder().getFullPathName().toRawUTF8());
        // The unlink above clears a link or plain file left by the previous case but can't remove
        // a folder, which is what this call is for.
        runtimeFolder().deleteRecursively();
        c.prepare();

        auto guard = makeGuard();
        EXPECT_EQ (guard->claim(), InstanceGuard::Claim::unavailable) << c.name;
        EXPECT_TRUE (guard->getProblem().isNotEmpty()) << c.name;
        EXPECT_FALSE (guard->listenForActivation ([] {})) << c.name;
    }

    // Only root may give a folder to another user, so this case is left out for ordinary accounts.
    // The mode is 0700 here, which leaves the owner as the sole reason to refuse.
    if (::getuid() == 0)
    {
        runtimeFolder().deleteRecursively();
        ASSERT_TRUE (runtimeFolder().createDirectory());
        ::chmod (runtimeFolder().getFullPathName().toRawUTF8(), 0700);
        ASSERT_EQ (::chown (runtimeFolder().getFullPathName().toRawUTF8(), 65534, 65534), 0);

        auto guard = makeGuard();
        EXPECT_EQ (guard->claim(), InstanceGuard::Claim::unavailable) << "a folder of another user";
    }
}
