// The control channel end to end: the program's socket channel against the channel host, over
// real sockets in a private run folder, with a scripted dispatcher standing in for the driver.
#include "driver/channel/ChannelHost.h"
#include "device/DeviceDiscovery.h"
#include "device/StreamEvent.h"
#include "protocol/ChannelFrame.h"
#include "tests/driver/channel/ChannelTestSupport.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace frame = ctl::channel;
using zel::ChannelFlavour;
using zel::ControlChannel;

namespace
{
// Stream packets of several kinds travel under this one control code; the value at byte 0 of the
// input tells them apart. A hold is therefore this code plus StreamHold, while the event tests
// send StreamOpen and StreamRead under the same code.
constexpr uint32_t holdCode = ctl::IoctlAsioStream;

//==============================================================================
// A client that writes raw messages, for what the real channel never sends.
class RawClient
{
public:
    // Failure to connect is left in `connected` instead of being thrown, so a test can assert on
    // it and servedOf can count a refused client as simply not served.
    explicit RawClient (const std::string& path)
    {
        // SOCK_SEQPACKET keeps message boundaries: one send arrives as one message, and one recv
        // returns one message. Neither side has to reassemble anything.
        fd = ::socket (AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts zeroed and the copy stops one byte short of the array, so sun_path
        // keeps its terminating null.
        std::strncpy (address.sun_path, path.c_str(), sizeof (address.sun_path) - 1);
        connected = ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;

        // Bounds every wait, so a host that never answers fails the test instead of hanging it.
        const timeval limit{10, 0};
        ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof (limit));
    }

    ~RawClient() { ::close (fd); }

    // True means the kernel took the whole message, not that the host accepted it. Descriptors go
    // along as SCM_RIGHTS, which gives the receiver its own duplicates, so the caller still owns
    // the ones it passed and closes them itself.
    bool send (const std::vector<uint8_t>& bytes, std::vector<int> descriptors = {})
    {
        iovec part{const_cast<uint8_t*> (bytes.data()), bytes.size()};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;

        // CMSG_SPACE counts the trailing padding and so sizes the buffer; cmsg_len below uses
        // CMSG_LEN, which leaves that padding out. With no descriptors the buffer is not attached
        // to the message at all.
        std::vector<char> control (CMSG_SPACE (sizeof (int) * descriptors.size()));
        if (!descriptors.empty())
        {
            message.msg_control = control.data();
            message.msg_controllen = control.size();
            auto* rights = CMSG_FIRSTHDR (&message);
            rights->cmsg_level = SOL_SOCKET;
            rights->cmsg_type = SCM_RIGHTS;
            rights->cmsg_len = CMSG_LEN (sizeof (int) * descriptors.size());
            std::memcpy (CMSG_DATA (rights), descriptors.data(), sizeof (int) * descriptors.size());
        }

        // MSG_NOSIGNAL turns a write to a connection the host has closed into an error return;
        // without it SIGPIPE would end the test process.
        return ::sendmsg (fd, &message, MSG_NOSIGNAL) == static_cast<ssize_t> (bytes.size());
    }

    /** The next message, or nothing when the host closed the connection. */
    std::optional<std::vector<uint8_t>> receive()
    {
        // Sized for the largest reply, because recv on a SOCK_SEQPACKET socket discards the part
        // of a message that does not fit.
        std::vector<uint8_t> buffer (frame::maxReplyMessageBytes);
        const auto received = ::recv (fd, buffer.data(), buffer.size(), 0);
        // Zero is the host closing the connection; a negative result, such as the receive timeout
        // running out, is reported the same way.
        if (received <= 0)
            return std::nullopt;
        buffer.resize (static_cast<size_t> (received));
        return buffer;
    }

    // Owned by this object and closed in the destructor. Code that keeps many clients holds them
    // by unique_ptr, so moving them around does not close the socket.
    int fd = -1;
    bool connected = false;
};

// The header fields are kind, id, control code, input length and output length. The lengths are
// not checked against the bytes that follow, so a test can declare 8 bytes of input and send 4.
std::vector<uint8_t> requestMessage (frame::RequestHeader header, std::vector<uint8_t> input = {})
{
    std::vector<uint8_t> message (frame::requestHeaderBytes + input.size());
    frame::encodeRequestHeader (message, header);
    std::copy (input.begin(), input.end(), message.begin() + frame::requestHeaderBytes);
    return message;
}

std::vector<uint8_t> filled (size_t size, uint8_t value)
{
    return std::vector<uint8_t> (size, value);
}

//==============================================================================
class ControlChannelTest : public ::testing::Test
{
protected:
    // Publishes device 0001 with one interface, so a test can connect straight away. A fatal
    // assertion here makes gtest skip the test body, which may then take host and device to be
    // non-null.
    void SetUp() override
    {
        host = tz::ChannelHost::create (folder.path / "run");
        ASSERT_NE (host, nullptr);
        device = host->publishDevice ("0001", std::string (frame::serviceName), dispatcher);
        ASSERT_NE (device, nullptr);
        ASSERT_TRUE (device->addInterface ("xmosctl"));

        // StreamHold (code 5 of the stream control code) is parked; its cancel routine notes
        // that it ran and completes the request as cancelled.
        dispatcher.handler = [this] (tz::IoRequest& request) { return holdOrEcho (request); };
    }

    // The default handler, called by the host for a dispatched request. StatusPending means that
    // no reply goes out yet: the request stays open until its cancel routine or the test itself
    // calls complete.
    int32_t holdOrEcho (tz::IoRequest& request)
    {
        if (request.controlCode() == holdCode && ctl::readI32 (request.input(), 0) == ctl::StreamHold)
        {
            heldRequest = &request;
            // The cancel routine captures nothing and gets the dispatcher through the context
            // pointer handed over as the second argument.
            request.markPending (
                [] (tz::IoRequest& r, void* context)
                {
                    // The note comes before the completion, since completing releases the client's
                    // wait. A test can then read noteCount right after wait returns and find it
                    // already raised.
                    static_cast<zeltest::ScriptedDispatcher*> (context)->note();
                    r.complete (ctl::StatusCancelled);
                },
                &dispatcher);
            return ctl::StatusPending;
        }

        // Everything else echoes its input into its reply.
        const auto n = std::min (request.input().size(), request.output().size());
        // The copy is bounded by the shorter buffer: 4 bytes of input with no output asked for
        // copies nothing and still succeeds.
        std::copy_n (request.input().begin(), n, request.output().begin());
        return ctl::StatusSuccess;
    }

