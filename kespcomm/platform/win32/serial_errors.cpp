#include "platform/serial_errors.h"

#include <windows.h>

#include "system_error.h"

std::string serial_open_failure_text(const char*, int error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "no such device";
    // A COM port that another program holds open is refused this way.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return "in use by another program (or access denied)";
    default:
        return "cannot be opened: Error " + std::to_string(error) + ": " +
               win32_error_text(static_cast<unsigned long>(error));
    }
}
