// The scanner's wire format: what one side encodes the other decodes, and anything short,
// long, oversized or not UTF-8 is refused rather than read past.
#include "engine/pluginlist/scanner/ScanWire.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
namespace wire = zel::ScanWire;

// The fields set here differ from their defaults, so one that is lost on the way shows up. The
// name has multi-byte characters, one id is negative, and the times need more than 32 bits.
juce::PluginDescription sample()
{
    juce::PluginDescription d;
    d.name = juce::String::fromUTF8 ("变声 Voice");
    d.descriptiveName = "pitch and formant";
    d.pluginFormatName = "LV2";
    d.category = "Effect";
    d.manufacturerName = "ZEL";
    d.version = "1.2";
    d.fileOrIdentifier = "urn:zel:voice";
    d.uniqueId = -123456;
    d.deprecatedUid = 77;
    d.numInputChannels = 1;
    d.numOutputChannels = 2;
    d.isInstrument = true;
    d.hasARAExtension = true;
    d.lastFileModTime = juce::Time (1700000000123);
    d.lastInfoUpdateTime = juce::Time (1700000000999);
    return d;
}

// Drops the header, since the decoders take only the payload. The frame must be at least
// headerBytes long.
std::vector<uint8_t> payloadOf (const std::vector<uint8_t>& frame)
{
    return {frame.begin() + (std::ptrdiff_t)wire::headerBytes, frame.end()};
}

TEST (ScanWire, FramesAreLaidOutAsDescribedAndReadBack)
{
    const auto done = wire::encodeDone (3);
    // Two magic bytes, kind 3, a reserved zero, the payload length 4 with its lowest byte first,
    // then the number 3 in the same byte order.
    EXPECT_EQ (done, (std::vector<uint8_t>{'Z', 'S', 3, 0, 4, 0, 0, 0, 3, 0, 0, 0}));

    const auto request = wire::decodeRequest (payloadOf (wire::encodeRequest ({"LV2", "/a/b c.lv2", "urn:one"})));
    ASSERT_TRUE (request);
    EXPECT_EQ (request->formatName, "LV2");
    EXPECT_EQ (request->fileOrIdentifier, "/a/b c.lv2");
    EXPECT_EQ (request->plugin, "urn:one");
    EXPECT_EQ (wire::encodeStepDone(), (std::vector<uint8_t>{'Z', 'S', 4, 0, 0, 0, 0, 0}));

    const auto found = wire::decodeFound (payloadOf (wire::encodeFound (sample())));
    ASSERT_TRUE (found);
    EXPECT_EQ (found->createXml()->toString(), sample().createXml()->toString());
    EXPECT_EQ (found->hasARAExtension, true);
    EXPECT_EQ (found->deprecatedUid, 77);
}

TEST (ScanWire, PayloadsThatDoNotReadExactlyAreRefused)
{
    const auto good = payloadOf (wire::encodeFound (sample()));
    // Each cut is a proper prefix of a good payload, from the empty one to one byte short.
    for (size_t cut = 0; cut < good.size(); ++cut)
        EXPECT_FALSE (wire::decodeFound ({good.begin(), good.begin() + (std::ptrdiff_t)cut})) << cut;

    auto longer = good;
    // One spare byte is refused too: a payload must be used up exactly.
    longer.push_back (0);
    EXPECT_FALSE (wire::decodeFound (longer));

    // The length's lowest byte comes first: 1 + 1 * 65536 = 65537, with a single byte following.
    const std::vector<uint8_t> hugeString{0x01, 0x00, 0x01, 0x00, 'x'};     // 65537 bytes claimed
    // 0xC3 opens a two-byte sequence, and 0x28 cannot continue it.
    const std::vector<uint8_t> notUtf8{2, 0, 0, 0, 0xC3, 0x28, 0, 0, 0, 0}; // then an empty string
    // The claimed length is 4294967295; added to a position in 32 bits it would wrap round and
    // could seem to fit.
    const std::vector<uint8_t> beyondEnd{0xFF, 0xFF, 0xFF, 0xFF};
    for (const auto* bad : {&hugeString, &notUtf8, &beyondEnd})
        EXPECT_FALSE (wire::decodeRequest (*bad));
    EXPECT_FALSE (wire::decodeDone ({1, 0, 0}));
    EXPECT_FALSE (wire::decodeDone ({1, 0, 0, 0, 0}));
}

TEST (ScanWire, TheReaderCutsFramesAsBytesArriveAndStaysBrokenAfterGarbage)
{
    auto stream = wire::encodeDone (1);
    const auto second = wire::encodeRequest ({"LV2", "urn:x", {}});
    stream.insert (stream.end(), second.begin(), second.end());

    wire::FrameReader reader;
    std::vector<wire::FrameKind> kinds;
    for (const auto byte : stream) // one byte at a time, the slowest a pipe can be
    {
        reader.append (&byte, 1);
        // next() gives nothing until a frame is complete. The loop empties the reader after each
        // byte, since one append may complete more than one frame.
        while (auto frame = reader.next())
            kinds.push_back (frame->kind);
    }
    EXPECT_EQ (kinds, (std::vector<wire::FrameKind>{wire::FrameKind::scanDone, wire::FrameKind::scanRequest}));
    EXPECT_EQ (reader.pendingBytes(), 0u);

    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // Several of these are shorter than a header, so the reader has to refuse at the first wrong
    // byte and not wait for the rest. The last length is 0x00100001, or 1048577.
    const Case cases[] = {
        {"text", {'h', 'e', 'l', 'l', 'o'}},
        {"the first magic byte alone", {'X'}},
        {"an unknown kind", {'Z', 'S', 9}},
        {"a reserved byte set", {'Z', 'S', 2, 1}},
        {"a length over the bound", {'Z', 'S', 2, 0, 0x01, 0x00, 0x10, 0x00}},
    };
    for (const auto& c : cases)
    {
        wire::FrameReader broken;
        broken.append (c.bytes.data(), c.bytes.size());
        EXPECT_FALSE (broken.next()) << c.what;
        // An empty result from next() can also mean that more bytes are needed; isBroken tells the
        // two apart.
        EXPECT_TRUE (broken.isBroken()) << c.what;
        // The frame is 8 header bytes and 4 of payload. The temporary vector lives until the end
        // of this statement, so its pointer is valid during append.
        broken.append (wire::encodeDone (0).data(), wire::headerBytes + 4);
        EXPECT_FALSE (broken.next()) << c.what << ": a good frame after it is not read";
    }
}

} // namespace
