// Fuzz target of the driver's control dispatch: any control code, any input and reply
// lengths, any bytes, interleaved with the device's life (periods of the simulated headset,
// cancellations of held requests, surprise removal and re-arrival, power, stop and start,
// shutdown, a device that refuses control requests).
//
// Input: a sequence of operations, each an operation byte and its arguments; an input that
// runs out reads as zeros. The first byte of a request selects its code (the three private
// codes or any 32-bit code) and whether the harness puts the open stream's token at +4 or
// attaches an event, which blind bytes can hardly do. The harness checks what must hold for
// every request: a pending status only for a parked request, reads within their limits, and
// every held request completed once the device is removed.
#include "driver/device/Driver.h"
#include "driver/kernel/KernelEvent.h"
#include "driver/sound/SignalSinks.h"
#include "driver/sound/SignalSources.h"
#include "driver/usb/sim/SimulatedUac1Device.h"
#include "protocol/ControlPacket.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
using namespace tz;

void check (bool condition)
{
    if (!condition)
        __builtin_trap();
}

class Input
{
public:
    Input (const uint8_t* d, size_t n) : data (d), size (n) {}

    bool done() const { return at >= size; }

    uint32_t take (int bytes)
    {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= uint32_t (at < size ? data[at++] : 0) << (8 * i);
        return v;
    }

