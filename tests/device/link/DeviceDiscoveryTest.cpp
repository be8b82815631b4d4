// The device search over the run folder and the control path rule.
#include "device/DeviceDiscovery.h"
#include "tests/driver/channel/ChannelTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
/** A run folder laid out by hand: device folders with a service file and socket files. */
class RunFolderLayout
{
public:
    ~RunFolderLayout()
    {
        // Closing a bound socket does not remove its file, so the descriptors can stay open until
        // the layout goes.
        for (int fd : sockets)
            ::close (fd);
    }

    // Pass null for `service` to leave the service file out, which makes a device whose service
    // cannot be read.
    std::filesystem::path device (const std::string& id, const char* service)
    {
        const auto folder = temp.path / id;
        std::filesystem::create_directories (folder);
        // The temporary stream is closed at the end of the statement, so the text is in the file
        // before a search reads it.
        if (service != nullptr)
            std::ofstream (folder / "service") << service;
        return folder;
    }

    // Binding is enough to create a file of socket type. Nothing listens on it, as these tests
    // look for interfaces but do not connect to them.
    void socketFile (const std::filesystem::path& path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // At most one byte less than the array is copied into the zeroed address, so the path
        // stays terminated.
        std::strncpy (address.sun_path, path.c_str(), sizeof (address.sun_path) - 1);
        const int fd = ::socket (AF_UNIX, SOCK_SEQPACKET, 0);
        // A failed ASSERT returns from this helper alone, not from the calling test, and it
        // requires the void return type.
        ASSERT_EQ (::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)), 0);
        sockets.push_back (fd);
    }

    /** A device with its two interfaces. */
    std::filesystem::path audioDevice (const std::string& id, const char* service)
    {
        // Both interfaces are sockets, so a search has to tell the wave interface from the control
        // one, or rely on "wave48000" sorting before "xmosctl".
        const auto folder = device (id, service);
        socketFile (folder / "xmosctl");
        socketFile (folder / "wave48000");
        return folder;
    }

    std::optional<std::string> search() const { return zel::findDeviceInterface (temp.path); }

    zeltest::TempFolder temp;
    std::vector<int> sockets;
};
} // namespace

TEST (DeviceDiscovery, FindsTheFirstAudioInterfaceOfTheDriversDevice)
{
    RunFolderLayout run;
    const auto folder = run.audioDevice ("usb-0001", "tolvar-zel-service\n");
    // "notes.txt" sorts before "wave48000", so a search that took plain files for interfaces would
    // return it. The newline after the service name must not spoil the match either.
    std::ofstream (folder / "notes.txt") << "not an interface";

    EXPECT_EQ (run.search(), (folder / "wave48000").string());
}

TEST (DeviceDiscovery, ServiceNameIsComparedIgnoringCase)
{
    RunFolderLayout run;
    const auto folder = run.audioDevice ("usb-0001", "TOLVAR-ZEL-SERVICE");
    EXPECT_EQ (run.search(), (folder / "wave48000").string());
}

TEST (DeviceDiscovery, AnotherMakersDeviceListedFirstIsSkipped)
{
    RunFolderLayout run;
    run.audioDevice ("a-other", "other-audio-service");
    const auto ours = run.audioDevice ("b-ours", "tolvar-zel-service");
    EXPECT_EQ (run.search(), (ours / "wave48000").string());
}

TEST (DeviceDiscovery, FirstDeviceInSortedOrderWins)
{
    RunFolderLayout run;
    // Created in the opposite of sorted order, so a search that went by creation order would
    // return the wrong device.
    run.audioDevice ("usb-0002", "tolvar-zel-service");
    const auto first = run.audioDevice ("usb-0001", "tolvar-zel-service");
    EXPECT_EQ (run.search(), (first / "wave48000").string());
}

TEST (DeviceDiscovery, SearchEndsWithoutADevice)
{
    struct Case
    {
        const char* what;
        std::function<void (RunFolderLayout&)> layout;
    };

    // The other maker's device is passed over, but an unreadable service or a match without
    // interfaces ends the search. In those cases "b" would be a good match, and finding it would
    // be the failure.
    const Case cases[] = {
        {"empty run folder", [] (RunFolderLayout&) {}},
        {"only other devices", [] (RunFolderLayout& run) { run.audioDevice ("a", "other-service"); }},
        {"an unreadable service ends the search before a later match",
         [] (RunFolderLayout& run)
         {
             run.audioDevice ("a", nullptr);
             run.audioDevice ("b", "tolvar-zel-service");
         }},
        {"a service that is a folder cannot be read",
         [] (RunFolderLayout& run)
         {
             std::filesystem::create_directories (run.device ("a", nullptr) / "service");
             run.audioDevice ("b", "tolvar-zel-service");
         }},
        {"the matching device decides even without interfaces",
         [] (RunFolderLayout& run)
         {
             run.device ("a", "tolvar-zel-service");
             run.audioDevice ("b", "tolvar-zel-service");
         }},
        {"a service longer than its buffer",
         [] (RunFolderLayout& run) { run.audioDevice ("a", std::string (300, 'x').c_str()); }},
    };

    for (const auto& c : cases)
    {
        // A fresh layout for each case keeps the devices of one from being found in the next.
        RunFolderLayout run;
        c.layout (run);
        EXPECT_FALSE (run.search()) << c.what;
    }

    // A run folder that does not exist gives an empty result, just like an empty one.
    EXPECT_FALSE (zel::findDeviceInterface ("/nonexistent/zel-run-folder"));
}

TEST (DeviceDiscovery, ControlPathReplacesTheLastComponent)
{
    struct Case
    {
        std::string devicePath;
        std::optional<std::string> controlPath;
    };

    // The limit applies to the finished path. With 1014 d's it is 1 + 1014 + 1 + 7 = 1023
    // characters and accepted; one more makes 1024 and gives no path. A trailing slash means an
    // empty last component, so the name is appended, and a path without a slash is replaced whole.
    const Case cases[] = {
        {"/run/user/1000/tolvar-zel/usb-0001/wave48000", "/run/user/1000/tolvar-zel/usb-0001/xmosctl"},
        {"/run/x/dev/", "/run/x/dev/xmosctl"},
        {"/a.b/c.d/xmosctl", "/a.b/c.d/xmosctl"},
        {"wave48000", "xmosctl"},
        {"/" + std::string (1014, 'd') + "/w", "/" + std::string (1014, 'd') + "/xmosctl"},
        {"/" + std::string (1015, 'd') + "/w", std::nullopt},
    };

    for (const auto& c : cases)
        EXPECT_EQ (zel::buildControlPath (c.devicePath), c.controlPath) << c.devicePath.substr (0, 60);
}

TEST (DeviceDiscovery, DefaultRunFolderHonoursTheVariable)
{
    const char* saved = std::getenv ("TOLVAR_ZEL_RUN_DIR");
    // Copied because the setenv below may invalidate the pointer that getenv returned. The null
    // check on `saved` still tells an unset variable from an empty one.
    const std::string previous = saved != nullptr ? saved : "";

    ::setenv ("TOLVAR_ZEL_RUN_DIR", "/tmp/zel-run-here", 1);
    // EXPECT lets the test go on after a failure, so the variable is put back for the tests that
    // follow in this process.
    EXPECT_EQ (zel::defaultRunFolder(), std::filesystem::path ("/tmp/zel-run-here"));

    if (saved != nullptr)
        ::setenv ("TOLVAR_ZEL_RUN_DIR", previous.c_str(), 1);
    else
        ::unsetenv ("TOLVAR_ZEL_RUN_DIR");
}
