#include "console/platform/program.h"

#include <windows.h>

#include <cstdlib>

std::string simulated_d2xx_path(const char* argv0) {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string exe = n > 0 && n < sizeof path ? std::string(path, n) : std::string(argv0);
    size_t slash = exe.find_last_of("\\/");
    std::string directory = slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
    return directory + "\\kespsim_d2xx.dll";
}

// Through the C library, so that its getenv (which the library uses) sees it.
void set_environment(const char* name, const char* value) { _putenv_s(name, value); }