    void fill (std::vector<uint8_t>& out)
    {
        const size_t n = std::min (out.size(), size - std::min (at, size));
        if (n > 0)
            std::memcpy (out.data(), data + at, n);
        at += n;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

/** The performance counter stands still, so tokens are the same from run to run; delays are
    real waits that a stop ends at once. */
class FuzzClock : public Clock
{
public:
    int64_t performanceCounter() noexcept override { return 0; }
    int64_t performanceFrequency() const noexcept override { return 1'000'000'000; }
    int64_t nowNanoseconds() noexcept override { return 0; }
    bool delay (std::chrono::nanoseconds duration, KernelEvent& stop) noexcept override { return stop.wait (duration); }
};

class MemoryStore : public RegistryStore
{
public:
    std::optional<int32_t> readDword (std::string_view name) override
    {
        const auto it = values.find (std::string (name));
        return it == values.end() ? std::nullopt : std::optional (it->second);
    }
    bool writeDwords (std::span<const RegistryValue> written) override
    {
        for (const auto& v : written)
            values[std::string (v.name)] = v.value;
        return true;
    }
    bool writeString (std::string_view, std::string_view) override { return true; }
    std::map<std::string, int32_t> values;
};

class NoFactories : public FilterFactories
{
public:
    bool create (const FilterFactory&) override { return true; }
    void destroy (const FilterFactory&) override {}
};

class CountingEvent : public EventReference
{
public:
    void set() noexcept override {}
};

class FuzzRequest : public IoRequest
{
public:
    FuzzRequest (uint32_t c, std::vector<uint8_t> in, size_t outLength) : code (c), input_ (std::move (in))
    {
        // Exactly the caller's length: a write beyond it is a heap overflow the sanitizer sees.
        output_.resize (outLength);
    }

    uint32_t controlCode() const noexcept override { return code; }
    std::span<const uint8_t> input() const noexcept override { return input_; }
    std::span<uint8_t> output() noexcept override { return output_; }

    std::unique_ptr<EventReference> referenceEvent (int64_t handle) override
    {
        return handle == eventHandle && handle != 0 ? std::make_unique<CountingEvent>() : nullptr;
    }

    void markPending (CancelRoutine r, void* c) override
    {
        check (!pendingMarked);
        pendingMarked = true;
        routine = r;
        context = c;
    }

    void complete (int32_t status) override
    {
        if (!completion)
            completion = status;
    }

    void cancel()
    {
        if (routine != nullptr && !completion)
            routine (*this, context);
        check (completion.has_value());
    }

    /** A cancellation that raced with the request's completion: the transport calls the
        routine although the driver has completed the request meanwhile. */
    void lateCancel()
    {
        if (routine != nullptr)
            routine (*this, context);
    }

    const uint32_t code;
    std::vector<uint8_t> input_, output_;
    int64_t eventHandle = 0;
    bool pendingMarked = false;
    CancelRoutine routine = nullptr;
    void* context = nullptr;
    std::optional<int32_t> completion;
};

struct Plugged
{
    explicit Plugged (Driver& driver, bool controlOnly)
    {
        SimDeviceConfig config;
        config.interfaceCount = controlOnly ? 1 : 3;
        sim = std::make_unique<SimulatedUac1Device> (config, microphone, headphones);
        device = driver.addDevice (*sim, factories);
        device->start();
    }

    ~Plugged()
    {
        device->remove();
        device.reset();
    }

    NoiseSource microphone{12000};
    NullSink headphones;
    NoFactories factories;
    std::unique_ptr<SimulatedUac1Device> sim;
    std::unique_ptr<DriverDevice> device;
};

class Session
{
public:
    ~Session()
    {
        // Removal completes every held request.
        plugged.reset();
        for (auto& r : held)
            check (r->completion.has_value());
    }

    void run (Input& in)
    {
        while (!in.done())
            step (in);
    }

private:
    void step (Input& in)
    {
        const uint32_t op = in.take (1) % 16;
        if (op < 8)
            return request (in);

        const uint32_t argument = in.take (1);
        switch (op)
        {
        case 8:
            if (plugged)
                plugged->sim->advance (std::chrono::milliseconds (argument % 40));
            break;
        case 9:
            if (!held.empty())
            {
                const size_t i = argument % held.size();
                held[i]->cancel();
                held.erase (held.begin() + std::ptrdiff_t (i));
            }
            break;
        case 10:
            if (plugged)
            {
                // As the host removes a device: Remove first, then the connections end (their
                // held requests' cancel routines run, late), and only then the device goes.
                plugged->sim->surpriseRemove();
                plugged->device->surpriseRemoval();
                plugged->device->remove();
                for (auto& r : held)
                {
                    check (r->completion.has_value());
                    const auto status = *r->completion;
                    r->lateCancel();
                    check (r->completion == status);
                }
                held.clear();
                plugged.reset();
            }
            else
            {
                plugged = std::make_unique<Plugged> (driver, (argument & 1) != 0);
                token = 0;
            }
            break;
        case 11:
            if (plugged)
                plugged->device->setPower ((argument & 1) != 0);
            break;
        case 12:
            if (plugged && (argument & 1) != 0)
                plugged->device->stop();
            else if (plugged)
                plugged->device->start();
            break;
        case 13:
            driver.shutdown();
            break;
        case 14:
            if (plugged)
                plugged->sim->failControlTransfers ((argument & 1) != 0 ? ctl::StatusUnsuccessful : ctl::StatusSuccess);
            break;
        default:
            if (plugged)
                plugged->sim->raiseDeviceEvent();
            break;
        }
    }

    void request (Input& in)
    {
        const uint32_t select = in.take (1);
        static constexpr uint32_t codes[]{ctl::IoctlAsioStream, ctl::IoctlUsbPassthrough, ctl::IoctlDeviceSettings};
        const uint32_t code = (select & 3) < 3 ? codes[select & 3] : in.take (4);
        const size_t inLength = in.take (2) + ((select & 0x10) != 0 ? 1 : 0); // up to 65536
        const size_t outLength = in.take (2) + ((select & 0x08) != 0 ? 1 : 0);

        std::vector<uint8_t> bytes (inLength);
        in.fill (bytes);
        if ((select & 0x40) != 0)
            ctl::writeI32 (bytes, ctl::stream::tokenOffset, token);

        auto r = std::make_unique<FuzzRequest> (code, std::move (bytes), outLength);
        if ((select & 0x20) != 0)
            r->eventHandle = ctl::readI64 (r->input_, ctl::stream::openEventOffset).value_or (0);

        if (!plugged)
            return;

        const int32_t command = ctl::readI32 (r->input_, 0).value_or (0);
        const bool tokenMatches = token != 0 && ctl::readI32 (r->input_, ctl::stream::tokenOffset) == token;
        const int32_t status = plugged->device->controlDispatcher().dispatch (*r);

        // Pending is the answer for a parked request, and only for one.
        check ((status == ctl::StatusPending) == r->pendingMarked);

        if (code == ctl::IoctlAsioStream && status == ctl::StatusSuccess)
        {
            if (command == ctl::StreamOpen)
            {
                token = ctl::readI32 (r->output_, ctl::stream::openReplyToken).value_or (0);
                check (token != 0);
            }
            if (command == ctl::StreamRead && tokenMatches)
            {
                const int32_t n = ctl::readI32 (r->output_, ctl::stream::readReplyCount).value_or (-1);
                check (n >= 0 && n <= ctl::stream::maxReadBytes && n % ctl::frameBytes == 0 &&
                       size_t (n) + ctl::stream::readReplyData <= outLength);
            }
        }

        if (status == ctl::StatusPending)
            held.push_back (std::move (r));
    }

    FuzzClock clock;
    MemoryStore store;
    Driver driver{store, clock};
    std::unique_ptr<Plugged> plugged = std::make_unique<Plugged> (driver, false);
    std::deque<std::unique_ptr<FuzzRequest>> held;
    int32_t token = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    Input in (data, size);
    Session session;
    session.run (in);
    return 0;
}
