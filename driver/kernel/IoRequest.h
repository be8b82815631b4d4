// A control request as the driver's dispatch sees it: the stand-in for an I/O request packet
// of the private control codes. The transport that carries requests from the program (the
// control channel host) creates one per message and hands it to a ControlDispatcher.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace tz
{

/** An event the program handed over with a request (StreamOpen), referenced by the driver.
    Setting it wakes the program's waiting thread. */
class EventReference
{
public:
    virtual ~EventReference() = default;
    virtual void set() noexcept = 0;
};

class IoRequest
{
public:
    virtual ~IoRequest() = default;

    virtual uint32_t controlCode() const noexcept = 0;

    /** Exactly the bytes the caller sent; its length is the caller's input length. */
    virtual std::span<const uint8_t> input() const noexcept = 0;

    /** The caller's reply buffer, output-length bytes, zero-filled before dispatch. It reaches
        the caller only when the request completes with a success status. */
    virtual std::span<uint8_t> output() noexcept = 0;

    /** References the event the caller attached, if `handle` names it and it is an event the
        caller may signal; nullptr otherwise. */
    virtual std::unique_ptr<EventReference> referenceEvent (int64_t handle) = 0;

    /** Called once when a held request is cancelled by the caller or its connection ends.
        The routine must complete the request. */
    using CancelRoutine = void (*) (IoRequest& request, void* context);

    /** Parks the request: the dispatcher then returns StatusPending and the transport keeps
        the request until it is completed or cancelled. */
    virtual void markPending (CancelRoutine routine, void* context) = 0;

    /** Completes a parked request (from the cancel routine or from the driver). The request
        object may be destroyed by the transport afterwards. */
    virtual void complete (int32_t status) = 0;
};

/** The driver's entry for the private control codes. Returns the completion status, or
    StatusPending after `markPending` to keep the request. */
class ControlDispatcher
{
public:
    virtual ~ControlDispatcher() = default;
    virtual int32_t dispatch (IoRequest& request) = 0;
};

} // namespace tz
