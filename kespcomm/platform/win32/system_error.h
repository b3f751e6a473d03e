// The system's message text for a Win32 error code.
#ifndef KESPCOMM_PLATFORM_WIN32_SYSTEM_ERROR_H
#define KESPCOMM_PLATFORM_WIN32_SYSTEM_ERROR_H

#include <string>

// FormatMessage's text in the user's default language, without the line
// break it ends with; "error N" when the system has none.
std::string win32_error_text(unsigned long error);

#endif
