// Loading dynamic libraries at run time.
#ifndef KESPCOMM_PLATFORM_DYNLIB_H
#define KESPCOMM_PLATFORM_DYNLIB_H

#include <string>

using DynamicLibraryHandle = void*;

// The D2XX library's file name on this system when nothing else names it.
extern const char* const kD2xxDefaultLibraryName;

// Null when the library cannot be loaded.
DynamicLibraryHandle dynlib_open(const char* name);
// The loader's own message about the last dynlib_open that failed.
std::string dynlib_error_text();
// Null when the entry does not exist.
void* dynlib_symbol(DynamicLibraryHandle lib, const char* name);

#endif
