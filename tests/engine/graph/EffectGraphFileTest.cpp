// The effect graph file: its known bytes, what it refuses, and the "PLUGIN" element.
#include "engine/graph/EffectGraphFile.h"
#include "engine/graph/EffectFileKey.h"
#include "engine/graph/PluginDescriptionXml.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include <vector>

using namespace zel;

namespace
{
using Bytes = std::vector<uint8_t>;

Bytes readData (const char* name)
{
    juce::MemoryBlock block;
    juce::File (ZEL_TEST_DATA_DIR).getChildFile (name).loadFileAsData (block);
    const auto* p = static_cast<const uint8_t*> (block.getData());
    return Bytes (p, p + block.getSize());
}

Bytes bytesOf (const juce::MemoryBlock& block)
{
    const auto* p = static_cast<const uint8_t*> (block.getData());
    return Bytes (p, p + block.getSize());
}

/** Blowfish ECB over whole blocks as the format describes it, written here from the layout
    (little-endian words, left first) rather than taken from the codec. */
Bytes blowfishBlocks (Bytes bytes, const void* key, int keyBytes, bool encrypt)
{
    const juce::BlowFish blowfish (key, keyBytes);
    // Only whole blocks are changed: of 12 bytes, the first 8 would be converted and the last 4
    // returned as they came.
    for (size_t at = 0; at + 8 <= bytes.size(); at += 8)
    {
        juce::uint32 w[2];
        for (int k = 0; k < 2; ++k)
            w[k] = juce::ByteOrder::littleEndianInt (bytes.data() + at + 4 * k);
        encrypt ? blowfish.encrypt (w[0], w[1]) : blowfish.decrypt (w[0], w[1]);
        // Low byte first, the reverse of littleEndianInt above: the word 0x04030201 goes back as
        // the bytes 01 02 03 04.
        for (int k = 0; k < 2; ++k)
            for (int b = 0; b < 4; ++b)
                bytes[at + 4 * (size_t)k + (size_t)b] = (uint8_t)(w[k] >> (8 * b));
    }
    return bytes;
}

// Uses the program's key but neither adds nor removes padding, so a test can look at a file's
// padding bytes or build a file with wrong ones.
Bytes withOurKey (const Bytes& plain, bool encrypt)
{
    const auto key = effectFileKeyBytes();
    return blowfishBlocks (plain, key.data(), (int)key.size(), encrypt);
}

// Keeps zeros inside the string and adds none at the end; a test that needs a closing zero appends
// it.
Bytes text (const std::string& s)
{
    return Bytes (s.begin(), s.end());
}

// A file that decodes gives an empty message, so a case accepted by mistake fails the comparison
// with its expected text.
juce::String decodeError (const Bytes& file)
{
    return EffectGraphFile::decode (file.data(), file.size()).result.getErrorMessage();
}

TEST (EffectGraphFile, AnEmptyGraphIsTheKnown64Bytes)
{
    const juce::XmlElement root ("FILTERGRAPH");
    const auto file = bytesOf (EffectGraphFile::encode (root));
    EXPECT_EQ (file, readData ("empty-graph.efx"));
    ASSERT_EQ (file.size(), 64u);

    auto expected = text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<FILTERGRAPH/>\r\n");
    ASSERT_EQ (expected.size(), 58u);
    // The 58 characters and this zero make 59 bytes. The next multiple of eight is 64, so five
    // bytes follow, each holding the count 5.
    expected.push_back (0);
    expected.insert (expected.end(), 5, 5);
    EXPECT_EQ (withOurKey (file, false), expected);
}

TEST (EffectGraphFile, TextAlreadyAlignedGetsEightBytesOfEight)
{
    const auto plain = text ("0123456789abcdef");
    const auto file = bytesOf (EffectGraphFile::encipher (plain.data(), plain.size()));
    ASSERT_EQ (file.size(), 24u);
    auto expected = plain;
    // Two full blocks still get a third, because the last byte must state a padding length. No
    // zero precedes it, so the zero in a graph file comes from encode and not from encipher.
    expected.insert (expected.end(), 8, 8);
    EXPECT_EQ (withOurKey (file, false), expected);

    const auto back = EffectGraphFile::decipher (file.data(), file.size());
    ASSERT_TRUE (back);
    EXPECT_EQ (bytesOf (*back), plain);
}

TEST (EffectGraphFile, RefusesWhatIsNotAGraphFileWithTheRightText)
{
    const auto empty = readData ("empty-graph.efx");
    const char otherKey[12] = {'n', 'o', 't', ' ', 't', 'h', 'e', ' ', 'k', 'e', 'y', '!'};
    // Enciphered again below with the other key: length and padding are correct, so only the key
    // can make that case fail.
    const auto plainEmpty = withOurKey (empty, false);

    // block enciphers the string as it stands, its tail serving as the padding; padded lets the
    // codec append a proper one.
    auto block = [] (std::string s) { return withOurKey (text (s), true); };
    auto padded = [] (const std::string& s) { return bytesOf (EffectGraphFile::encipher (s.data(), s.size())); };
    std::string deeplyNested = "<FILTERGRAPH>";
    for (int i = 0; i < 10000; ++i)
        deeplyNested += "<FILTER>";

    struct Case
    {
        const char* what;
        Bytes file;
        const char* error;
    };
    // The first message covers a bad length, key or padding, the second a text that deciphers but
    // is no graph. "not xml" is 7 characters plus one byte of 1, which is correct padding, so the
    // text itself is refused. In "mixed padding" the last byte claims three bytes, but they are 5,
    // 2 and 3. The "last byte 0" string needs its explicit length of 8, or it would end at its
    // first zero.
    const std::vector<Case> cases{
        {"0 bytes", {}, "Read File Err"},
        {"7 bytes", Bytes (empty.begin(), empty.begin() + 7), "Read File Err"},
        {"63 bytes", Bytes (empty.begin(), empty.begin() + 63), "Read File Err"},
        {"another key", blowfishBlocks (plainEmpty, otherKey, 12, true), "Read File Err"},
        {"last byte 0", block (std::string ("<A/>\0\0\0\0", 8)), "Read File Err"},
        {"last byte 9", block ("<A/>\t\t\t\t\t\t\t\t\t"), "Read File Err"},
        {"padding longer than the file", block ("\x08\x08\x08\x08\x08\x08\x08\x09"), "Read File Err"},
        {"mixed padding", block ("<A/> \x05\x02\x03"), "Read File Err"},
        {"root GRAPH", bytesOf (EffectGraphFile::encode (juce::XmlElement ("GRAPH"))), "Not a valid graph file"},
        {"not xml", block ("not xml\x01"), "Not a valid graph file"},
        {"nested deeper than any graph", padded (deeplyNested), "Not a valid graph file"},
    };

    for (const auto& c : cases)
        EXPECT_EQ (decodeError (c.file), c.error) << c.what;
}

TEST (EffectGraphFile, ReadsItsOwnFilesAndUtf16Text)
{
    const auto empty = readData ("empty-graph.efx");
    const auto decoded = EffectGraphFile::decode (empty.data(), empty.size());
    ASSERT_TRUE (decoded.result.wasOk());
    EXPECT_TRUE (decoded.root->hasTagName ("FILTERGRAPH"));

    // A byte-order mark makes the text UTF-16.
    Bytes utf16{0xff, 0xfe};
    // Each ASCII character becomes two bytes, low byte first to match the mark ff fe. Mark and
    // text make 2 + 28 = 30 bytes, which encipher pads to 32.
    for (const char c : std::string ("<FILTERGRAPH/>"))
    {
        utf16.push_back ((uint8_t)c);
        utf16.push_back (0);
    }
    const auto file = bytesOf (EffectGraphFile::encipher (utf16.data(), utf16.size()));
    EXPECT_TRUE (EffectGraphFile::decode (file.data(), file.size()).result.wasOk());
}

//==============================================================================
TEST (PluginDescriptionXml, WritesExactlyTheFilesAttributesInOrder)
{
    juce::PluginDescription d;
    d.name = "Echo";
    d.descriptiveName = "Echo";
    d.pluginFormatName = "VST3";
    d.category = "Fx";
    d.manufacturerName = "Someone";
    d.version = "1.2";
    d.fileOrIdentifier = "/x/Echo.vst3";
    d.deprecatedUid = 0x1234abcd;
    // This value appears nowhere in the expected text: uid is written from deprecatedUid.
    // hasARAExtension below is left out too.
    d.uniqueId = 0x55;
    d.isInstrument = false;
    d.lastFileModTime = juce::Time ((juce::int64)0x18c0ffee000);
    d.lastInfoUpdateTime = juce::Time ((juce::int64)0x18c0ffee001);
    d.numInputChannels = 2;
    d.numOutputChannels = 2;
    d.hasSharedContainer = true;
    d.hasARAExtension = true;

    // The whole text is compared, so the order of the attributes counts as well as their values.
    // The uid and the times are in hexadecimal, and descriptiveName is missing because it equals
    // name.
    EXPECT_EQ (createPluginXml (d)->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()),
               "<PLUGIN name=\"Echo\" format=\"VST3\" category=\"Fx\" manufacturer=\"Someone\" version=\"1.2\" "
               "file=\"/x/Echo.vst3\" uid=\"1234abcd\" isInstrument=\"0\" fileTime=\"18c0ffee000\" "
               "infoUpdateTime=\"18c0ffee001\" numInputs=\"2\" numOutputs=\"2\" isShell=\"1\"/>");

    d.descriptiveName = "Echo delay";
    EXPECT_EQ (createPluginXml (d)->getAttributeName (1), "descriptiveName");
}

TEST (PluginDescriptionXml, ReadsUniqueIdFromTheOldUidWhenTheFileHasNone)
{
    const auto ours = juce::parseXML ("<PLUGIN name=\"Echo\" format=\"VST3\" file=\"a\" uid=\"1234abcd\"/>");
    const auto read = readPluginXml (*ours);
    ASSERT_TRUE (read);
    EXPECT_EQ (read->deprecatedUid, 0x1234abcd);
    EXPECT_EQ (read->uniqueId, 0x1234abcd);

    // With both attributes present uniqueId wins, and its digits are read as hexadecimal: "77"
    // gives 0x77, which is 119.
    const auto framework = juce::parseXML ("<PLUGIN name=\"Echo\" uniqueId=\"77\" uid=\"1234abcd\"/>");
    EXPECT_EQ (readPluginXml (*framework)->uniqueId, 0x77);

    EXPECT_FALSE (readPluginXml (juce::XmlElement ("STATE")));
}
} // namespace
