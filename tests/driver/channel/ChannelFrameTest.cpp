// The message framing both ends compile.
#include "protocol/ChannelFrame.h"

#include <gtest/gtest.h>

#include <vector>

namespace frame = ctl::channel;

namespace
{
// The number of input bytes is given apart from the length in the header, so a test can make the
// two disagree. The input is filled with 0x5a.
std::vector<uint8_t> requestMessage (frame::RequestHeader header, size_t inputBytes, uint32_t magic = frame::magic)
{
    std::vector<uint8_t> message (frame::requestHeaderBytes + inputBytes, 0x5a);
    frame::encodeRequestHeader (message, header);
    // Written over the encoded header, so a wrong magic can be tested with everything else intact.
    ctl::writeI32 (message, frame::requestMagicOffset, static_cast<int32_t> (magic));
    return message;
}
} // namespace

TEST (ChannelFrame, RequestHeaderIsLittleEndianAtItsOffsets)
{
    const auto message = requestMessage ({frame::KindRequest, 0x01020304, ctl::IoctlDeviceSettings, 2, 128}, 2);

    // Six four-byte fields make 24 header bytes, then come the two input bytes. The id 0x01020304
    // appears as 4, 3, 2, 1, lowest byte first, and the output length of 128 takes no room in the
    // message.
    const std::vector<uint8_t> expected{0x54, 0x54, 0x5a, 0x31, 1, 0, 0, 0,   4, 3, 2, 1,    0xd3,
                                        0x14, 0x22, 0,    2,    0, 0, 0, 128, 0, 0, 0, 0x5a, 0x5a};
    EXPECT_EQ (message, expected);

    const auto decoded = frame::decodeRequest (message);
    ASSERT_TRUE (decoded);
    EXPECT_EQ (decoded->id, 0x01020304u);
    EXPECT_EQ (decoded->code, uint32_t (ctl::IoctlDeviceSettings));
    EXPECT_EQ (decoded->inputLength, 2u);
    EXPECT_EQ (decoded->outputLength, 128u);
}

TEST (ChannelFrame, MalformedRequestsAreRefused)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> message;
    };

    // One byte short of a bare header, with nothing else wrong in it.
    auto shortened = requestMessage ({frame::KindRequest, 1, 1, 0, 0}, 0);
    shortened.pop_back();

    // Each message breaks one rule. The magic differs in its lowest bit; the input length must
    // equal the bytes that follow, so both 5 and 3 fail against 4; and the 65537-byte input really
    // is that long, so it fails on the limit and not on a mismatch.
    const Case cases[] = {
        {"wrong magic", requestMessage ({frame::KindRequest, 1, 1, 0, 0}, 0, 0x315A5455)},
        {"unknown kind", requestMessage ({3, 1, 1, 0, 0}, 0)},
        {"input length above the message", requestMessage ({frame::KindRequest, 1, 1, 5, 0}, 4)},
        {"input length below the message", requestMessage ({frame::KindRequest, 1, 1, 3, 0}, 4)},
        {"input over the limit", requestMessage ({frame::KindRequest, 1, 1, 65537, 0}, 65537)},
        {"output over the limit", requestMessage ({frame::KindRequest, 1, 1, 0, 65537}, 0)},
        {"cancel with a code", requestMessage ({frame::KindCancel, 1, 1, 0, 0}, 0)},
        {"cancel with an output length", requestMessage ({frame::KindCancel, 1, 0, 0, 4}, 0)},
        {"shorter than a header", shortened},
    };

    for (const auto& c : cases)
        EXPECT_FALSE (frame::decodeRequest (c.message)) << c.what;

    // The counterparts that must pass: both lengths exactly at the limit of 65536, and a cancel
    // that carries an id with its code and lengths at zero.
    EXPECT_TRUE (frame::decodeRequest (requestMessage ({frame::KindRequest, 1, 1, 65536, 65536}, 65536)));
    EXPECT_TRUE (frame::decodeRequest (requestMessage ({frame::KindCancel, 7, 0, 0, 0}, 0)));
}

TEST (ChannelFrame, RepliesCarryOutputOnlyOnSuccess)
{
    std::vector<uint8_t> reply (frame::replyHeaderBytes + 4);
    frame::encodeReplyHeader (reply, {9, ctl::StatusSuccess, 4});
    const auto good = frame::decodeReply (reply);
    ASSERT_TRUE (good);
    EXPECT_EQ (good->id, 9u);
    EXPECT_EQ (good->outputLength, 4u);

    // Only the status differs from the good reply, so the refusal is due to the failure status
    // with its 4 output bytes.
    frame::encodeReplyHeader (reply, {9, ctl::StatusUnsuccessful, 4});
    EXPECT_FALSE (frame::decodeReply (reply)) << "failure with output bytes";

    // The message still has 4 bytes after its header, so a stated length of 3 is refused even
    // though it would fit.
    frame::encodeReplyHeader (reply, {9, ctl::StatusSuccess, 3});
    EXPECT_FALSE (frame::decodeReply (reply)) << "length not matching the message";

    // A failure is valid as a bare header with an output length of 0.
    std::vector<uint8_t> failed (frame::replyHeaderBytes);
    frame::encodeReplyHeader (failed, {9, ctl::StatusCancelled, 0});
    ASSERT_TRUE (frame::decodeReply (failed));
    EXPECT_EQ (frame::decodeReply (failed)->status, ctl::StatusCancelled);
}

TEST (ChannelFrame, RunFolderFollowsTheVariablesInOrder)
{
    // The first variable is used as it stands, with no subfolder added. An empty one counts as
    // unset, a trailing slash on the second is not doubled, and the number goes into the name only
    // when neither variable is given.
    EXPECT_EQ (frame::resolveRunFolder ("/x/run", "/run/user/5", 5), "/x/run");
    EXPECT_EQ (frame::resolveRunFolder ("", "/run/user/5", 5), "/run/user/5/tolvar-zel");
    EXPECT_EQ (frame::resolveRunFolder (nullptr, "/run/user/5/", 5), "/run/user/5/tolvar-zel");
    EXPECT_EQ (frame::resolveRunFolder (nullptr, nullptr, 1000), "/tmp/tolvar-zel-1000");
}
