// Dynamic libraries over LoadLibrary/GetProcAddress.
#include "platform/dynlib.h"

#include <windows.h>

#include "system_error.h"

namespace {
std::string last_open_error;
}

DynamicLibraryHandle dynlib_open(const char* name) {
    // No message box when the library or one it needs is missing.
    UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryA(name);
    if (module == nullptr) last_open_error = name + std::string(": ") + win32_error_text(GetLastError());
    SetErrorMode(previous);
    return reinterpret_cast<DynamicLibraryHandle>(module);
}

std::string dynlib_error_text() { return last_open_error; }

void* dynlib_symbol(DynamicLibraryHandle lib, const char* name) {
    if (lib == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name));
}
