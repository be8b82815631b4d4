// The device object the pages and the main window use: MyDevice over a plain control channel.
#pragma once

#include "device/ControlChannel.h"
#include "device/MyDevice.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zel
{

class XmosDevice : public MyDevice
{
public:
    /** Searches the default run folder at each open. */
    XmosDevice();

    /** Searches `runFolder` at each open. */
    explicit XmosDevice (std::filesystem::path runFolder);

    ~XmosDevice() override;

    bool open() override;
    int close() override;
    bool isOpen() override;
    int passthroughRequest (const void* request, int requestLength, void* reply, int replyLength) override;
    int settingsRequest (const void* request, int requestLength, void* reply, int replyLength) override;
    int controlTransfer (int urbFunction, int request, int value, int index, int length, void* buffer,
                         uint8_t direction) override;

private:
    int send (uint32_t code, const void* request, int requestLength, void* reply, int replyLength, int successValue);

    std::optional<std::filesystem::path> runFolder;

    // Held by every operation but isOpen for its whole length, so a close on one thread never
    // overlaps a request another thread is making (requests of two threads run one after the
    // other). A request waits at most the channel's time limit, so neither does the lock.
    std::mutex channelLock;
    std::string devicePath; // the last search's result
    std::unique_ptr<ControlChannel> channel;

    // Whether a channel is held, readable without waiting for a request in flight.
    std::atomic<bool> holdsChannel{false};
};

} // namespace zel
