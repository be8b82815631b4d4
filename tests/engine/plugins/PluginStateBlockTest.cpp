// The product plug-ins' state block: what it takes back and what it refuses.
#include "common/PluginStateBlock.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace
{
using Block = std::vector<std::byte>;

// A well-formed noise reducer block of four values within 0 to 1. Most refused cases start from it
// and spoil a single thing.
Block validBlock()
{
    const float values[] = {0.0f, 0.5f, 1.0f, 0.123456f};
    return zelstate::encode (zelstate::noiseReducerTag, values);
}

// Overwrites four bytes in place, lowest byte first whatever the host's byte order: 2 becomes 02
// 00 00 00. The block must already reach offset + 4.
void putU32 (Block& b, size_t offset, uint32_t v)
{
    for (size_t i = 0; i < 4; ++i)
        b[offset + i] = std::byte ((v >> (8 * i)) & 0xFF);
}

TEST (PluginStateBlock, RoundTripsValuesBitForBit)
{
    // The last value is the float just above 0.75, one bit away from it, so any rounding on the
    // way would show.
    const float values[] = {0.0f, 0.5f, 1.0f, 0.123456f, std::nextafter (0.75f, 1.0f)};
    const auto decoded = zelstate::decode (zelstate::equaliserTag, zelstate::encode (zelstate::equaliserTag, values));
    ASSERT_TRUE (decoded);
    ASSERT_EQ (decoded->count, 5u);
    // Compared as bits because == on floats treats 0 and -0 as equal.
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ (std::bit_cast<uint32_t> (decoded->values[i]), std::bit_cast<uint32_t> (values[i]));
}

TEST (PluginStateBlock, IsLittleEndianWithTheDocumentedLayout)
{
    const auto b = validBlock();
    // Nothing may follow the values: the size is the header plus four values exactly.
    ASSERT_EQ (b.size(), zelstate::valuesOffset + 4 * zelstate::valueSize);
    // Literal bytes pin the stored form itself. A round trip alone would still pass if encoder and
    // decoder changed together.
    EXPECT_EQ (b[0], std::byte{0x5A});
    EXPECT_EQ (b[3], std::byte{0x53});
    // The count's low byte comes first; in big-endian order this byte would be 0.
    EXPECT_EQ (b[zelstate::countOffset], std::byte{4});
}

// make is a plain function pointer, so the lambdas below cannot capture anything. what becomes
// part of the test's name and must be unique and made of letters, digits or underscores.
struct BadBlock
{
    const char* what;
    Block (*make)();
};

class RefusedStateBlocks : public ::testing::TestWithParam<BadBlock>
{
};

TEST_P (RefusedStateBlocks, AreRefusedWhole)
{
    EXPECT_FALSE (zelstate::decode (zelstate::noiseReducerTag, GetParam().make()));
}

// The first two cases are built from scratch, with no bytes and with eight zero bytes. Each of the
// others changes one thing in validBlock, so a failure points to one check.
INSTANTIATE_TEST_SUITE_P (
    Blocks, RefusedStateBlocks,
    ::testing::Values (BadBlock{"Empty", [] { return Block{}; }}, BadBlock{"HeaderOnlyHalf", [] { return Block (8); }},
                       BadBlock{"WrongMagic",
                                []
                                {
                                    auto b = validBlock();
                                    b[0] = std::byte{0};
                                    return b;
                                }},
                       BadBlock{"OtherPlugin",
                                []
                                {
                                    auto b = validBlock();
                                    // Intact in every other respect, but the decoder is asked for
                                    // the noise reducer's tag.
                                    putU32 (b, zelstate::tagOffset, zelstate::equaliserTag);
                                    return b;
                                }},
                       BadBlock{"NewerVersion",
                                []
                                {
                                    auto b = validBlock();
                                    putU32 (b, zelstate::versionOffset, 2);
                                    return b;
                                }},
                       BadBlock{"Truncated",
                                []
                                {
                                    auto b = validBlock();
                                    // The count still says four values while the last one has lost
                                    // a byte.
                                    b.pop_back();
                                    return b;
                                }},
                       BadBlock{"TrailingBytes",
                                []
                                {
                                    auto b = validBlock();
                                    b.push_back (std::byte{0});
                                    return b;
                                }},
                       BadBlock{"HostileCount",
                                []
                                {
                                    auto b = validBlock();
                                    // The largest 32-bit count. Multiplied by four bytes a value
                                    // it wraps to 0xFFFFFFFC in 32-bit arithmetic, so a size check
                                    // must not depend on such a product.
                                    putU32 (b, zelstate::countOffset, 0xFFFFFFFFu);
                                    return b;
                                }},
                       BadBlock{"ValueAboveOne",
                                []
                                {
                                    auto b = validBlock();
                                    // A proper float outside 0 to 1. The other three values are
                                    // good, yet the whole block is refused.
                                    putU32 (b, zelstate::valuesOffset, std::bit_cast<uint32_t> (1.5f));
                                    return b;
                                }},
                       BadBlock{"NotANumber",
                                []
                                {
                                    auto b = validBlock();
                                    // Comparisons with NaN are false, so a check that only asks
                                    // for below 0 or above 1 would let it through.
                                    putU32 (b, zelstate::valuesOffset,
                                            std::bit_cast<uint32_t> (std::numeric_limits<float>::quiet_NaN()));
                                    return b;
                                }}),
    [] (const auto& info) { return std::string (info.param.what); });

} // namespace
