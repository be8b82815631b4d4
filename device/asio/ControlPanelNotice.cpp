/*
 * Runs the installed function on the calling thread; one already loaded may still run after it is
 * replaced.
 */
#include "ControlPanelNotice.h"

#include <atomic>

namespace zel
{

namespace
{
std::atomic<AsioControlPanelNotice> installedNotice{nullptr};
}

AsioControlPanelNotice setAsioControlPanelNotice (AsioControlPanelNotice notice) noexcept
{
    return installedNotice.exchange (notice);
}

void showAsioControlPanelNotice()
{
    if (auto notice = installedNotice.load())
        notice();
}

} // namespace zel