    std::string controlPath() const { return (device->folder() / "xmosctl").string(); }

    // Each call makes a new connection to the device's first interface. The result is null when
    // the connection cannot be made, hence the check after each use.
    std::unique_ptr<ControlChannel> open (ChannelFlavour flavour = ChannelFlavour::overlapped)
    {
        return zel::openControlChannel (controlPath(), flavour);
    }

    // The handler looks at the code at offset 0 alone; no check in these tests reads the token 77.
    static std::vector<uint8_t> holdPacket()
    {
        std::vector<uint8_t> packet (ctl::stream::holdLength);
        ctl::writeI32 (packet, 0, ctl::StreamHold);
        ctl::writeI32 (packet, ctl::stream::tokenOffset, 77);
        return packet;
    }

    // The declaration order matters. Members are destroyed in reverse, so the device and the host
    // go before the dispatcher they call into, and the folder that contains their sockets goes
    // last.
    zeltest::TempFolder folder;
    zeltest::ScriptedDispatcher dispatcher;
    std::unique_ptr<tz::ChannelHost> host;
    std::unique_ptr<tz::PublishedDevice> device;
    // Set by the handler and polled by the test's own thread, hence atomic. It does not own the
    // request and is not reset, so a non-null value announces just the first hold of a test.
    std::atomic<tz::IoRequest*> heldRequest{nullptr};
};
} // namespace

//==============================================================================
TEST_F (ControlChannelTest, RequestReachesTheDispatchAsSentAndTheReplyComesBack)
{
    // The pattern differs from an echo of the input and from the 0xaa the caller puts in its
    // buffer, so the reply can only match if the handler's own bytes came back.
    dispatcher.handler = [] (tz::IoRequest& request)
    {
        for (size_t i = 0; i < request.output().size(); ++i)
            request.output()[i] = static_cast<uint8_t> (0xf0 + i);
        return ctl::StatusSuccess;
    };

    auto channel = open (ChannelFlavour::plain);
    ASSERT_NE (channel, nullptr);

    const std::vector<uint8_t> input{1, 2, 3, 4, 5};
    // Filled beforehand so that an untouched reply buffer would show.
    auto reply = filled (8, 0xaa);
    EXPECT_EQ (channel->request (ctl::IoctlDeviceSettings, input, reply), ctl::StatusSuccess);
    EXPECT_EQ (reply, (std::vector<uint8_t>{0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7}));

    const auto seen = dispatcher.seen();
    ASSERT_EQ (seen.size(), 1u);
    EXPECT_EQ (seen[0].code, uint32_t (ctl::IoctlDeviceSettings));
    EXPECT_EQ (seen[0].input, input);
    EXPECT_EQ (seen[0].outputLength, 8u);
    // The driver's output buffer starts as zeros; the 0xaa bytes in the caller's buffer are not
    // carried over to it.
    EXPECT_TRUE (seen[0].outputZeroFilled);
}

TEST_F (ControlChannelTest, ReplyBufferIsWrittenOnlyOnSuccess)
{
    auto channel = open();
    ASSERT_NE (channel, nullptr);

    // The handler fills its output and then reports one of these statuses. The status has to come
    // back unchanged while the 0x11 bytes must not reach the caller.
    for (const int32_t status : {ctl::StatusUnsuccessful, ctl::StatusBufferOverflow, ctl::StatusInsufficientResources})
    {
        // The status is captured by value because the handler stays installed after this round's
        // loop variable is gone.
        dispatcher.handler = [status] (tz::IoRequest& request)
        {
            std::fill (request.output().begin(), request.output().end(), uint8_t (0x11));
            return status;
        };

        auto reply = filled (128, 0xaa);
        EXPECT_EQ (channel->request (ctl::IoctlDeviceSettings, filled (128, 0), reply), status);
        EXPECT_EQ (reply, filled (128, 0xaa)) << std::hex << status;
    }
}

