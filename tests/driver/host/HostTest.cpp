// The tolvar-zel executable: its command line, and the process as a whole (status line,
// control-only device, shutdown that saves the settings and leaves nothing behind).
#include "HostProcess.h"

#include "driver/host/HostOptions.h"

#include <gtest/gtest.h>

namespace tz::test
{
namespace
{

TEST (HostOptions, UnderstandsTheDeviceAndAudioChoices)
{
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
                                           "usb-9"});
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

    EXPECT_EQ (parseHostOptions ({"--mic-wav", "/x.wav"}).options.microphone.file, "/x.wav");
    EXPECT_TRUE (parseHostOptions ({"--help"}).options.showHelp);
}

TEST (HostOptions, RefusesWhatItCannotUse)
{
    const std::vector<std::vector<std::string>> bad{
        {"--rate", "22050"},
        {"--vid", "10000"},
        {"--pid", "xyz"},
        {"--mic", "wav:"},
        {"--render", "radio"},
        {"--interfaces", "2"},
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
    HostProcess host ({"--rate", "44100"});
    ASSERT_TRUE (host.waitForDevice()) << host.output();
    EXPECT_TRUE (std::filesystem::exists (host.deviceFolder() / "service"));

    EXPECT_EQ (host.terminate(), 0);
    const auto out = host.output();
    EXPECT_NE (out.find ("usb-3206-6002-0001"), std::string::npos) << out;
    EXPECT_NE (out.find ("44100 Hz"), std::string::npos) << out;
    EXPECT_FALSE (std::filesystem::exists (host.deviceFolder())) << "the device folder goes with the host";

    std::ifstream values (host.stateFolder / "tolvar-zel-service.conf");
    std::stringstream text;
    text << values.rdbuf();
    EXPECT_NE (text.str().find ("rate=44100"), std::string::npos);
    EXPECT_NE (text.str().find ("playmainvol=100"), std::string::npos) << "volumes are saved at shutdown";
}

TEST (HostProcess, AControlOnlyDevicePublishesOnlyTheControlFilter)
{
    HostProcess host ({"--interfaces", "1"});
    ASSERT_TRUE (host.waitForDevice()) << host.output();

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator (host.deviceFolder()))
        names.push_back (entry.path().filename().string());
    std::sort (names.begin(), names.end());
    EXPECT_EQ (names, (std::vector<std::string>{"service", "xmosctl"}));
    EXPECT_EQ (host.terminate(), 0);
}

TEST (HostProcess, RefusesABadCommandLine)
{
    HostProcess host ({"--rate", "1"});
    EXPECT_EQ (host.wait(), 2);
    EXPECT_NE (host.output().find ("--rate"), std::string::npos);
}

} // namespace
} // namespace tz::test
