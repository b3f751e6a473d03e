// Dynamic libraries over dlopen/dlsym.
#include "platform/dynlib.h"

#include <dlfcn.h>

namespace {
std::string last_open_error;
}

DynamicLibraryHandle dynlib_open(const char* name) {
    DynamicLibraryHandle lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        const char* message = dlerror();
        last_open_error = message ? message : "unknown error";
    }
    return lib;
}

std::string dynlib_error_text() { return last_open_error; }

void* dynlib_symbol(DynamicLibraryHandle lib, const char* name) {
    if (lib == nullptr) return nullptr;
    return dlsym(lib, name);
}
