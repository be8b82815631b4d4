// Filter factories as device interfaces of the control channel: the device is a folder in the
// run folder and each factory a socket in it, named by the factory's reference string. A rate
// change renames the audio filter's socket, so the old name disappears and the new one
// appears while connections already made stay, as handles to an exchanged filter do.
#pragma once

#include "driver/channel/ChannelHost.h"
#include "driver/device/FilterFactories.h"

#include <memory>
#include <mutex>
#include <string>

namespace tz
{

class ChannelFilterFactories : public FilterFactories
{
public:
    ChannelFilterFactories (ChannelHost& host, std::string instanceId);

    /** Unpublishes. */
    ~ChannelFilterFactories() override;

    /** Publishes the device (its folder and service file) with `dispatcher` serving every
        interface; the dispatcher must outlive this object or a call to unpublish(). */
    bool publish (ControlDispatcher& dispatcher);

    /** Removes the folder and closes every connection (held requests are cancelled) and waits
        until no request of the device is in dispatch. */
    void unpublish();

    bool create (const FilterFactory& factory) override;
    void destroy (const FilterFactory& factory) override;
    bool exchange (const FilterFactory& from, const FilterFactory& to) override;

    const std::string& instanceId() const noexcept { return id; }

    /** The device folder, empty while not published. */
    std::filesystem::path folder() const;

private:
    ChannelHost& host;
    const std::string id;
    mutable std::mutex lock;
    std::unique_ptr<PublishedDevice> published;
};

} // namespace tz
