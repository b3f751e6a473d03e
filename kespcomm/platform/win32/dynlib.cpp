// Dynamic libraries over LoadLibrary/GetProcAddress.
#include "platform/dynlib.h"

#include <windows.h>

DynamicLibraryHandle dynlib_open(const char* name) {
    // No message box when the library or one it needs is missing.
    UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryA(name);
    SetErrorMode(previous);
    return reinterpret_cast<DynamicLibraryHandle>(module);
}

void* dynlib_symbol(DynamicLibraryHandle lib, const char* name) {
    if (lib == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(lib), name));
}

std::string dynlib_file_name(const char* base) { return std::string(base) + ".dll"; }
