// Interfaces taken from the kernel's driver are given back after a crash of the host too: a
// fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) releases them on the device's usbfs
// descriptor and asks the kernel to bind its driver again, with plain ioctls (which a signal
// handler may make), and then lets the signal end the process as it would have. A SIGKILL
// leaves no chance: see the README for giving them back by hand.
#pragma once

namespace tz::crash_release
{

/** Gives `interfaceNumber` of the device open on `deviceFd` back at a crash. */
void remember (int deviceFd, int interfaceNumber) noexcept;

/** Given back the ordinary way: nothing left to do at a crash. */
void forget (int deviceFd, int interfaceNumber) noexcept;

} // namespace tz::crash_release