TEST_F (ControlChannelTest, RepliesAreMatchedToTheirRequestsAcrossThreads)
{
    for (const auto flavour : {ChannelFlavour::plain, ChannelFlavour::overlapped})
    {
        // A fresh channel for each flavour; the one from the previous round is closed by then.
        auto channel = open (flavour);
        ASSERT_NE (channel, nullptr);

        // A held request stays parked meanwhile; the others go past it.
        auto holdReply = filled (ctl::stream::holdLength, 0);
        // If the connection served requests strictly one after another, the 400 requests below
        // would wait behind this one for good. holdReply is declared before held, so the buffer
        // outlives the request that may write into it.
        auto held = channel->startHeld (holdCode, holdPacket(), holdReply);

        std::atomic<int> mismatches{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
        {
            threads.emplace_back (
                [&, t]
                {
                    for (int i = 0; i < 100; ++i)
                    {
                        // Length and content both identify the sender: thread 2 sends 216 bytes
                        // that start with 102 and the round number. A reply handed to the wrong
                        // caller, or one left from an earlier round, fails the comparison.
                        std::vector<uint8_t> input (16 + static_cast<size_t> (t) * 100);
                        ctl::writeI32 (input, 0, 100 + t);
                        ctl::writeI32 (input, 4, i);
                        std::vector<uint8_t> reply (input.size());
                        if (channel->request (ctl::IoctlDeviceSettings, input, reply) != ctl::StatusSuccess ||
                            reply != input)
                            ++mismatches;
                    }
                });
        }
        for (auto& thread : threads)
            thread.join();

        EXPECT_EQ (mismatches.load(), 0);
        // Still parked after all the other requests were answered, so none of their replies was
        // taken for this one.
        EXPECT_FALSE (held->isComplete());
        EXPECT_TRUE (held->cancel());
        EXPECT_EQ (held->wait(), ctl::StatusCancelled);
    }
}

TEST_F (ControlChannelTest, RepliesArriveWhetherTheDriverAnswersAtOnceOrAfterTheCallerStoppedLooking)
{
    // A caller looks for its reply for a short while before it sleeps; a driver that takes
    // milliseconds must reach a sleeping caller, and one caller's wait must not hold up another's.
    struct Case
    {
        ChannelFlavour flavour;
        std::chrono::milliseconds slowAnswer;
    };
    // Both flavours are run with an immediate answer and with one that takes 3 ms.
    for (const auto& c : {Case{ChannelFlavour::plain, std::chrono::milliseconds (0)},
                          Case{ChannelFlavour::plain, std::chrono::milliseconds (3)},
                          Case{ChannelFlavour::overlapped, std::chrono::milliseconds (0)},
                          Case{ChannelFlavour::overlapped, std::chrono::milliseconds (3)}})
    {
        // The handler holds a reference to the current case. That is valid because the next round
        // installs a new handler before it opens its channel, and the slow thread is joined within
        // the round.
        dispatcher.handler = [&c] (tz::IoRequest& request)
        {
            // Requests of code 1 at +0 are the slow ones.
            if (ctl::readI32 (request.input(), 0) == 1)
                std::this_thread::sleep_for (c.slowAnswer);
            // Input and output are both dataLength bytes long in this test, so the copy needs no
            // bound of its own.
            std::copy (request.input().begin(), request.input().end(), request.output().begin());
            return ctl::StatusSuccess;
        };

        auto channel = open (c.flavour);
        ASSERT_NE (channel, nullptr);

        std::atomic<int> mismatches{0};
        // `kind` lands at offset 0, where the handler looks for 1 to decide whether to sleep; the
        // round number at offset 4 makes successive requests differ.
        auto ask = [&] (int32_t kind, int rounds)
        {
            for (int i = 0; i < rounds; ++i)
            {
                std::vector<uint8_t> input (ctl::stream::dataLength);
                ctl::writeI32 (input, 0, kind);
                ctl::writeI32 (input, 4, i);
                std::vector<uint8_t> reply (input.size());
                if (channel->request (ctl::IoctlAsioStream, input, reply) != ctl::StatusSuccess || reply != input)
                    ++mismatches;
            }
        };

        // Both callers share one channel. With the 3 ms answer the ten slow requests take at least
        // 30 ms, during which this thread has its own 50 requests to get through.
        std::thread slow ([&] { ask (1, 10); });
        ask (2, 50);
        slow.join();
        EXPECT_EQ (mismatches.load(), 0) << "slow answer " << c.slowAnswer.count() << " ms";
    }
}

TEST_F (ControlChannelTest, HeldRequestRepliesCancelledAfterTheClientCancelsIt)
{
    auto channel = open();
    ASSERT_NE (channel, nullptr);

    auto reply = filled (ctl::stream::holdLength, 0xaa);
    auto held = channel->startHeld (holdCode, holdPacket(), reply);
    // The request must have reached the handler before it is cancelled, as the test is about the
    // driver's cancel routine running.
    ASSERT_TRUE (zeltest::waitUntil ([&] { return heldRequest.load() != nullptr; }));
    EXPECT_FALSE (held->isComplete());

    std::vector<uint8_t> other (16, 3);
    std::vector<uint8_t> otherReply (16);
    // An ordinary request on the same channel is answered while the hold is parked.
    EXPECT_EQ (channel->request (ctl::IoctlDeviceSettings, other, otherReply), ctl::StatusSuccess);

    EXPECT_TRUE (held->cancel());
    EXPECT_EQ (held->wait(), ctl::StatusCancelled);
    EXPECT_TRUE (held->isComplete());
    EXPECT_EQ (dispatcher.noteCount(), 1);
    // Cancelled is a failure status, so the caller's buffer keeps its 0xaa bytes.
    EXPECT_EQ (reply, filled (ctl::stream::holdLength, 0xaa));

    // The request has already completed. A second cancel reports false and must not run the
    // driver's routine again, which is why the note count is checked once more.
    EXPECT_FALSE (held->cancel()) << "nothing left to cancel";
    EXPECT_EQ (dispatcher.noteCount(), 1);
}

TEST_F (ControlChannelTest, HeldRequestIsCancelledWhenTheConnectionEnds)
{
    // Two ways to end a connection: an explicit close with the held request still alive, and
    // destroying the request and the channel without closing first.
    for (const bool closeFirst : {true, false})
    {
        // The note count runs on across both rounds, so each round compares with its own starting
        // value.
        const int before = dispatcher.noteCount();
        auto channel = open();
        ASSERT_NE (channel, nullptr);

        auto reply = filled (ctl::stream::holdLength, 0);
        auto held = channel->startHeld (holdCode, holdPacket(), reply);
        // heldRequest still points at the first round's request during the second, so this waits
        // on the connection count instead.
        ASSERT_TRUE (zeltest::waitUntil ([&] { return device->connectionCount() == 1; }));

        if (closeFirst)
        {
            channel->close();
            // After a close the waiter gets the channel's own status, not the StatusCancelled that
            // the cancel routine gives the request on the host side.
            EXPECT_EQ (held->wait(), ControlChannel::channelDownStatus);
        }
        // The request goes before the channel that carries it. In the second round it is still
        // parked at this point, and its destruction must not hang.
        held.reset();
        channel.reset();

        // The client is gone, so there is no reply to wait for; the cancel routine's note is the
        // remaining sign that the host dealt with the request.
        EXPECT_TRUE (dispatcher.waitForNotes (before + 1)) << "the cancel routine ran";
        // Back to zero before the next round, so that a count of 1 there means the new connection.
        EXPECT_TRUE (zeltest::waitUntil ([&] { return device->connectionCount() == 0; }));
    }
}

TEST_F (ControlChannelTest, DriverMayCompleteAHeldRequestWithData)
{
    auto channel = open();
    ASSERT_NE (channel, nullptr);

    auto reply = filled (ctl::stream::holdLength, 0xaa);
    auto held = channel->startHeld (holdCode, holdPacket(), reply);
    ASSERT_TRUE (zeltest::waitUntil ([&] { return heldRequest.load() != nullptr; }));

    // The test thread plays the driver here: it fills the output and completes the request outside
    // the handler, long after StatusPending was returned.
    auto* request = heldRequest.load();
    request->output()[0] = 42;
    request->complete (ctl::StatusSuccess);

    EXPECT_EQ (held->wait(), ctl::StatusSuccess);
    EXPECT_EQ (reply[0], 42);
    // The output buffer began as zeros and is copied back whole on success, so byte 1 changes from
    // 0xaa to 0 although the driver wrote only byte 0.
    EXPECT_EQ (reply[1], 0) << "the whole buffer as the driver left it";
    EXPECT_EQ (dispatcher.noteCount(), 0) << "no cancel routine for a completed request";
}

TEST_F (ControlChannelTest, MalformedMessagesCloseOnlyTheirConnection)
{
    // This connection stays open through all the cases, to show that closing a malformed one
    // leaves its neighbours working.
    auto good = open();
    ASSERT_NE (good, nullptr);

    // A correct message whose first four bytes, where the magic sits, are then overwritten, so the
    // magic is its single defect.
    auto badMagic = requestMessage ({frame::KindRequest, 1, ctl::IoctlDeviceSettings, 0, 0});
    ctl::writeI32 (badMagic, 0, 0x12345678);

    struct Case
    {
        const char* what;
        std::vector<uint8_t> message;
    };
    // Each entry breaks one rule of the message format. 65537 is one byte over the accepted
    // length, and in the input case that many bytes really follow, so the length itself is what
    // gets refused.
    const Case cases[] = {
        {"wrong magic", badMagic},
        {"input length not matching",
         requestMessage ({frame::KindRequest, 1, ctl::IoctlDeviceSettings, 8, 0}, filled (4, 0))},
        {"input over the limit",
         requestMessage ({frame::KindRequest, 1, ctl::IoctlDeviceSettings, 65537, 0}, filled (65537, 0))},
        {"output over the limit", requestMessage ({frame::KindRequest, 1, ctl::IoctlDeviceSettings, 0, 65537})},
        {"unknown kind", requestMessage ({9, 1, ctl::IoctlDeviceSettings, 0, 0})},
        {"cancel with a code", requestMessage ({frame::KindCancel, 1, ctl::IoctlDeviceSettings, 0, 0})},
        {"shorter than a header", filled (10, 0)},
    };

    for (const auto& c : cases)
    {
        // A new client for each case, since the host ends the connection over the one before.
        RawClient raw (controlPath());
        ASSERT_TRUE (raw.connected);
        ASSERT_TRUE (raw.send (c.message)) << c.what;
        EXPECT_FALSE (raw.receive()) << c.what << ": the host closes the connection";

        std::vector<uint8_t> reply (4);
        EXPECT_EQ (good->request (ctl::IoctlDeviceSettings, filled (4, 1), reply), ctl::StatusSuccess) << c.what;
    }

    // One good request follows each case, so seven cases give seven dispatched requests; one more
    // would mean that a malformed message had reached the driver.
    EXPECT_EQ (dispatcher.seen().size(), std::size (cases)) << "only the good requests were dispatched";
}

TEST_F (ControlChannelTest, ReusingTheIdOfAHeldRequestIsMalformed)
{
    RawClient raw (controlPath());
    ASSERT_TRUE (raw.connected);

    const auto hold = requestMessage ({frame::KindRequest, 5, holdCode, ctl::stream::holdLength, 0}, holdPacket());
    ASSERT_TRUE (raw.send (hold));
    // The hold must be parked first, because an id may be used again once its request has been
    // answered.
    ASSERT_TRUE (zeltest::waitUntil ([&] { return heldRequest.load() != nullptr; }));

    // The header is valid in itself; what makes it malformed is that id 5 still belongs to the
    // parked request, so a reply with that id could mean either one.
    ASSERT_TRUE (raw.send (requestMessage ({frame::KindRequest, 5, ctl::IoctlDeviceSettings, 0, 0})));
    EXPECT_FALSE (raw.receive());
    EXPECT_TRUE (dispatcher.waitForNotes (1)) << "closing the connection cancelled the held request";
}

TEST_F (ControlChannelTest, CancellingAnIdThatIsNotHeldDoesNothing)
{
    RawClient raw (controlPath());
    ASSERT_TRUE (raw.connected);

    // A cancel gets no reply of its own, so the first message to come back must be the one for id
    // 6.
    ASSERT_TRUE (raw.send (requestMessage ({frame::KindCancel, 12345, 0, 0, 0})));
    ASSERT_TRUE (raw.send (requestMessage ({frame::KindRequest, 6, ctl::IoctlDeviceSettings, 2, 2}, {7, 8})));

    const auto reply = raw.receive();
    ASSERT_TRUE (reply);
    const auto header = frame::decodeReply (*reply);
    ASSERT_TRUE (header);
    EXPECT_EQ (header->id, 6u);
    EXPECT_EQ (header->status, ctl::StatusSuccess);
    // What follows the reply header is the echoed input.
    EXPECT_EQ (std::vector<uint8_t> (reply->begin() + frame::replyHeaderBytes, reply->end()),
               (std::vector<uint8_t>{7, 8}));
}

TEST_F (ControlChannelTest, FailureRepliesCarryNoBytes)
{
    // The request below asks for 128 bytes of output, yet the reply to a failure is the header
    // alone.
    dispatcher.handler = [] (tz::IoRequest&) { return ctl::StatusUnsuccessful; };
    RawClient raw (controlPath());
    ASSERT_TRUE (raw.send (requestMessage ({frame::KindRequest, 3, ctl::IoctlDeviceSettings, 0, 128})));

    const auto reply = raw.receive();
    ASSERT_TRUE (reply);
    EXPECT_EQ (reply->size(), frame::replyHeaderBytes);
    EXPECT_EQ (frame::decodeReply (*reply)->status, ctl::StatusUnsuccessful);
}

TEST_F (ControlChannelTest, StreamEventTravelsWithTheRequestAndWakesTheProgram)
{
    auto event = zel::StreamEvent::create();
    ASSERT_NE (event, nullptr);

    std::unique_ptr<tz::EventReference> reference;
    bool wrongHandleRefused = false;
    dispatcher.handler = [&] (tz::IoRequest& request)
    {
        // The program names its event by a number inside the packet; the descriptor itself travels
        // beside the message. An input too short to contain the number reads as 0.
        const auto handle = ctl::readI64 (request.input(), ctl::stream::openEventOffset).value_or (0);
        // The neighbouring number came with no descriptor, so it must give null even though this
        // request does carry an event.
        wrongHandleRefused = request.referenceEvent (handle + 1) == nullptr;
        // Stored outside the handler, so the reference stays alive after the request has been
        // answered.
        reference = request.referenceEvent (handle);
        return ctl::StatusSuccess;
    };

    auto channel = open();
    ASSERT_NE (channel, nullptr);

    // From here on `open` is the packet and hides the fixture's function of that name, so the
    // channel has to be opened above.
    std::vector<uint8_t> open (ctl::stream::openLength);
    ctl::writeI32 (open, 0, ctl::StreamOpen);
    ctl::writeI64 (open, ctl::stream::openEventOffset, event->handle());
    std::vector<uint8_t> reply (ctl::stream::openLength);
    // The event is passed as the last argument so that its descriptor goes out with this request;
    // the number in the packet would not be enough.
    ASSERT_EQ (channel->request (holdCode, open, reply, event.get()), ctl::StatusSuccess);

    EXPECT_TRUE (wrongHandleRefused);
    ASSERT_NE (reference, nullptr);
    // Taking a reference does not signal the event.
    EXPECT_FALSE (event->waitFor (0));

    // The reference outlives the request, as the driver keeps it for the open stream.
    reference->set();
    EXPECT_TRUE (event->waitFor (10000));
    EXPECT_FALSE (event->waitFor (0)) << "auto-reset";

    // It does not matter whether the thread waits before or after the set, because the signal
    // stays until a wait consumes it. A lost signal would leave the join below hanging.
    std::thread waiter ([&] { event->wait(); });
    reference->set();
    waiter.join();
}

TEST_F (ControlChannelTest, StreamEventReferenceServesItsConnectionAndOutlivesIt)
{
    // Setting the event also tells the connection that the program's stream requests are due;
    // whatever follows (a request at once, one later, none) is served as always, and the driver
    // may set the event after the program has gone.
    auto event = zel::StreamEvent::create();
    ASSERT_NE (event, nullptr);

    std::unique_ptr<tz::EventReference> reference;
    dispatcher.handler = [&] (tz::IoRequest& request)
    {
        // The reference is taken once, at the open; the later packets use the same control code
        // and are echoed.
        if (ctl::readI32 (request.input(), 0) == ctl::StreamOpen)
        {
            reference =
                request.referenceEvent (ctl::readI64 (request.input(), ctl::stream::openEventOffset).value_or (0));
            return ctl::StatusSuccess;
        }
        std::copy (request.input().begin(), request.input().end(), request.output().begin());
        return ctl::StatusSuccess;
    };

    auto channel = open();
    ASSERT_NE (channel, nullptr);
    std::vector<uint8_t> openPacket (ctl::stream::openLength), openReply (ctl::stream::openLength);
    ctl::writeI32 (openPacket, 0, ctl::StreamOpen);
    ctl::writeI64 (openPacket, ctl::stream::openEventOffset, event->handle());
    ASSERT_EQ (channel->request (holdCode, openPacket, openReply, event.get()), ctl::StatusSuccess);
    ASSERT_NE (reference, nullptr);

    // One round of the loop: how often the event is set, how long the program then takes, and how
    // many requests it sends.
    struct Step
    {
        int sets;
        std::chrono::milliseconds pause;
        int requests;
    };
    int mismatches = 0, round = 0;
    // The pauses make requests come at once or a little late, one step sends none after a set, and
    // the last sends two with no set before them.
    for (const auto& step : {Step{1, std::chrono::milliseconds (0), 2}, Step{1, std::chrono::milliseconds (3), 2},
                             Step{1, std::chrono::milliseconds (0), 1}, Step{1, std::chrono::milliseconds (3), 0},
                             Step{3, std::chrono::milliseconds (0), 3}, Step{0, std::chrono::milliseconds (0), 2}})
    {
        for (int s = 0; s < step.sets; ++s)
            reference->set();
        std::this_thread::sleep_for (step.pause);

        for (int r = 0; r < step.requests; ++r)
        {
            std::vector<uint8_t> input (ctl::stream::dataLength);
            ctl::writeI32 (input, 0, ctl::StreamRead);
            // The counter runs on across the steps, ten requests in all, so a reply left over from
            // an earlier step would not match.
            ctl::writeI32 (input, 4, ++round);
            std::vector<uint8_t> reply (input.size());
            if (channel->request (holdCode, input, reply) != ctl::StatusSuccess || reply != input)
                ++mismatches;
        }
        // One wait takes up however many sets came before it. After the step with three sets
        // nothing may remain, or the last step, which sets nothing, would see a signal instead of
        // running into the time limit.
        EXPECT_EQ (event->waitFor (10000), step.sets > 0);
    }
    EXPECT_EQ (mismatches, 0);

    // The program goes away, its connection ends; the driver's reference still works.
    channel.reset();
    // The host notices the closed connection on its own time, so the count is polled, for about
    // ten seconds at most.
    for (int i = 0; i < 1000 && device->connectionCount() > 0; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    ASSERT_EQ (device->connectionCount(), 0u);

    // The connection has ended, but the program's event still exists and must be signalled as
    // before.
    reference->set();
    EXPECT_TRUE (event->waitFor (10000));
    // Released while no connection exists, so letting go of the reference must not depend on one
    // either.
    reference.reset();
}

TEST_F (ControlChannelTest, OnlyAnEventfdThatCameWithTheRequestIsReferenced)
{
    std::vector<bool> referenced;
    dispatcher.handler = [&] (tz::IoRequest& request)
    {
        const auto handle = ctl::readI64 (request.input(), ctl::stream::openEventOffset).value_or (0);
        referenced.push_back (request.referenceEvent (handle) != nullptr);
        return ctl::StatusSuccess;
    };

    int pipeEnds[2];
    ASSERT_EQ (::pipe (pipeEnds), 0);

    RawClient raw (controlPath());
    // Declares no output, so a successful reply is just a header. Both messages use id 1, which is
    // free again once the first reply has arrived.
    auto openNaming = [] (int64_t handle)
    {
        std::vector<uint8_t> packet (ctl::stream::openLength);
        ctl::writeI32 (packet, 0, ctl::StreamOpen);
        ctl::writeI64 (packet, ctl::stream::openEventOffset, handle);
        return requestMessage ({frame::KindRequest, 1, holdCode, ctl::stream::openLength, 0}, packet);
    };

    // A pipe is no event; a number with no descriptor names nothing.
    ASSERT_TRUE (raw.send (openNaming (pipeEnds[1]), {pipeEnds[1]}));
    // Waiting for the reply also means that the handler has recorded its result before the next
    // message goes out.
    ASSERT_TRUE (raw.receive());
    ASSERT_TRUE (raw.send (openNaming (pipeEnds[1])));
    ASSERT_TRUE (raw.receive());

    // Both requests were answered; it is the reference that was refused, not the message.
    EXPECT_EQ (referenced, (std::vector<bool>{false, false}));
    ::close (pipeEnds[0]);
    ::close (pipeEnds[1]);
}

TEST_F (ControlChannelTest, LengthsAboveTheLimitAreRefusedAndTheLimitItselfWorks)
{
    auto channel = open();
    ASSERT_NE (channel, nullptr);

    // One byte over the limit. It serves first as the input and then as the reply buffer, so both
    // directions are checked.
    std::vector<uint8_t> big (65537);
    std::vector<uint8_t> reply (4);
    EXPECT_EQ (channel->request (ctl::IoctlDeviceSettings, big, reply), ctl::StatusInvalidParameter);
    EXPECT_EQ (channel->request (ctl::IoctlDeviceSettings, reply, big), ctl::StatusInvalidParameter);
    // The refusal comes before dispatch, so the driver saw neither request.
    EXPECT_TRUE (dispatcher.seen().empty());

    std::vector<uint8_t> input (65536);
    // Multiplying by 7 and keeping the low byte gives a pattern that runs through all 256 values:
    // byte 37 is 259, stored as 3. Data that was cut or shifted by a few bytes would not match.
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<uint8_t> (i * 7);
    std::vector<uint8_t> echo (65536);
    EXPECT_EQ (channel->request (ctl::IoctlDeviceSettings, input, echo), ctl::StatusSuccess);
    EXPECT_EQ (echo, input);
}

TEST_F (ControlChannelTest, PublishedFolderIsPrivateAndNamesAreChecked)
{
    struct stat info
    {
    };
    // The mask drops the file type and keeps the permission bits. Both folders must be open to the
    // owner alone, and the socket must give no rights to others.
    ASSERT_EQ (::stat (host->runFolder().c_str(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);
    ASSERT_EQ (::stat (device->folder().c_str(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);
    ASSERT_EQ (::stat (controlPath().c_str(), &info), 0);
    EXPECT_TRUE (S_ISSOCK (info.st_mode));
    EXPECT_EQ (info.st_mode & 0777, 0600u);

    // SetUp publishes the name from the frame header, and this compares it with the literal text,
    // so changing that constant fails here.
    std::ifstream service (device->folder() / "service");
    std::string text;
    std::getline (service, text);
    EXPECT_EQ (text, "tolvar-zel-service");

    zeltest::ScriptedDispatcher other;
    // The name becomes a folder below the run folder, so empty names, dots and slashes are
    // refused. 0001 is refused because SetUp has already published it.
    for (const char* bad : {"", ".", "..", "a/b", "0001"})
        EXPECT_EQ (host->publishDevice (bad, "x", other), nullptr) << bad;
    // xmosctl is taken by SetUp and service is the file in the same folder; the other two are no
    // plain file names.
    for (const char* bad : {"xmosctl", "service", "../up", ""})
        EXPECT_FALSE (device->addInterface (bad)) << bad;
}

TEST_F (ControlChannelTest, RenamedInterfaceKeepsServingAndUnpublishEndsEverything)
{
    ASSERT_TRUE (device->addInterface ("wave44100"));
    // Connected before the rename, to show that an open connection does not depend on the socket's
    // name.
    auto viaOldName = zel::openControlChannel ((device->folder() / "wave44100").string(), ChannelFlavour::overlapped);
    ASSERT_NE (viaOldName, nullptr);

    ASSERT_TRUE (device->renameInterface ("wave44100", "wave48000"));
    EXPECT_FALSE (std::filesystem::exists (device->folder() / "wave44100"));
    auto viaNewName = zel::openControlChannel ((device->folder() / "wave48000").string(), ChannelFlavour::overlapped);
    ASSERT_NE (viaNewName, nullptr);

    std::vector<uint8_t> reply (4);
    // Two connections made under different names of the same interface; both are still served.
    EXPECT_EQ (viaOldName->request (ctl::IoctlDeviceSettings, filled (4, 1), reply), ctl::StatusSuccess);
    EXPECT_EQ (viaNewName->request (ctl::IoctlDeviceSettings, filled (4, 1), reply), ctl::StatusSuccess);

    ASSERT_TRUE (device->removeInterface ("wave48000"));
    EXPECT_EQ (viaNewName->request (ctl::IoctlDeviceSettings, filled (4, 1), reply), ctl::StatusSuccess)
        << "a connection outlives its socket's name";

    // Parked on the connection made under the old name, so that unpublish finds a request it has
    // to cancel.
    auto holdReply = filled (ctl::stream::holdLength, 0);
    auto held = viaOldName->startHeld (holdCode, holdPacket(), holdReply);
    ASSERT_TRUE (zeltest::waitUntil ([&] { return heldRequest.load() != nullptr; }));

    // Copied beforehand, so the check does not depend on what the device reports once it is
    // unpublished.
    const auto deviceFolder = device->folder();
    device->unpublish();
    EXPECT_FALSE (std::filesystem::exists (deviceFolder));
    EXPECT_EQ (dispatcher.noteCount(), 1) << "the held request was cancelled before unpublish returned";
    // The cancel routine completed the request as cancelled on the driver's side, but the client's
    // connection went down with the device, and that is what it reports.
    EXPECT_EQ (held->wait(), ControlChannel::channelDownStatus);
    EXPECT_EQ (viaNewName->request (ctl::IoctlDeviceSettings, filled (4, 1), reply), ControlChannel::channelDownStatus);
    // The interface from SetUp goes as well, although nothing connected to it in this test.
    EXPECT_EQ (zel::openControlChannel (controlPath(), ChannelFlavour::plain), nullptr);
}

//==============================================================================
// Peers of other users. These need root to act as another user; elsewhere they are skipped.
namespace
{
// The run folder test expects this number in the host's error text, so the two change together.
constexpr uid_t otherUser = 65534;

/** Runs `body` in a child that has become another user; its exit code comes back. */
template <typename Body> int asOtherUser (Body body)
{
    // The child works on a copy of memory, so nothing `body` writes reaches the parent; results
    // come back through the exit code or a descriptor. The group is changed before the user,
    // because after giving up root the process may no longer change its group.
    const pid_t child = ::fork();
    if (child == 0)
    {
        // Only system calls from here on: the parent has threads.
        if (::setgid (otherUser) != 0 || ::setuid (otherUser) != 0)
            ::_exit (90);
        ::_exit (body());
    }

    int status = 0;
    ::waitpid (child, &status, 0);
    // 99 stands for a child that did not exit normally, and 90 above for a failed change of user.
    // A body should return neither, and its code has to fit in 0 to 255.
    return WIFEXITED (status) ? WEXITSTATUS (status) : 99;
}
} // namespace

TEST_F (ControlChannelTest, HostRefusesAPeerOfAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";

    // Open the way to the socket, as a careless folder would: the peer check still holds.
    std::filesystem::permissions (folder.path, std::filesystem::perms::all);
    // Connecting needs search permission on each folder of the path and write permission on the
    // socket. If one of them stayed closed, the child would fail in connect and never reach the
    // peer check.
    std::filesystem::permissions (host->runFolder(), std::filesystem::perms::all);
    std::filesystem::permissions (device->folder(), std::filesystem::perms::all);
    std::filesystem::permissions (controlPath(), std::filesystem::perms::all);

    // The address and the message are built before the fork, so the child has nothing left to do
    // but system calls.
    const auto path = controlPath();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy (address.sun_path, path.c_str(), sizeof (address.sun_path) - 1);
    std::array<uint8_t, frame::requestHeaderBytes> message{};
    frame::encodeRequestHeader (message, {frame::KindRequest, 1, ctl::IoctlDeviceSettings, 0, 0});

    // Exit code 0 is a connection closed without a reply, 1 a reply received and 2 a failed
    // connect.
    const int result = asOtherUser (
        [&]
        {
            const int fd = ::socket (AF_UNIX, SOCK_SEQPACKET, 0);
            const timeval limit{10, 0};
            ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof (limit));
            // The kernel completes the connect before the host has looked at the peer, so a
            // refusal shows in the recv below and not here.
            if (::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
                return 2;
            ::send (fd, message.data(), message.size(), MSG_NOSIGNAL);
            // The result of the send is ignored because the host may already have hung up; what
            // counts is whether a reply arrives.
            uint8_t reply[64];
            return ::recv (fd, reply, sizeof (reply), 0) <= 0 ? 0 : 1;
        });

    EXPECT_EQ (result, 0) << "the connection was closed without a reply";
    EXPECT_TRUE (dispatcher.seen().empty());
}

TEST (ControlChannelPeer, ProgramRefusesAHostOfAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to serve as another user";

    zeltest::TempFolder folder;
    // The other user must be able to create its socket in this folder.
    std::filesystem::permissions (folder.path, std::filesystem::perms::all);
    const auto path = (folder.path / "xmosctl").string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy (address.sun_path, path.c_str(), sizeof (address.sun_path) - 1);

    // The child reports through this pipe that it is listening.
    int ready[2];
    ASSERT_EQ (::pipe (ready), 0);

    // asOtherUser returns only when its child has ended, and the child ends after the program has
    // hung up, so it needs a thread of its own.
    std::thread server (
        [&]
        {
            asOtherUser (
                [&]
                {
                    const int fd = ::socket (AF_UNIX, SOCK_SEQPACKET, 0);
                    if (::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0 ||
                        ::listen (fd, 1) != 0)
                        return 1;
                    ::chmod (address.sun_path, 0666);
                    // Sent after bind, listen and chmod, so whoever reads it finds a socket that
                    // accepts connections.
                    const char byte = 1;
                    ::write (ready[1], &byte, 1);
                    const int peer = ::accept (fd, nullptr, nullptr);
                    char sink[64];
                    ::recv (peer, sink, sizeof (sink), 0); // until the program hangs up
                    return 0;
                });
        });

    char byte = 0;
    // Waiting here rules out a missing or silent socket as the reason for the null below.
    ASSERT_EQ (::read (ready[0], &byte, 1), 1);
    EXPECT_EQ (zel::openControlChannel (path, ChannelFlavour::plain), nullptr);
    // The child ends once the refused connection is closed, so this join also shows that the
    // program hung up.
    server.join();
    ::close (ready[0]);
    ::close (ready[1]);
}

TEST (ChannelHostRunFolder, OnlyAFolderOfThisUserIsUsedAndItIsNarrowedToTheOwner)
{
    zeltest::TempFolder folder;

    const auto own = folder.path / "own";
    std::filesystem::create_directory (own);
    // Starts out open to everyone, so the 0700 checked below is the work of create.
    std::filesystem::permissions (own, std::filesystem::perms::all);
    std::filesystem::create_directories (own / "0001" / "left-over");
    {
        // The inner scope ends this host and its device before the other kinds of path are tried.
        auto host = tz::ChannelHost::create (own);
        ASSERT_NE (host, nullptr);
        struct stat info
        {
        };
        ASSERT_EQ (::stat (own.c_str(), &info), 0);
        EXPECT_EQ (info.st_mode & 0777, 0700u);

        // A device folder left by a host that ended without cleaning up is replaced.
        zeltest::ScriptedDispatcher dispatcher;
        // A published name is refused a second time, but this folder belongs to no device of this
        // host, so it is cleared and taken over.
        auto device = host->publishDevice ("0001", "tolvar-zel-service", dispatcher);
        ASSERT_NE (device, nullptr);
        EXPECT_FALSE (std::filesystem::exists (own / "0001" / "left-over"));
        EXPECT_TRUE (std::filesystem::exists (own / "0001" / "service"));
    }

    // The link leads to the folder that was accepted above, so the link itself is the reason for
    // the refusal.
    const auto link = folder.path / "link";
    std::filesystem::create_directory_symlink (own, link);
    EXPECT_EQ (tz::ChannelHost::create (link), nullptr) << "a symbolic link";

    const auto file = folder.path / "file";
    std::ofstream (file) << "x";
    EXPECT_EQ (tz::ChannelHost::create (file), nullptr) << "a plain file";

    // Only root can give a folder away; the checks above run for any user.
    if (::geteuid() == 0)
    {
        const auto foreign = folder.path / "foreign";
        std::filesystem::create_directory (foreign);
        ASSERT_EQ (::chown (foreign.c_str(), otherUser, otherUser), 0);
        // The optional second argument receives the reason for a refusal.
        std::string why;
        EXPECT_EQ (tz::ChannelHost::create (foreign, &why), nullptr) << "a folder of another user";
        EXPECT_NE (why.find ("belongs to user 65534"), std::string::npos) << why;
    }
}

//==============================================================================
namespace
{
size_t threadsOfThisProcess()
{
    std::ifstream status ("/proc/self/status");
    // The prefix is 8 characters long and stoul skips the blanks after it, so "Threads:" followed
    // by a tab and 12 gives 12. If no such line is found the result is 0.
    for (std::string line; std::getline (status, line);)
        if (line.starts_with ("Threads:"))
            return std::stoul (line.substr (8));
    return 0;
}

/** Opens `count` connections and asks each for an echo; how many were served. The refused ones
    see their connection end without a reply. */
size_t servedOf (std::vector<std::unique_ptr<RawClient>>& clients, const std::string& path, size_t count)
{
    // A client counts as served when its echo has arrived; being connected is not enough, as a
    // refused client may have connected too.
    size_t served = 0;
    for (size_t i = 0; i < count; ++i)
    {
        auto client = std::make_unique<RawClient> (path);
        if (client->connected &&
            client->send (requestMessage ({frame::KindRequest, 1, ctl::IoctlDeviceSettings, 4, 4}, filled (4, 9))) &&
            client->receive())
            ++served;
        // Kept whether served or not. The connections stay open until the caller clears the
        // vector, which is what fills the host's limits.
        clients.push_back (std::move (client));
    }
    return served;
}

/** Another process holding connections to the host until it is ended. */
class Holder
{
public:
    // Forks a process whose connections count as those of a different peer, and returns after that
    // process has reported how many were served, so the caller finds the host already filled. If
    // the pipe cannot be made, `served` stays 0.
    Holder (const std::string& path, size_t count)
    {
        int report[2];
        if (::pipe (report) != 0)
            return;
        pid = ::fork();
        if (pid == 0)
        {
            // Copies of the parent's connections would keep them open after the parent closes them.
            for (int fd = 3; fd < 4096; ++fd)
                if (fd != report[1])
                    ::close (fd);

            // Lives until the process is killed, which is what keeps the connections open while it
            // pauses.
            std::vector<std::unique_ptr<RawClient>> clients;
            const uint32_t count32 = uint32_t (servedOf (clients, path, count));
            ::write (report[1], &count32, sizeof (count32));
            for (;;)
                ::pause();
        }
        ::close (report[1]);
        // The parent has closed its own write end, so a child that dies early gives a short read
        // instead of a hang. The value then stored matches no count the test expects.
        if (::read (report[0], &served, sizeof (served)) != sizeof (served))
            served = ~0u;
        ::close (report[0]);
    }

    ~Holder()
    {
        // The guard matters: pid stays -1 when no child was started, and kill with -1 would signal
        // every process this user may signal.
        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }

    pid_t pid = -1;
    uint32_t served = 0;
};
} // namespace

TEST_F (ControlChannelTest, ConnectionsBeyondTheLimitsAreRefusedAndTheProgramCanStillConnect)
{
    using tz::ChannelHost;
    // Taken before any client connects, as the base for the thread count below.
    const auto threadsBefore = threadsOfThisProcess();

    // A runaway process gets its share and no more.
    std::vector<std::unique_ptr<RawClient>> runaway;
    // Asks for 20 more than one process may have, and exactly the permitted number must be
    // answered. These connections stay open for the next part.
    EXPECT_EQ (servedOf (runaway, controlPath(), ChannelHost::maxConnectionsPerPeer + 20),
               ChannelHost::maxConnectionsPerPeer);
    EXPECT_LE (threadsOfThisProcess(), threadsBefore + ChannelHost::maxConnectionsPerPeer)
        << "no thread for a refused connection";

    // Several runaway processes fill everything but the reserve; the last of them cannot take
    // the reserve, a program holding few can.
    const size_t open = ChannelHost::maxConnections - ChannelHost::reservedConnections;
    std::vector<std::unique_ptr<Holder>> holders;
    // Counting starts at one full share, which `runaway` holds. Each holder asks for a full share
    // and the last gets the remainder: with a share of 64 and 160 open places, for example, the
    // two holders would get 64 and 32.
    for (size_t held = ChannelHost::maxConnectionsPerPeer; held < open; held += ChannelHost::maxConnectionsPerPeer)
    {
        holders.push_back (std::make_unique<Holder> (controlPath(), ChannelHost::maxConnectionsPerPeer));
        EXPECT_EQ (holders.back()->served, std::min (ChannelHost::maxConnectionsPerPeer, open - held));
    }

    // A process with just two connections may draw on the reserve that the last holder was denied.
    Holder program (controlPath(), 2);
    EXPECT_EQ (program.served, 2u) << "the program connects while others hold all but the reserve";

    // When the runaway lets go, its connections are free for anyone again.
    runaway.clear();
    holders.clear();
    std::vector<std::unique_ptr<RawClient>> later;
    // The two left belong to `program`. The host notices closed connections in its own time, so
    // asking for new ones before this could still meet the old limits.
    EXPECT_TRUE (zeltest::waitUntil ([&] { return device->connectionCount() == 2; }));
    // This process had used up its share and is served again now that its earlier connections are
    // gone.
    EXPECT_EQ (servedOf (later, controlPath(), 3), 3u);
}
