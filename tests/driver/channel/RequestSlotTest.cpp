// The shared request slot: the program's slot against the channel host, and a raw slot written
// from the layout for what the program never does (hostile lengths, dying mid-request,
// scribbling while the host serves).
#include "device/RequestSlot.h"
#include "device/DeviceDiscovery.h"
#include "driver/channel/ChannelHost.h"
#include "protocol/ChannelFrame.h"
#include "protocol/RequestSlot.h"
#include "tests/driver/channel/ChannelTestSupport.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <random>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace frame = ctl::channel;
namespace slot = ctl::slot;
using zel::ControlChannel;

namespace
{
// Each request made through a program-side slot in these tests is given both durations. A single
// call is bounded by five seconds, so a host that stops answering produces a failed expectation
// instead of a stuck test run.
constexpr auto spin = std::chrono::microseconds (50);
constexpr auto limit = std::chrono::milliseconds (5000);

// Fills the whole packet first and then overwrites the command and the token, so `fill` shows in
// the remaining bytes only. An echoed reply can therefore be told apart by its pattern. The token
// 77 is arbitrary here, because the scripted handler never looks at it.
std::vector<uint8_t> streamPacket (int32_t command, size_t length, uint8_t fill = 0)
{
    std::vector<uint8_t> packet (length, fill);
    ctl::writeI32 (packet, ctl::stream::codeOffset, command);
    ctl::writeI32 (packet, ctl::stream::tokenOffset, 77);
    return packet;
}

/** A slot made from the layout alone, as a hostile or careless program would have it. */
struct RawSlot
{
    explicit RawSlot (size_t size = slot::slotBytes, bool sealed = true)
    {
        // MFD_ALLOW_SEALING is required for the later F_ADD_SEALS call: a memfd created without it
        // refuses new seals.
        fd = ::memfd_create ("raw-slot", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        // A new memfd is empty and must get its size before it is mapped. If this fails, `base`
        // stays MAP_FAILED, which is what the tests and the destructor check.
        if (::ftruncate (fd, off_t (size)) != 0)
            return;
        // The seals come after ftruncate because F_SEAL_GROW would forbid that very call. With
        // both seals the size is fixed, so nobody holding a mapping can have pages cut away
        // beneath it and be hit by SIGBUS. Writing stays allowed, since no write seal is added.
        if (sealed)
            ::fcntl (fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
        // MAP_SHARED makes stores visible to every other mapping of the same memfd, including one
        // inherited through fork. A private mapping would keep the posted request to itself.
        base = static_cast<uint8_t*> (::mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        bytes = size;
    }

    ~RawSlot()
    {
        // A test may unmap the slot itself and put MAP_FAILED back, so the destructor must not
        // unmap it a second time.
        if (base != MAP_FAILED)
            ::munmap (base, bytes);
        ::close (fd);
    }

    // Gives sequentially consistent access to one word of memory that others map too. The offset
    // must be a multiple of 4, as atomic_ref needs an aligned object.
    std::atomic_ref<uint32_t> word (size_t offset) { return std::atomic_ref<uint32_t> (*at (offset)); }
    uint32_t* at (size_t offset) { return reinterpret_cast<uint32_t*> (base + offset); }

    // Publishes a request whose input bytes must already be in the slot. The sequence number is
    // stored last, so a reader that sees the new number also sees the code and both lengths that
    // belong to it. The wake uses the shared futex form, without the private flag, because the
    // waiter may belong to another process or use another mapping of the same page.
    void post (uint32_t code, uint32_t inputLength, uint32_t outputLength, uint32_t number)
    {
        word (slot::codeOffset).store (code);
        word (slot::inputLengthOffset).store (inputLength);
        word (slot::outputLengthOffset).store (outputLength);
        word (slot::requestSequenceOffset).store (number);
        ::syscall (SYS_futex, at (slot::requestSequenceOffset), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
    }

    int fd = -1;
    uint8_t* base = static_cast<uint8_t*> (MAP_FAILED);
    size_t bytes = 0;
};

/** A raw connection that offers `fd` with a StreamHold, as the program does. */
class RawConnection
{
public:
    // Connects and sends the hold in one go and throws nothing. Failures are left in `connected`
    // and `sent`, and a failed connect also makes the send fail, so checking `sent` covers both.
    RawConnection (const std::string& path, int offered)
    {
        // SOCK_SEQPACKET keeps record boundaries: header, payload and descriptor travel as a
        // single message, and a read of 0 bytes marks the end of the connection.
        fd = ::socket (AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copying one byte less than the zeroed array holds keeps the path terminated.
        std::strncpy (address.sun_path, path.c_str(), sizeof (address.sun_path) - 1);
        connected = ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;
        // After ten seconds without data recv fails, so endedByHost() returns false instead of
        // blocking for good.
        const timeval wait{10, 0};
        ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof (wait));

        const auto hold = streamPacket (ctl::StreamHold, ctl::stream::holdLength);
        // The packet follows its header directly in one buffer, so one iovec is enough to send
        // both.
        std::vector<uint8_t> message (frame::requestHeaderBytes + hold.size());
        frame::encodeRequestHeader (
            message, {frame::KindRequest, 1, ctl::IoctlAsioStream, uint32_t (hold.size()), ctl::stream::holdLength});
        std::copy (hold.begin(), hold.end(), message.begin() + frame::requestHeaderBytes);

        iovec part{message.data(), message.size()};
        msghdr header{};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        // CMSG_SPACE counts the trailing padding that the buffer needs, while cmsg_len below uses
        // CMSG_LEN, which leaves it out. The alignment lets the buffer be accessed as a cmsghdr.
        alignas (cmsghdr) std::array<char, CMSG_SPACE (sizeof (int))> control{};
        header.msg_control = control.data();
        header.msg_controllen = control.size();
        auto* rights = CMSG_FIRSTHDR (&header);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN (sizeof (int));
        // SCM_RIGHTS gives the receiver its own descriptor for the same memfd, so closing
        // `offered` on this side later does not take the host's away.
        std::memcpy (CMSG_DATA (rights), &offered, sizeof (int));
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the whole test program.
        sent = ::sendmsg (fd, &header, MSG_NOSIGNAL) == ssize_t (message.size());
    }

    ~RawConnection() { close(); }

    // Can be called repeatedly: resetting `fd` stops the destructor from closing a number that the
    // process may have reused since.
    void close()
    {
        if (fd >= 0)
            ::close (fd);
        fd = -1;
    }

    /** True when the host ended the connection (the held request's reply may come first). */
    bool endedByHost()
    {
        // Only the return value of recv matters, so replies are read into this buffer and dropped
        // until the stream of records ends.
        std::array<uint8_t, 64 + frame::maxReplyMessageBytes> buffer{};
        for (;;)
        {
            const auto n = ::recv (fd, buffer.data(), buffer.size(), 0);
            if (n == 0)
                return true;
            if (n < 0)
                return false;
        }
    }

    int fd = -1;
    bool connected = false, sent = false;
};

//==============================================================================
class RequestSlotTest : public ::testing::Test
{
protected:
    // The handler goes in last, yet before any test connects, so even the first request reaches
    // answer(). A fatal assertion here keeps the test body from running.
    void SetUp() override
    {
        host = tz::ChannelHost::create (folder.path / "run");
        ASSERT_NE (host, nullptr);
        device = host->publishDevice ("0001", std::string (frame::serviceName), dispatcher);
        ASSERT_NE (device, nullptr);
        ASSERT_TRUE (device->addInterface ("xmosctl"));
        dispatcher.handler = [this] (tz::IoRequest& request) { return answer (request); };
    }

    // StreamHold is parked until cancelled; a read echoes its input into its reply, a write
    // fails with the status in its third field; anything else succeeds untouched.
    int32_t answer (tz::IoRequest& request)
    {
        const auto command = ctl::readI32 (request.input(), 0).value_or (0);
        if (request.controlCode() == ctl::IoctlAsioStream && command == ctl::StreamHold)
        {
            // The routine captures nothing and gets the dispatcher through `context`. It makes its
            // note before completing the request, so a test woken by waitForNotes() can still be
            // ahead of the connection's teardown and has to wait for connectionCount() separately.
            request.markPending (
                [] (tz::IoRequest& r, void* context)
                {
                    static_cast<zeltest::ScriptedDispatcher*> (context)->note();
                    r.complete (ctl::StatusCancelled);
                },
                &dispatcher);
            return ctl::StatusPending;
        }

        // Runs after the hold has been parked and returned, so a blocking gate stops data requests
        // but never the hold.
        if (gate != nullptr)
            gate();

        // The field at offset 8 is a byte count for the real driver. Here it carries the status to
        // return, which lets a test choose any outcome of a write from the packet alone.
        if (command == ctl::StreamWrite)
            return ctl::readI32 (request.input(), 8).value_or (0);

        // Copies no more than the shorter side holds. With 12 bytes of input and 4096 of reply, 12
        // are echoed and the other 4084 stay as the host handed them over.
        const auto n = std::min (request.input().size(), request.output().size());
        std::copy_n (request.input().begin(), n, request.output().begin());
        return ctl::StatusSuccess;
    }

    std::string controlPath() const { return (device->folder() / "xmosctl").string(); }

    /** A channel with an accepted slot, or a failed assertion. */
    void openWithSlot (std::unique_ptr<ControlChannel>& channel, std::unique_ptr<zel::RequestSlot>& requestSlot,
                       std::unique_ptr<zel::HeldRequest>& held)
    {
        // The hold stays outstanding on this channel while tests send further requests over it.
        channel = zel::openControlChannel (controlPath(), zel::ChannelFlavour::overlapped);
        ASSERT_NE (channel, nullptr);
        requestSlot = zel::RequestSlot::create();
        ASSERT_NE (requestSlot, nullptr);
        // The slot is offered together with the hold. `holdReply` belongs to the fixture, so the
        // buffer outlives the held request, which is a local of the test.
        held = channel->startHeld (ctl::IoctlAsioStream, streamPacket (ctl::StreamHold, ctl::stream::holdLength),
                                   holdReply, requestSlot.get());
        ASSERT_TRUE (zeltest::waitUntil ([&] { return requestSlot->isAccepted(); }, 10));
    }

    /** The other connection still gets its answers. */
    void expectHostServes()
    {
        // Opens a connection of its own and sends four bytes of 9, which answer() echoes. The
        // reply starts as zeros, so a match proves that the request went all the way to the
        // dispatcher and back.
        auto other = zel::openControlChannel (controlPath(), zel::ChannelFlavour::plain);
        ASSERT_NE (other, nullptr);
        std::vector<uint8_t> reply (4);
        EXPECT_EQ (other->request (ctl::IoctlDeviceSettings, std::vector<uint8_t> (4, 9), reply), ctl::StatusSuccess);
        EXPECT_EQ (reply, std::vector<uint8_t> (4, 9));
    }

    // Members are destroyed in reverse order, and that order matters: the device goes first, then
    // the host, then the dispatcher they call into, and the folder with the host's run directory
    // last.
    zeltest::TempFolder folder;
    zeltest::ScriptedDispatcher dispatcher;
    // Empty unless a test sets it; it is called from the dispatcher in the middle of a data
    // request.
    std::function<void()> gate;
    std::unique_ptr<tz::ChannelHost> host;
    std::unique_ptr<tz::PublishedDevice> device;
    std::vector<uint8_t> holdReply = std::vector<uint8_t> (ctl::stream::holdLength);
};
} // namespace

//==============================================================================
TEST_F (RequestSlotTest, SlotRequestsReachTheDriverAndComeBackExactlyAsMessagesDo)
{
    std::unique_ptr<ControlChannel> channel;
    std::unique_ptr<zel::RequestSlot> requestSlot;
    std::unique_ptr<zel::HeldRequest> held;
    openWithSlot (channel, requestSlot, held);

    auto write = [] (int32_t status)
    {
        auto packet = streamPacket (ctl::StreamWrite, ctl::stream::dataLength, 0x5a);
        ctl::writeI32 (packet, 8, status);
        return packet;
    };

    // Every case is sent twice, by socket and by slot, and the two outcomes are compared with each
    // other, not with a fixed expectation.
    struct Case
    {
        const char* what;
        uint32_t code;
        std::vector<uint8_t> input;
        size_t replyLength;
    };
    const Case cases[] = {
        {"read, whole buffers", ctl::IoctlAsioStream, streamPacket (ctl::StreamRead, ctl::stream::dataLength, 0x33),
         ctl::stream::dataLength},
        {"read, reply longer than input", ctl::IoctlAsioStream, streamPacket (ctl::StreamRead, 12, 0x44), 4096},
        {"read, largest lengths", ctl::IoctlAsioStream, streamPacket (ctl::StreamRead, frame::maxInputBytes, 1),
         frame::maxOutputBytes},
        {"write that succeeds", ctl::IoctlAsioStream, write (ctl::StatusSuccess), 4},
        {"write that fails", ctl::IoctlAsioStream, write (ctl::StatusUnsuccessful), 4},
        {"write failing with no reply room", ctl::IoctlAsioStream, write (ctl::StatusBufferTooSmall), 0},
    };

    for (const auto& c : cases)
    {
        // Read anew for each case because the list keeps growing. The hold is already in it, since
        // the slot was offered with that request.
        const auto seenBefore = dispatcher.seen().size();
        // Both buffers start as 0xee, so a byte that one route writes and the other leaves alone
        // shows up as a difference, also when the request fails.
        std::vector<uint8_t> bySocket (c.replyLength, 0xee), bySlot (c.replyLength, 0xee);
        const auto socketStatus = channel->request (c.code, c.input, bySocket);
        // The slot request must come second: the checks below take seen().back() to be the slot's
        // dispatch.
        const auto slotStatus = requestSlot->request (c.code, c.input, bySlot, spin, limit);

        EXPECT_EQ (slotStatus, socketStatus) << c.what;
        EXPECT_EQ (bySlot, bySocket) << c.what;

        const auto seen = dispatcher.seen();
        ASSERT_EQ (seen.size(), seenBefore + 2) << c.what;
        EXPECT_EQ (seen.back().code, c.code) << c.what;
        EXPECT_EQ (seen.back().input, c.input) << c.what;
        EXPECT_EQ (seen.back().outputLength, c.replyLength) << c.what;
        // The dispatcher records this before the handler writes anything. Earlier cases left
        // echoed bytes behind, so a slot output area that was not cleared between requests would
        // be noticed here.
        EXPECT_TRUE (seen.back().outputZeroFilled) << c.what;
    }

    // Only the stream's data requests go through the slot; nothing else reaches the driver.
    std::vector<uint8_t> reply (16, 0xee);
    const auto seenBefore = dispatcher.seen().size();
    EXPECT_EQ (requestSlot->request (ctl::IoctlDeviceSettings, std::vector<uint8_t> (16, 1), reply, spin, limit),
               ctl::StatusInvalidDeviceRequest);
    // The right control code is not enough: a hold is refused by its command, although it is a
    // stream request too.
    EXPECT_EQ (requestSlot->request (ctl::IoctlAsioStream, streamPacket (ctl::StreamHold, 16), reply, spin, limit),
               ctl::StatusInvalidDeviceRequest);
    EXPECT_EQ (reply, std::vector<uint8_t> (16, 0xee)) << "a failure writes no reply";
    EXPECT_EQ (dispatcher.seen().size(), seenBefore);
}

TEST_F (RequestSlotTest, OnlyASealedMemfdOfTheSlotsSizeIsTakenAndTheHoldIsServedEitherWay)
{
    struct Case
    {
        const char* what;
        size_t size;
        bool sealed;
        bool accepted;
    };
    // Each refused case breaks one condition only, either the seals or the size, so a failure
    // names the check that let it through.
    const Case cases[] = {
        {"sealed, slot size", slot::slotBytes, true, true},
        {"not sealed", slot::slotBytes, false, false},
        {"too small", slot::slotBytes - 4096, true, false},
        {"too large", slot::slotBytes + 4096, true, false},
    };

    for (const auto& c : cases)
    {
        // Taken before connecting, so that waiting for `before + 1` means the cancellation of this
        // case's hold and not of an earlier one.
        const int before = dispatcher.noteCount();
        RawSlot raw (c.size, c.sealed);
        ASSERT_NE (raw.base, MAP_FAILED) << c.what;
        RawConnection connection (controlPath(), raw.fd);
        ASSERT_TRUE (connection.sent) << c.what;

        ASSERT_TRUE (
            zeltest::waitUntil ([&] { return dispatcher.seen().size() > 0 && device->connectionCount() == 1; }))
            << c.what;
        ASSERT_TRUE (
            zeltest::waitUntil ([&] { return dispatcher.seen().back().input.size() == ctl::stream::holdLength; }));
        if (c.accepted)
            EXPECT_TRUE (
                zeltest::waitUntil ([&] { return raw.word (slot::acceptedOffset).load() == slot::acceptedMagic; }))
                << c.what;
        else
            EXPECT_EQ (raw.word (slot::acceptedOffset).load(), 0u) << c.what;

        // Closing the socket is what cancels the parked hold; the note and the falling connection
        // count are its visible results.
        connection.close();
        EXPECT_TRUE (dispatcher.waitForNotes (before + 1)) << c.what << ": the hold was held and then cancelled";
        EXPECT_TRUE (zeltest::waitUntil ([&] { return device->connectionCount() == 0; })) << c.what;
        if (c.accepted)
            EXPECT_TRUE (
                zeltest::waitUntil ([&] { return raw.word (slot::hostStateOffset).load() == slot::hostClosed; }))
                << c.what;
    }
}

TEST_F (RequestSlotTest, LengthsNoMessageCouldHaveEndOnlyThatConnection)
{
    struct Case
    {
        const char* what;
        uint32_t inputLength, outputLength;
    };
    // The first two cases are one past each limit. The last two have the top bit set: as signed
    // 32-bit values they would be -1 and the most negative number, and would slip under a signed
    // upper bound.
    const Case cases[] = {
        {"input over the limit", frame::maxInputBytes + 1, 16},
        {"output over the limit", 16, frame::maxOutputBytes + 1},
        {"input far beyond the slot", 0xffffffffu, 16},
        {"output far beyond the slot", 16, 0x80000000u},
    };

    for (const auto& c : cases)
    {
        const int before = dispatcher.noteCount();
        // Must be read inside the loop, because expectHostServes() adds a dispatch of its own at
        // the end of every case.
        const auto seenBefore = dispatcher.seen().size();
        RawSlot raw;
        RawConnection connection (controlPath(), raw.fd);
        ASSERT_TRUE (zeltest::waitUntil ([&] { return raw.word (slot::acceptedOffset).load() == slot::acceptedMagic; }))
            << c.what;

        // The command is a lawful read, so the lengths are the only reason to turn the request
        // down. It is written before post() announces the request.
        ctl::writeI32 (std::span (raw.base + slot::inputOffset, 16), 0, ctl::StreamRead);
        // The sequence word of a fresh memfd is 0, so posting number 1 is a change. The reply word
        // is compared with the same number below.
        raw.post (ctl::IoctlAsioStream, c.inputLength, c.outputLength, 1);

        EXPECT_TRUE (connection.endedByHost()) << c.what;
        EXPECT_TRUE (dispatcher.waitForNotes (before + 1)) << c.what << ": the hold was cancelled";
        EXPECT_TRUE (zeltest::waitUntil ([&] { return raw.word (slot::hostStateOffset).load() == slot::hostClosed; }))
            << c.what;
        EXPECT_NE (raw.word (slot::replySequenceOffset).load(), 1u) << c.what << ": no reply";
        EXPECT_EQ (dispatcher.seen().size(), seenBefore + 1) << c.what << ": only the hold was dispatched";
        expectHostServes();
    }
}

TEST_F (RequestSlotTest, AProgramThatDiesMidRequestLeavesTheHostSound)
{
    // The driver is inside the child's read when the child goes.
    std::atomic<bool> inside{false}, release{false};
    // Holds the handler in the middle of the read until `release` is set, which gives the test a
    // fixed moment at which to take the program's side away.
    gate = [&]
    {
        inside = true;
        while (!release)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    };

    const int before = dispatcher.noteCount();
    RawSlot raw;
    auto connection = std::make_unique<RawConnection> (controlPath(), raw.fd);
    ASSERT_TRUE (zeltest::waitUntil ([&] { return raw.word (slot::acceptedOffset).load() == slot::acceptedMagic; }));
    const auto read = streamPacket (ctl::StreamRead, ctl::stream::dataLength, 0x21);
    // Done in the parent, which shares the pages with the child, so the child has nothing left to
    // prepare.
    std::memcpy (raw.base + slot::inputOffset, read.data(), read.size());

    // Only the calling thread exists in the child, and a lock held by another thread at this
    // moment stays locked there for good. That rules out allocation and gtest calls. `_exit` also
    // skips destructors, which would otherwise remove the temporary folder under the running host.
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        // Only system calls here: post the request and die without waiting for it.
        raw.post (ctl::IoctlAsioStream, uint32_t (read.size()), ctl::stream::dataLength, 1);
        ::_exit (0);
    }

    // The program's copies of socket and slot go with it.
    connection->close();
    int status = 0;
    // The child inherited the socket as well, so the connection really ends only when both copies
    // are closed. Waiting for the child makes sure of that.
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    // The mapping and descriptor are dropped only once the handler is inside the read; earlier,
    // the test would not catch the host in the middle of a request.
    ASSERT_TRUE (zeltest::waitUntil ([&] { return inside.load(); }));
    ::munmap (raw.base, raw.bytes);
    // Tells the destructor of `raw` that there is nothing left to unmap; `fd` is reset below for
    // the same reason.
    raw.base = static_cast<uint8_t*> (MAP_FAILED);
    ::close (raw.fd);
    raw.fd = -1;
    // Now the handler may finish and write its reply, with the program's socket, mapping and
    // descriptor all gone.
    release = true;

    EXPECT_TRUE (dispatcher.waitForNotes (before + 1)) << "the stream's hold was cancelled";
    EXPECT_TRUE (zeltest::waitUntil ([&] { return device->connectionCount() == 0; }));
    // The gate refers to locals of this test, while the fixture that stores it lives longer.
    gate = nullptr;
    expectHostServes();
}

TEST_F (RequestSlotTest, AProgramScribblingOnTheSlotWhileTheHostServesHurtsOnlyItself)
{
    std::unique_ptr<ControlChannel> channel;
    std::unique_ptr<zel::RequestSlot> requestSlot;
    std::unique_ptr<zel::HeldRequest> held;
    openWithSlot (channel, requestSlot, held);

    // The slot as the host sees it: the program's memfd, mapped a second time here.
    const auto descriptor = "/proc/self/fd/" + std::to_string (requestSlot->handle());
    // Opening the /proc entry gives a new descriptor for the same memfd. It can be closed straight
    // after mmap, because the mapping keeps the memory alive.
    const int fd = ::open (descriptor.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE (fd, 0);
    auto* base = static_cast<uint8_t*> (::mmap (nullptr, slot::slotBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ::close (fd);
    ASSERT_NE (base, MAP_FAILED);

    // Everything but the lengths, which would end the connection at once (tested above); the
    // lengths flip between lawful values.
    std::atomic<bool> stop{false};
    std::thread scribbler (
        [&]
        {
            // The fixed seed repeats the same sequence of offsets and values in each run; only the
            // timing against the host differs.
            std::mt19937 random (7);
            const size_t lengthWords[] = {slot::inputLengthOffset, slot::outputLengthOffset};
            while (!stop)
            {
                // Picks a whole word, which keeps the offset aligned for atomic_ref: a remainder
                // of 5 gives offset 20.
                const auto offset = (random() % (slot::slotBytes / 4)) * 4;
                auto value = uint32_t (random());
                // The remainder lies between 0 and maxInputBytes inclusive; maxInputBytes + 1
                // itself would become 0.
                if (offset == lengthWords[0] || offset == lengthWords[1])
                    value %= frame::maxInputBytes + 1;
                // Odd values, about half of them, turn into a read command. Purely random words
                // would almost never name a command that the host passes on, and the driver would
                // hardly be exercised.
                if (offset == slot::inputOffset && (value & 1) != 0)
                    value = ctl::StreamRead;
                std::atomic_ref<uint32_t> (*reinterpret_cast<uint32_t*> (base + offset)).store (value);
            }
        });

    const auto read = streamPacket (ctl::StreamRead, ctl::stream::dataLength, 0x11);
    std::vector<uint8_t> reply (ctl::stream::dataLength);
    int answered = 0;
    // Stops early when the slot no longer counts as accepted.
    for (int i = 0; i < 2000 && requestSlot->isAccepted(); ++i)
    {
        const auto status = requestSlot->request (ctl::IoctlAsioStream, read, reply, spin, limit);
        // Any status other than the timeout counts as an answer, even a failure, since the
        // scribbler may spoil any single request.
        answered += status != ControlChannel::timedOutStatus ? 1 : 0;
    }
    // The thread has to be joined before the mapping goes, or it would write to unmapped memory.
    stop = true;
    scribbler.join();
    ::munmap (base, slot::slotBytes);

    // Whatever the program did to its slot, the driver only ever saw lawful requests.
    for (const auto& seen : dispatcher.seen())
    {
        EXPECT_LE (seen.input.size(), frame::maxInputBytes);
        EXPECT_LE (seen.outputLength, frame::maxOutputBytes);
        EXPECT_TRUE (seen.outputZeroFilled);
        // The stream's own hold is in the list too and is told apart by its length, so requests of
        // that length are left out of the command check.
        if (seen.input.size() != ctl::stream::holdLength)
        {
            const auto command = ctl::readI32 (seen.input, 0).value_or (0);
            EXPECT_TRUE (command == ctl::StreamRead || command == ctl::StreamWrite);
        }
    }
    // Guards against an empty success: if every request had timed out, the checks above would have
    // proved next to nothing.
    EXPECT_GT (answered, 0);

    const int before = dispatcher.noteCount();
    if (held->cancel())
        held->wait();
    held.reset();
    channel.reset();
    EXPECT_TRUE (dispatcher.waitForNotes (before + 1) || before > 0);
    EXPECT_TRUE (zeltest::waitUntil ([&] { return device->connectionCount() == 0; }));
    expectHostServes();
}
