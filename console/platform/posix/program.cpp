/*
 * Locates the simulated D2XX library from the running executable's own path and sets environment
 * variables for this process.
 */
#include "console/platform/program.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

std::string simulated_d2xx_path(const char* argv0) {
    char path[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length; a
    // failure falls back to argv0.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string exe = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string(argv0);
    size_t slash = exe.rfind('/');
    std::string directory = slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
    // Next to the program (the build tree), else where it is installed.
    std::string standin = directory + "/libkespsim_d2xx.so";
    if (access(standin.c_str(), F_OK) != 0) standin = directory + "/" KESPSIM_D2XX_FROM_BINDIR "/libkespsim_d2xx.so";
    return standin;
}

void set_environment(const char* name, const char* value) { setenv(name, value, 1); }
