// Loading dynamic libraries at run time.
#ifndef KESPCOMM_PLATFORM_DYNLIB_H
#define KESPCOMM_PLATFORM_DYNLIB_H

#include <string>

using DynamicLibraryHandle = void*;

// This system's file name of the library `base`: libbase.so, base.dll.
std::string dynlib_file_name(const char* base);

// Null when the library cannot be loaded.
DynamicLibraryHandle dynlib_open(const char* name);
// Null when the entry does not exist.
void* dynlib_symbol(DynamicLibraryHandle lib, const char* name);

#endif
