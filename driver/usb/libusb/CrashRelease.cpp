/*
 * Keeps a fixed table of interfaces taken from the kernel, which a signal handler empties at a
 * crash. The table is made of atomics, so the handler needs neither a lock nor memory allocation.
 * remember fills a slot and installs the handlers on first use; forget empties it again.
 */
#include "driver/usb/libusb/CrashRelease.h"

#include <array>
#include <atomic>
#include <csignal>
#include <linux/usbdevice_fs.h>
#include <mutex>
#include <sys/ioctl.h>

namespace tz::crash_release
{

namespace
{
// fd doubles as the slot's state: -1 is free, -2 is being filled, and 0 or more is a live entry.
struct Taken
{
    std::atomic<int> fd{-1};
    std::atomic<int> interfaceNumber{-1};
};

// Two streaming interfaces a device; room for a few devices.
std::array<Taken, 8> taken;
constexpr std::array<int, 5> fatalSignals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

void giveBack (int signal) noexcept
{
    for (auto& t : taken)
    {
        // Taking the descriptor out in one step means a slot is given back once, even if two
        // threads crash together.
        const int fd = t.fd.exchange (-1);
        if (fd < 0)
            continue;
        // Release comes before connect, because the kernel cannot bind its driver while usbfs
        // still holds the interface.
        unsigned int number = unsigned (t.interfaceNumber.load());
        ::ioctl (fd, USBDEVFS_RELEASEINTERFACE, &number);
        usbdevfs_ioctl connect{int (number), USBDEVFS_CONNECT, nullptr};
        ::ioctl (fd, USBDEVFS_IOCTL, &connect);
    }
    // SA_RESETHAND put the default action back: the signal ends the process as it would have.
    ::raise (signal);
}

void installOnce() noexcept
{
    static std::once_flag installed;
    std::call_once (installed,
                    []
                    {
                        struct sigaction action = {};
                        action.sa_handler = giveBack;
                        // SA_NODEFER leaves the signal unblocked inside the handler, so the raise
                        // at its end takes effect at once.
                        action.sa_flags = SA_RESETHAND | SA_NODEFER;
                        sigemptyset (&action.sa_mask);
                        for (const int s : fatalSignals)
                            ::sigaction (s, &action, nullptr);
                    });
}
} // namespace

void remember (int deviceFd, int interfaceNumber) noexcept
{
    if (deviceFd < 0)
        return;
    installOnce();
    for (auto& t : taken)
    {
        int free = -1;
        if (t.fd.load() == -1 && t.fd.compare_exchange_strong (free, -2))
        {
            // The number is stored before the descriptor: once fd is 0 or more, the handler may
            // use both.
            t.interfaceNumber = interfaceNumber;
            t.fd = deviceFd;
            return;
        }
    }
}

void forget (int deviceFd, int interfaceNumber) noexcept
{
    for (auto& t : taken)
        if (t.fd.load() == deviceFd && t.interfaceNumber.load() == interfaceNumber)
        {
            // Exchanged only if unchanged, in case the handler has emptied the slot since the look
            // above.
            int expected = deviceFd;
            t.fd.compare_exchange_strong (expected, -1);
        }
}

} // namespace tz::crash_release
