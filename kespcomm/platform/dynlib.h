// Loading dynamic libraries at run time.
#ifndef KESPCOMM_PLATFORM_DYNLIB_H
#define KESPCOMM_PLATFORM_DYNLIB_H

using DynamicLibraryHandle = void*;

// Null when the library cannot be loaded.
DynamicLibraryHandle dynlib_open(const char* name);
// Null when the entry does not exist.
void* dynlib_symbol(DynamicLibraryHandle lib, const char* name);

#endif
