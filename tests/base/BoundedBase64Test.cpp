// Decoding stored base-64 blocks: hostile size prefixes are refused before anything is allocated,
// and everything the framework's encoder writes decodes to the same bytes.
#include "base/BoundedBase64.h"

#include <gtest/gtest.h>

namespace
{
juce::MemoryBlock randomBytes (size_t size, int seed)
{
    juce::MemoryBlock block (size);
    juce::Random random (seed);
    random.fillBitsRandomly (block.getData(), block.getSize());
    return block;
}
} // namespace

TEST (BoundedBase64, RefusesHostileAndMalformedText)
{
    const char* cases[] = {
        "-1.",                 // the framework casts this to SIZE_MAX
        "-1.AAAA",             //
        "3000000000.",         // gigabytes for nothing
        "3000000000.AAAAAAAA", //
        "4294967297.AAAA",     // wraps to 1 in 32 bits
        "100.AB",              // far more bytes than the characters can carry
        "5.AAAA",              // too few characters for 5 bytes
        "2.AAAAAAAAA",         // more characters than 2 bytes need
        "3.AB!D",              // a character outside the alphabet
        "3.AB=D",              // standard base-64 padding is not this encoding
        "",                    //
        "AAAA",                // no count
        ".AAAA",               // empty count
        "+3.AAAA",             //
        " 3.AAAA",             //
        "3x.AAAA",             //
        "0000000003.AAAA",     // ten digits
    };

    for (const auto* text : cases)
        EXPECT_FALSE (zel::decodeBoundedBase64 (text).has_value()) << '"' << text << '"';
}

TEST (BoundedBase64, DecodesWhatTheFrameworkEncodes)
{
    for (const size_t size : {0, 1, 2, 3, 4, 5, 6, 7, 8, 63, 64, 65, 1000, 4097})
    {
        const auto original = randomBytes (size, (int)size + 1);
        const auto text = original.toBase64Encoding();

        const auto decoded = zel::decodeBoundedBase64 (text);
        ASSERT_TRUE (decoded.has_value()) << size;
        EXPECT_EQ (*decoded, original) << size;

        // Line breaks a hand-edited file may carry between the characters.
        auto wrapped = text.substring (0, text.indexOfChar ('.') + 1);
        for (int i = text.indexOfChar ('.') + 1; i < text.length(); i += 7)
            wrapped << text.substring (i, i + 7) << "\r\n ";
        const auto unwrapped = zel::decodeBoundedBase64 (wrapped);
        ASSERT_TRUE (unwrapped.has_value()) << size;
        EXPECT_EQ (*unwrapped, original) << size;
    }
}

TEST (BoundedBase64, AcceptsSixteenMebibytesAndNotOneByteMore)
{
    const auto limit = zel::maxBase64DecodedBytes;

    const auto atLimit = randomBytes (limit, 3);
    const auto decoded = zel::decodeBoundedBase64 (atLimit.toBase64Encoding());
    ASSERT_TRUE (decoded.has_value());
    EXPECT_EQ (*decoded, atLimit);

    EXPECT_FALSE (zel::decodeBoundedBase64 (randomBytes (limit + 1, 4).toBase64Encoding()).has_value());
}
