#include "driver/kernel/linux/KeyFileRegistryStore.h"
#include "tests/driver/kernel/TempFolder.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace tz
{
namespace
{
std::string readText (const std::filesystem::path& p)
{
    std::ifstream in (p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeText (const std::filesystem::path& p, const std::string& text)
{
    std::ofstream out (p);
    out << text;
}
} // namespace

TEST (KeyFileRegistryStore, MissingFileReadsNothingAndTheFirstWriteCreatesAPrivateFolder)
{
    test::TempFolder tmp;
    KeyFileRegistryStore store (tmp.path() / "state" / "tolvar-zel" / "values.conf");

    EXPECT_FALSE (store.readDword ("rate"));

    const RegistryValue v{"rate", 96000};
    ASSERT_TRUE (store.writeDwords ({&v, 1}));
    EXPECT_EQ (store.readDword ("rate"), 96000);
    EXPECT_EQ (store.readDword ("RATE"), 96000) << "names compare case-insensitively";

    struct stat st
    {
    };
    ASSERT_EQ (::stat ((tmp.path() / "state" / "tolvar-zel").c_str(), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0700u);
}

TEST (KeyFileRegistryStore, UnreadableValuesReadAsAbsentAndTheLastReadableLineWins)
{
    test::TempFolder tmp;
    const auto file = tmp.path() / "values.conf";
    writeText (file, "# hand edited\n"
                     "rate = 44100\n"
                     "usbbuf=five\n"
                     "asiobuf=\n"
                     "play12vol=99999999999\n"
                     "rec12vol=12abc\n"
                     "garbage line without equals\n"
                     "switchMonitor=4294967295\n"
                     "rate=48000\n"
                     "recmainvol=-5\n");

    KeyFileRegistryStore store (file);
    EXPECT_EQ (store.readDword ("rate"), 48000);
    EXPECT_FALSE (store.readDword ("usbbuf"));
    EXPECT_FALSE (store.readDword ("asiobuf"));
    EXPECT_FALSE (store.readDword ("play12vol"));
    EXPECT_FALSE (store.readDword ("rec12vol"));
    EXPECT_EQ (store.readDword ("switchMonitor"), -1) << "a DWORD's full unsigned range is readable";
    EXPECT_EQ (store.readDword ("recmainvol"), -5);
}

TEST (KeyFileRegistryStore, WritesReplaceValuesInPlaceAndKeepLinesTheStoreDoesNotOwn)
{
    test::TempFolder tmp;
    const auto file = tmp.path() / "values.conf";
    writeText (file, "# keep me\nRate=44100\nother=7\nrate=96000\nnot a value\n");

    KeyFileRegistryStore store (file);
    const RegistryValue values[]{{"rate", 48000}, {"usbbuf", 3}};
    ASSERT_TRUE (store.writeDwords (values));

    EXPECT_EQ (readText (file), "# keep me\nrate=48000\nother=7\nnot a value\nusbbuf=3\n");
    EXPECT_FALSE (std::filesystem::exists (file.string() + ".tmp." + std::to_string (::getpid())));
}

TEST (KeyFileRegistryStore, AWriteThatCannotBeCompletedReportsFailureAndLeavesNoTemporaryFile)
{
    test::TempFolder tmp;
    const auto file = tmp.path() / "values.conf";
    std::filesystem::create_directories (file / "in-the-way"); // rename onto it fails, even for root

    KeyFileRegistryStore store (file);
    const RegistryValue v{"rate", 96000};
    EXPECT_FALSE (store.writeDwords ({&v, 1}));
    EXPECT_FALSE (std::filesystem::exists (file.string() + ".tmp." + std::to_string (::getpid())));
    EXPECT_FALSE (store.readDword ("rate"));
}

} // namespace tz
