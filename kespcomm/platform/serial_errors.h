// Why a serial port could not be opened, in words for the user.
#ifndef KESPCOMM_PLATFORM_SERIAL_ERRORS_H
#define KESPCOMM_PLATFORM_SERIAL_ERRORS_H

#include <string>

// error: SerialPort::last_error() after a failed open of path. The text says
// what it means there ("no such device", "in use by another program",
// "permission denied" with what to do about it, ...), without the path.
std::string serial_open_failure_text(const char* path, int error);

#endif
