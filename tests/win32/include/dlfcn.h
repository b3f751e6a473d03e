/* The few dlfcn.h functions the dlopen example uses, over LoadLibrary and
 * GetProcAddress: on Windows the same example loads kespcomm.dll by name. */
#ifndef TESTS_WIN32_DLFCN_H
#define TESTS_WIN32_DLFCN_H

#include <stdio.h>
#include <windows.h>

#define RTLD_NOW 2
#define RTLD_LOCAL 0

static inline void* dlopen(const char* name, int flags) {
    (void)flags;
    return (void*)LoadLibraryA(name);
}

static inline void* dlsym(void* library, const char* name) { return (void*)GetProcAddress((HMODULE)library, name); }

static inline const char* dlerror(void) {
    static char text[32];
    snprintf(text, sizeof text, "error %lu", (unsigned long)GetLastError());
    return text;
}

#endif
