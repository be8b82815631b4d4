// How libusb's results become the driver's status codes, and their names for log lines.
#pragma once

#include <cstdint>

namespace tz
{

/** A libusb_error (0 is success). */
int32_t statusForError (int error) noexcept;

/** A libusb_transfer_status. */
int32_t statusForTransfer (int transferStatus) noexcept;

const char* transferStatusName (int transferStatus) noexcept;

} // namespace tz
