/*
 * Looks up the text of a Win32 error code, falling back to the number itself.
 */
#include "system_error.h"

#include <windows.h>

std::string win32_error_text(unsigned long error) {
    char* text = nullptr;
    DWORD len = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0, nullptr);
    std::string result = len > 0 && text ? std::string(text, len) : "error " + std::to_string(error);
    // FormatMessageA allocated this buffer, so it must go back through LocalFree after the copy.
    if (text) LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
    return result;
}
