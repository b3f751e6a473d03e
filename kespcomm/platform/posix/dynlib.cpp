// Dynamic libraries over dlopen/dlsym.
#include "platform/dynlib.h"

#include <dlfcn.h>

DynamicLibraryHandle dynlib_open(const char* name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }

void* dynlib_symbol(DynamicLibraryHandle lib, const char* name) {
    if (lib == nullptr) return nullptr;
    return dlsym(lib, name);
}

std::string dynlib_file_name(const char* base) { return std::string("lib") + base + ".so"; }
