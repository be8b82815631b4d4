/*
 * Keeps at most one published device behind a mutex and turns each factory change into adding,
 * removing or renaming an interface on it, keyed by reference string. Until publish succeeds, and
 * again after unpublish, create and exchange return false, destroy does nothing and folder is
 * empty.
 */
#include "driver/device/linux/ChannelFilterFactories.h"

#include "protocol/ChannelFrame.h"

namespace tz
{

ChannelFilterFactories::ChannelFilterFactories (ChannelHost& h, std::string instanceId)
    : host (h), id (std::move (instanceId))
{
}

ChannelFilterFactories::~ChannelFilterFactories()
{
    unpublish();
}

bool ChannelFilterFactories::publish (ControlDispatcher& dispatcher)
{
    std::lock_guard guard (lock);
    // While a device is published, a second call keeps it and ignores the dispatcher passed in.
    if (published == nullptr)
        published = host.publishDevice (id, std::string (ctl::channel::serviceName), dispatcher);
    return published != nullptr;
}

void ChannelFilterFactories::unpublish()
{
    std::unique_ptr<PublishedDevice> device;
    {
        std::lock_guard guard (lock);
        // Taken out under the lock but unpublished after its release: unpublishing waits for
        // requests in dispatch, and one of those may need this lock.
        device = std::move (published);
    }
    if (device != nullptr)
        device->unpublish();
}

bool ChannelFilterFactories::create (const FilterFactory& factory)
{
    std::lock_guard guard (lock);
    return published != nullptr && published->addInterface (factory.referenceString);
}

void ChannelFilterFactories::destroy (const FilterFactory& factory)
{
    std::lock_guard guard (lock);
    if (published != nullptr)
        published->removeInterface (factory.referenceString);
}

bool ChannelFilterFactories::exchange (const FilterFactory& from, const FilterFactory& to)
{
    std::lock_guard guard (lock);
    return published != nullptr && published->renameInterface (from.referenceString, to.referenceString);
}

std::filesystem::path ChannelFilterFactories::folder() const
{
    std::lock_guard guard (lock);
    return published != nullptr ? published->folder() : std::filesystem::path();
}

} // namespace tz
