// Tests of read-only folders also run as root, whom file permissions do not stop.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zeltest
{

/** While it lives, the calling thread cannot override file permissions: root loses the
    capabilities that would let it write into a read-only folder (they stay permitted and come
    back at the end). Capabilities belong to a thread, so other threads are unaffected. For
    anyone else it does nothing. */
class WithoutFileOverride
{
public:
    WithoutFileOverride()
    {
        header.version = _LINUX_CAPABILITY_VERSION_3;
        if (::syscall (SYS_capget, &header, saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {saved[0], saved[1]};
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            reduced[cap / 32].effective &= ~(1u << (cap % 32));
        changed = ::syscall (SYS_capset, &header, reduced) == 0;
    }

    ~WithoutFileOverride()
    {
        if (changed)
            ::syscall (SYS_capset, &header, saved);
    }

    WithoutFileOverride (const WithoutFileOverride&) = delete;
    WithoutFileOverride& operator= (const WithoutFileOverride&) = delete;

private:
    __user_cap_header_struct header{};
    __user_cap_data_struct saved[2]{};
    bool changed = false;
};

} // namespace zeltest
