/*
 * Feeds hand-built byte arrays to the descriptor parsers and checks how they treat lengths that
 * disagree with the data. A configuration is refused when its header is unusable; otherwise the
 * result holds what could be read.
 */
#include "driver/usb/UsbDescriptors.h"

#include <gtest/gtest.h>

namespace tz::usb
{

TEST (UsbDescriptors, AHostileConfigurationIsReadOnlyAsFarAsItsBytesGo)
{
    // header claims 200 bytes; an interface; an endpoint whose bLength runs past the end
    std::vector<uint8_t> bytes{9,  2, 200,  0, 1,    1, 0, 0x80, 50, //
                               9,  4, 0,    0, 1,    1, 1, 0,    0,  //
                               7,  5, 0x81, 1, 0xC0, 0, 1,           //
                               40, 5, 0x82, 1, 0xC0, 0, 1};
    // The header claims 200 bytes but 32 are present, and the last descriptor claims 40 with seven
    // left. Endpoint 0x81 is kept, 0x82 is dropped and truncated is set.
    const auto config = parseConfiguration (bytes);
    ASSERT_TRUE (config);
    EXPECT_TRUE (config->truncated);
    ASSERT_EQ (config->interfaces.size(), 1u);
    ASSERT_EQ (config->interfaces[0].endpointCount, 1u);
    EXPECT_EQ (config->interfaces[0].endpoints[0].address, 0x81);
    EXPECT_EQ (config->interfaces[0].endpoints[0].maxPacketSize, 192);
}

TEST (UsbDescriptors, MalformedInputGivesNothingOrStopsCleanly)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        bool parses;
        size_t interfaces;
    };
    // The first four rows lack a usable nine-byte header. A zero length could not move the walk
    // forward, so it has to end there; a five-byte interface is stepped over. The last row lists
    // five endpoints, one more than an interface holds.
    const Case cases[]{
        {"empty", {}, false, 0},
        {"short header", {9, 2, 9, 0}, false, 0},
        {"not a configuration", {9, 4, 9, 0, 1, 1, 0, 0, 0}, false, 0},
        {"total shorter than a header", {9, 2, 4, 0, 1, 1, 0, 0, 0}, false, 0},
        {"zero-length descriptor", {9, 2, 20, 0, 1, 1, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, 0},
        {"short interface skipped", {9, 2, 14, 0, 1, 1, 0, 0, 0, 5, 4, 0, 0, 0}, true, 0},
        {"too many endpoints kept to four",
         {9, 2, 53, 0, 1, 1, 0, 0, 0, 9, 4, 0, 0, 5, 0, 0, 0, 0, 7, 5, 1, 1, 8, 0, 1, 7, 5,
          2, 1, 8,  0, 1, 7, 5, 3, 1, 8, 0, 1, 7, 5, 4, 1, 8, 0, 1, 7, 5, 5, 1, 8, 0, 1},
         true,
         1},
    };

    for (const auto& c : cases)
    {
        const auto config = parseConfiguration (c.bytes);
        EXPECT_EQ (config.has_value(), c.parses) << c.what;
        if (config)
        {
            EXPECT_EQ (config->interfaces.size(), c.interfaces) << c.what;
            for (const auto& i : config->interfaces)
                EXPECT_LE (i.endpointCount, InterfaceInfo::maxEndpoints) << c.what;
        }
    }

    EXPECT_FALSE (parseDeviceDescriptor (std::vector<uint8_t>{18, 1, 0}));
    // After the two header bytes, 'A' and 0 form one UTF-16 unit and the lone 'B' is dropped.
    EXPECT_EQ (decodeStringDescriptor (std::vector<uint8_t>{200, 3, 'A', 0, 'B'}), "A")
        << "a string descriptor longer than its bytes stops at the last whole character";
}

} // namespace tz::usb
