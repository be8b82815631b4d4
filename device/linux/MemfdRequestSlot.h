// The shared request slot on Linux: a sealed memfd mapped by both processes, futexes for the
// sleeping side.
#pragma once

#include "device/RequestSlot.h"

#include <atomic>

namespace zel
{

class MemfdRequestSlot : public RequestSlot
{
public:
    static std::unique_ptr<MemfdRequestSlot> create();

    ~MemfdRequestSlot() override;

    int64_t handle() const noexcept override { return fd; }
    bool isAccepted() const noexcept override;
    int32_t request (uint32_t code, std::span<const uint8_t> input, std::span<uint8_t> reply,
                     std::chrono::microseconds spin, std::chrono::milliseconds timeLimit) noexcept override;

private:
    MemfdRequestSlot (int memfd, uint8_t* mapped) : fd (memfd), base (mapped) {}

    uint32_t* at (size_t offset) const noexcept;
    std::atomic_ref<uint32_t> word (size_t offset) const noexcept;

    const int fd;
    uint8_t* const base;
    uint32_t sequence = 0;
    bool stopped = false;
};

} // namespace zel
