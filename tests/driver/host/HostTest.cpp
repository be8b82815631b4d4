// The tolvar-zel executable: its command line, and the process as a whole (status line,
// control-only device, shutdown that saves the settings and leaves nothing behind).
#include "driver/host/HostOptions.h"
#include "protocol/ChannelFrame.h"
#include "protocol/ControlPacket.h"
#include "tests/driver/kernel/TempFolder.h"
#include "tests/support/TolvarHost.h"
#include "tests/support/WaitUntil.h"

#include <csignal>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tz::test
{
namespace
{
namespace frame = ctl::channel;
using zeltest::TolvarHost;
using zeltest::waitUntil;

/** One connection to the host's control filter, speaking the packet protocol by hand. */
class Connection
{
public:
    explicit Connection (const std::filesystem::path& path)
    {
        // SOCK_SEQPACKET keeps message boundaries, so one send is one whole request and one recv
        // one whole reply. SOCK_CLOEXEC keeps the descriptor out of any program the test executes
        // later.
        fd = ::socket (AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy (address.sun_path, path.c_str(), sizeof (address.sun_path) - 1);
        // A host that never answers or never accepts fails the test instead of hanging it.
        const timeval replyLimit{10, 0}, connectLimit{2, 0};
        ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &replyLimit, sizeof (replyLimit));
        ::setsockopt (fd, SOL_SOCKET, SO_SNDTIMEO, &connectLimit, sizeof (connectLimit));
        // A failed connect does not throw. It is remembered here, and settings then returns
        // nothing without sending.
        connected = ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;
    }

    ~Connection() { ::close (fd); }

    /** A settings request; its reply bytes, or nothing when the connection ended unanswered. */
    std::optional<std::vector<uint8_t>> settings (const ctl::SettingsPacket& packet)
    {
        std::vector<uint8_t> message (frame::requestHeaderBytes + packet.size());
        // The id is raised before use, so the first request on a connection carries 1.
        frame::encodeRequestHeader (message, {frame::KindRequest, ++nextId, ctl::IoctlDeviceSettings,
                                              uint32_t (packet.size()), uint32_t (packet.size())});
        std::copy (packet.begin(), packet.end(), message.begin() + frame::requestHeaderBytes);
        // MSG_NOSIGNAL turns a send to a connection the host has closed into an error return.
        // Without it SIGPIPE would end the whole test program.
        if (!connected || ::send (fd, message.data(), message.size(), MSG_NOSIGNAL) != ssize_t (message.size()))
            return std::nullopt;

        // A packet socket drops whatever part of a message does not fit the buffer, so the buffer
        // has room for the largest reply and is cut to the received length afterwards.
        std::vector<uint8_t> reply (frame::maxReplyMessageBytes);
        const auto got = ::recv (fd, reply.data(), reply.size(), 0);
        // Zero means the host closed the connection, and a negative result is an error or the 10
        // second receive limit running out. The caller sees the same empty result for each.
        if (got <= 0)
            return std::nullopt;
        reply.resize (size_t (got));
        const auto header = frame::decodeReply (reply);
        // A reply that cannot be decoded or that carries a failure status also gives nothing, so a
        // returned value means the host accepted the request.
        if (!header || !ctl::isSuccess (header->status))
            return std::nullopt;
        return std::vector<uint8_t> (reply.begin() + frame::replyHeaderBytes, reply.end());
    }

    int fd = -1;
    bool connected = false;
    uint32_t nextId = 0;
};

/** User and system CPU time of a process, in clock ticks. */
long cpuTicksOf (pid_t pid)
{
    std::ifstream in ("/proc/" + std::to_string (pid) + "/stat");
    std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    // The second field is the program's name in parentheses and may itself hold spaces or
    // parentheses. Cutting two characters past the last closing one leaves the text starting at
    // field 3, which is why the count below starts at 3.
    std::istringstream fields (text.substr (text.rfind (')') + 2));
    std::string field;
    long ticks = 0;
    // Fields 14 and 15 are the user and system time. For values 120 and 30 the result is 150
    // ticks, summed over all the process's threads.
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15)
            ticks += std::stol (field);
    return ticks;
}

TEST (HostOptions, UnderstandsTheDeviceAndAudioChoices)
{
    // The ids are read as hexadecimal with or without the 0x prefix, and the last value shows that
    // a leading minus sign is not mistaken for another option.
    const auto parsed = parseHostOptions ({"--run-dir",
                                           "/r",
                                           "--state-dir",
                                           "/s",
                                           "--vid",
                                           "0x1234",
                                           "--pid",
                                           "abcd",
                                           "--rate",
                                           "96000",
                                           "--mic",
                                           "wav:/m.wav",
                                           "--render",
                                           "noise",
                                           "--capture-wav",
                                           "/c.wav",
                                           "--headphones-wav",
                                           "/h.wav",
                                           "--interfaces",
                                           "1",
                                           "--product",
                                           "ZEL Headset II",
                                           "--instance-id",
                                           "usb-9",
                                           "--system-audio",
                                           "pipewire",
                                           "--clock-ppm",
                                           "-200"});
    ASSERT_EQ (parsed.error, "");
    const auto& o = parsed.options;
    EXPECT_EQ (o.runFolder, "/r");
    EXPECT_EQ (o.stateFolder, "/s");
    EXPECT_EQ (o.vendorId, 0x1234);
    EXPECT_EQ (o.productId, 0xabcd);
    EXPECT_EQ (o.rate, 96000);
    EXPECT_EQ (o.microphone.kind, AudioSourceChoice::Kind::wav);
    EXPECT_EQ (o.microphone.file, "/m.wav");
    EXPECT_EQ (o.render.kind, AudioSourceChoice::Kind::noise);
    EXPECT_EQ (o.captureWav, "/c.wav");
    EXPECT_EQ (o.headphonesWav, "/h.wav");
    EXPECT_EQ (o.interfaceCount, 1);
    EXPECT_EQ (o.product, "ZEL Headset II");
    EXPECT_EQ (o.instanceId, "usb-9");
    EXPECT_EQ (o.systemAudio, HostOptions::SystemAudio::pipewire);
    EXPECT_EQ (o.clockPpm, -200.0);

    // An empty command line shows the defaults, and the short ones after it check one option at a
    // time. The --mic-wav form fills the same microphone file as --mic with a wav: prefix.
    EXPECT_EQ (parseHostOptions ({}).options.systemAudio, HostOptions::SystemAudio::automatic);
    EXPECT_EQ (parseHostOptions ({"--system-audio", "sim"}).options.systemAudio, HostOptions::SystemAudio::sim);
    EXPECT_EQ (parseHostOptions ({"--mic-wav", "/x.wav"}).options.microphone.file, "/x.wav");
    EXPECT_TRUE (parseHostOptions ({"--help"}).options.showHelp);

    EXPECT_EQ (parseHostOptions ({}).options.usb, HostOptions::UsbChoice::automatic);
    const auto usb = parseHostOptions ({"--usb", "libusb", "--any-uac1", "--probe"}).options;
    EXPECT_EQ (usb.usb, HostOptions::UsbChoice::libusb);
    EXPECT_TRUE (usb.anyUac1);
    EXPECT_TRUE (usb.probe);
    EXPECT_EQ (parseHostOptions ({"--usb", "sim"}).options.usb, HostOptions::UsbChoice::sim);
}

TEST (HostOptions, RefusesWhatItCannotUse)
{
    // Each entry must fail by itself. The vendor id 10000 is hexadecimal, 65536, one more than 16
    // bits hold. The clock offset is refused both out of range and as a fraction. An instance id
    // becomes a folder name, so a slash or two dots must not lead out of the run folder. Two
    // entries end before their option's value.
    const std::vector<std::vector<std::string>> bad{
        {"--rate", "22050"},
        {"--vid", "10000"},
        {"--pid", "xyz"},
        {"--mic", "wav:"},
        {"--render", "radio"},
        {"--interfaces", "2"},
        {"--usb", "hid"},
        {"--usb"},
        {"--system-audio", "pulse"},
        {"--clock-ppm", "1001"},
        {"--clock-ppm", "2.5"},
        {"--instance-id", "a/b"},
        {"--instance-id", ".."},
        {"--run-dir"},
        {"--frobnicate", "1"},
        {"stray"},
    };
    for (const auto& arguments : bad)
        EXPECT_NE (parseHostOptions (arguments).error, "") << arguments[0];
}

TEST (HostProcess, PrintsItsStatusAndShutsDownSavingTheSettingsOnSigterm)
{
    TolvarHost host ({"--rate", "44100"});
    ASSERT_TRUE (host.start()) << host.output();
    EXPECT_TRUE (std::filesystem::exists (host.deviceFolder() / "service"));

    // The host has to be stopped before the checks that follow: the device folder must be gone by
    // then, and the settings text must be what the shutdown wrote.
    EXPECT_EQ (host.stop(), 0);
    const auto out = host.output();
    EXPECT_NE (out.find ("usb-3206-6002-0001"), std::string::npos) << out;
    EXPECT_NE (out.find ("44100 Hz"), std::string::npos) << out;
    EXPECT_NE (out.find ("system audio sim"), std::string::npos) << "tests get the simulation unless they ask" << out;
    EXPECT_FALSE (std::filesystem::exists (host.deviceFolder())) << "the device folder goes with the host";

    const auto settings = host.settingsText();
    EXPECT_NE (settings.find ("rate=44100"), std::string::npos);
    // The test never sets a volume, so finding one here shows that shutdown writes untouched
    // values too.
    EXPECT_NE (settings.find ("playmainvol=100"), std::string::npos) << "volumes are saved at shutdown";
}

TEST (HostProcess, AControlOnlyDevicePublishesOnlyTheControlFilter)
{
    TolvarHost host ({"--interfaces", "1"});
    ASSERT_TRUE (host.start()) << host.output();

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator (host.deviceFolder()))
        names.push_back (entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before the exact
    // comparison, which also fails on any extra entry.
    std::sort (names.begin(), names.end());
    EXPECT_EQ (names, (std::vector<std::string>{"service", "xmosctl"}));
    EXPECT_EQ (host.stop(), 0);
}

TEST (HostProcess, VolumesAndSwitchesSurviveAHostThatIsKilled)
{
    // Declared outside the inner block so that the folder outlives the first host and its settings
    // are there for the second.
    TempFolder state;
    {
        TolvarHost host ({}, state.path());
        ASSERT_TRUE (host.start()) << host.output();
        Connection program (host.deviceFolder() / "xmosctl");
        // The optional reply is tested for presence, so going on from here means the host has
        // accepted the change, though not yet that it is on disk.
        ASSERT_TRUE (program.settings (ctl::makeSettingsSet (ctl::SetVolume, ctl::VolumePlay12, 55)));
        ASSERT_TRUE (program.settings (ctl::makeSettingsSet (ctl::SetSwitchMonitor, 1)));

        // Soon written, without a stop; then the host dies without saving anything.
        EXPECT_TRUE (waitUntil (
            [&]
            {
                // The file is read afresh on each try, and both values must be in it before the
                // kill, since a killed process gets no chance to save.
                const auto text = host.settingsText();
                return text.find ("play12vol=55") != std::string::npos &&
                       text.find ("switchMonitor=1") != std::string::npos;
            }));
        host.kill();
    }

    TolvarHost again ({}, state.path());
    ASSERT_TRUE (again.start()) << again.output();
    Connection program (again.deviceFolder() / "xmosctl");
    // The values are asked for over the control connection, not looked up in the file, so this
    // proves that the second host loaded them and put them to use.
    const auto reply = program.settings (ctl::makeSettingsGet (ctl::GetMixerState));
    ASSERT_TRUE (reply);
    const auto mixer = ctl::decodeMixerState (*reply);
    EXPECT_EQ (mixer.play12vol, 55);
    EXPECT_EQ (mixer.switchMonitor, 1);
}

TEST (HostProcess, RefusesAStateOrRunFolderOfAnotherUserAndSaysWhy)
{
    // Only root may give a folder away, and the host started here runs as root too, so a folder
    // owned by 65534 is foreign to it.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";

    TempFolder foreign;
    ASSERT_EQ (::chown (foreign.path().c_str(), 65534, 65534), 0);

    TolvarHost foreignState ({}, foreign.path());
    // This host is meant to end by itself, so it is launched and then waited for. Exit code 1
    // marks a folder it refuses, where a bad command line gives 2.
    foreignState.launch();
    EXPECT_EQ (foreignState.wait(), 1);
    EXPECT_NE (foreignState.output().find ("belongs to user 65534"), std::string::npos) << foreignState.output();
    EXPECT_NE (foreignState.output().find (foreign.path().string()), std::string::npos) << foreignState.output();

    // Here only the run folder is foreign. The message must name it as the run folder, so that a
    // user can tell which of the two was refused.
    TolvarHost foreignRun ({"--run-dir", foreign.path().string()});
    foreignRun.launch();
    EXPECT_EQ (foreignRun.wait(), 1);
    EXPECT_NE (foreignRun.output().find ("run folder " + foreign.path().string()), std::string::npos)
        << foreignRun.output();
    EXPECT_NE (foreignRun.output().find ("belongs to user 65534"), std::string::npos) << foreignRun.output();
}

TEST (HostProcess, RealTimeThreadsGetAModeratePriority)
{
    TolvarHost host;
    ASSERT_TRUE (host.start()) << host.output();

    int realTime = 0;
    // The task folder has one entry for each thread of the host, each with its own scheduling
    // fields.
    for (const auto& task :
         std::filesystem::directory_iterator ("/proc/" + std::to_string (host.processId()) + "/task"))
    {
        std::ifstream in (task.path() / "stat");
        std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        std::istringstream rest (text.substr (text.rfind (')') + 2));
        std::vector<std::string> fields; // from the third on: rt_priority is the 40th, policy the 41st
        for (std::string field; rest >> field;)
            fields.push_back (field);
        // The vector starts at field 3, so field n is at index n - 3: the priority at 37 and the
        // policy at 38. At least 39 entries are needed before either is read.
        ASSERT_GT (fields.size(), 41u - 3u);
        const long priority = std::stol (fields[40 - 3]), policy = std::stol (fields[41 - 3]);
        if (policy == SCHED_FIFO)
        {
            ++realTime;
            EXPECT_LE (priority, 40) << "above the system's interrupt threads: " << task.path();
        }
    }
    // Without the right to real-time scheduling no thread is SCHED_FIFO and the loop has checked
    // nothing, so the test is reported as skipped, not as passed.
    if (realTime == 0)
        GTEST_SKIP() << "no right to real-time scheduling here";
}

TEST (HostProcess, OutOfDescriptorsItRefusesConnectionsWithoutSpinningAndRecovers)
{
    // The host starts with few descriptors; the test itself keeps its own limit.
    rlimit own{};
    ASSERT_EQ (::getrlimit (RLIMIT_NOFILE, &own), 0);
    // Only the soft limit is lowered. The hard limit stays as it was, because an unprivileged
    // process could not raise it again afterwards.
    const rlimit few{24, own.rlim_max};
    TolvarHost host;
    ASSERT_EQ (::setrlimit (RLIMIT_NOFILE, &few), 0);
    // A child process inherits the limits in force when it is started, so the low limit is set
    // just around the launch and lifted before the test opens its own 40 sockets.
    host.launch();
    ASSERT_EQ (::setrlimit (RLIMIT_NOFILE, &own), 0);
    ASSERT_TRUE (host.waitForOutput ("tolvar-zel: device ")) << host.output();

    const auto path = host.deviceFolder() / "xmosctl";
    // Connections are held by pointer, so a growing vector moves only the pointers. A copied
    // Connection would share its descriptor, and destroying one would close it for both.
    std::vector<std::unique_ptr<Connection>> flood;
    for (int i = 0; i < 40; ++i)
        flood.push_back (std::make_unique<Connection> (path));
    // Forty connections are more than 24 descriptors can serve, so the last one must get no
    // answer.
    EXPECT_FALSE (flood.back()->settings (ctl::makeSettingsGet (ctl::GetDeviceInfo)))
        << "the excess is closed, not left waiting";

    // A listener that stays readable while accept fails would keep a processor busy.
    const long before = cpuTicksOf (host.processId());
    std::this_thread::sleep_for (std::chrono::seconds (2));
    // The clock tick rate is one processor second, measured over two seconds of waiting. At 100
    // ticks a second a spinning thread would use about 200, and the limit is 100. The flood is
    // still open all this while.
    EXPECT_LT (cpuTicksOf (host.processId()) - before, sysconf (_SC_CLK_TCK)) << "less than half a processor";

    flood.clear();
    EXPECT_TRUE (waitUntil (
        [&]
        {
            // Every try opens a new connection, because one that was refused stays unusable. The
            // host may need a moment to notice the closed ones and free their descriptors.
            Connection program (path);
            return program.settings (ctl::makeSettingsGet (ctl::GetDeviceInfo)).has_value();
        }))
        << "the program connects again once the flood is gone";
}

namespace
{
/** A field of /proc/<pid>/status ("Threads", "VmRSS" in KiB), or -1. */
long statusField (pid_t pid, const std::string& name)
{
    std::ifstream in ("/proc/" + std::to_string (pid) + "/status");
    // The name must stand at the start of the line and be followed by its colon, so a longer name
    // with the same beginning does not match. The number is read past the blanks and ends before
    // any unit: "VmRSS:  5120 kB" gives 5120.
    for (std::string line; std::getline (in, line);)
        if (line.rfind (name + ":", 0) == 0)
            return std::stol (line.substr (name.size() + 1));
    return -1;
}
} // namespace

TEST (HostProcess, AFloodFromManyProcessesKeepsTheHostsThreadsAndMemoryBounded)
{
    TolvarHost host;
    ASSERT_TRUE (host.start()) << host.output();
    const auto path = host.deviceFolder() / "xmosctl";
    const pid_t hostPid = host.processId();
    // Both figures are taken before the flood, so the limits below apply to what the flood adds
    // and not to the host's own size.
    const long threadsBefore = statusField (hostPid, "Threads");
    const long memoryBefore = statusField (hostPid, "VmRSS");

    // 20 processes of 50 connections each: more than the host serves, from more processes
    // than its reserve can tell apart.
    constexpr int processes = 20, eachOpens = 50;
    std::vector<pid_t> clients;
    for (int p = 0; p < processes; ++p)
    {
        const pid_t child = ::fork();
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            // The child only connects and then sleeps. Its sockets are left open on purpose and
            // the results of connect are ignored, since many of the 1000 attempts are expected to
            // be refused.
            for (int c = 0; c < eachOpens; ++c)
            {
                const int fd = ::socket (AF_UNIX, SOCK_SEQPACKET, 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                std::strncpy (address.sun_path, path.c_str(), sizeof (address.sun_path) - 1);
                ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address));
            }
            ::pause();
            ::_exit (0);
        }
        clients.push_back (child);
    }

    // Let the host take in and refuse all of them.
    waitUntil ([&] { return statusField (hostPid, "Threads") - threadsBefore >= 32; });
    // The wait above ends as soon as 32 threads have been added. This extra second gives the count
    // time to go past 64 if nothing held it back.
    std::this_thread::sleep_for (std::chrono::seconds (1));
    // Measured while the children still hold their connections. Killing them first would let the
    // threads end and hide the peak.
    const long threadsFlooded = statusField (hostPid, "Threads");
    const long memoryFlooded = statusField (hostPid, "VmRSS");
    // Killing a child closes its 50 sockets, and waiting for it leaves no zombie behind.
    for (const auto child : clients)
    {
        ::kill (child, SIGKILL);
        ::waitpid (child, nullptr, 0);
    }

    // One thread a served connection, at most 64 of them, whatever comes; a few MiB of memory.
    EXPECT_GE (threadsFlooded - threadsBefore, 32) << "the flood reached the host";
    EXPECT_LE (threadsFlooded - threadsBefore, 64) << "threads " << threadsBefore << " -> " << threadsFlooded;
    // The status file counts in KiB, so the limit is 32 MiB of growth.
    EXPECT_LE (memoryFlooded - memoryBefore, 32 * 1024) << "KiB " << memoryBefore << " -> " << memoryFlooded;

    // Once they are gone, the served connections' threads end and the program connects.
    EXPECT_TRUE (waitUntil ([&] { return statusField (hostPid, "Threads") <= threadsBefore; }))
        << statusField (hostPid, "Threads") << " threads, " << threadsBefore << " before";
    Connection program (path);
    // A vanished host would give a thread count of -1 and satisfy the check above, so this
    // answered request is what shows that it is still alive and serving.
    EXPECT_TRUE (program.settings (ctl::makeSettingsGet (ctl::GetDeviceInfo)).has_value());
}

TEST (HostProcess, RefusesABadCommandLine)
{
    TolvarHost host ({"--rate", "1"});
    host.launch();
    // Code 2 sets a refused command line apart from the 1 of a refused folder, and the output must
    // name the option at fault.
    EXPECT_EQ (host.wait(), 2);
    EXPECT_NE (host.output().find ("--rate"), std::string::npos);
}

} // namespace
} // namespace tz::test
