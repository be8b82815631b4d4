/*
 * Maps libusb's two families of result, call errors and transfer statuses, to the driver's status
 * codes by plain switches without state. The families need separate functions because their
 * numbers overlap in meaning: 1 is a byte count in one and a transfer error in the other. Values
 * without a counterpart become StatusUnsuccessful.
 */
#include "driver/usb/libusb/LibusbStatus.h"

#include "protocol/ControlPacket.h"

#include <libusb.h>

namespace tz
{

int32_t statusForError (int error) noexcept
{
    switch (error)
    {
    case LIBUSB_SUCCESS:
        return ctl::StatusSuccess;
    case LIBUSB_ERROR_NO_DEVICE:
        return ctl::StatusDeviceNotConnected;
    case LIBUSB_ERROR_TIMEOUT:
        return ctl::StatusIoTimeout;
    case LIBUSB_ERROR_INVALID_PARAM:
        return ctl::StatusInvalidParameter;
    case LIBUSB_ERROR_NO_MEM:
        return ctl::StatusInsufficientResources;
    case LIBUSB_ERROR_OVERFLOW:
        return ctl::StatusBufferOverflow;
    default: // a stall, no access, busy, an I/O error
        // Calls that move data return a positive byte count, so 12 is a success, while
        // LIBUSB_ERROR_PIPE, a negative value, ends as StatusUnsuccessful.
        return error > 0 ? ctl::StatusSuccess : ctl::StatusUnsuccessful;
    }
}

// Used for a whole transfer and also for single isochronous packets, whose status has the same
// type.
int32_t statusForTransfer (int transferStatus) noexcept
{
    switch (transferStatus)
    {
    case LIBUSB_TRANSFER_COMPLETED:
        return ctl::StatusSuccess;
    case LIBUSB_TRANSFER_CANCELLED:
        return ctl::StatusCancelled;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return ctl::StatusDeviceNotConnected;
    case LIBUSB_TRANSFER_TIMED_OUT:
        return ctl::StatusIoTimeout;
    case LIBUSB_TRANSFER_OVERFLOW:
        return ctl::StatusBufferOverflow;
    default: // an error, a stall
        return ctl::StatusUnsuccessful;
    }
}

// Returns string literals, so the caller may keep the pointer and never frees it.
const char* transferStatusName (int transferStatus) noexcept
{
    switch (transferStatus)
    {
    case LIBUSB_TRANSFER_COMPLETED:
        return "completed";
    case LIBUSB_TRANSFER_ERROR:
        return "transfer error";
    case LIBUSB_TRANSFER_TIMED_OUT:
        return "timed out";
    case LIBUSB_TRANSFER_CANCELLED:
        return "cancelled";
    case LIBUSB_TRANSFER_STALL:
        return "stalled";
    case LIBUSB_TRANSFER_NO_DEVICE:
        return "the device is gone";
    case LIBUSB_TRANSFER_OVERFLOW:
        return "the device sent more than asked for";
    default:
        return "unknown transfer status";
    }
}

} // namespace tz
