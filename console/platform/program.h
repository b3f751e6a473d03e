// What the console program asks of the operating system for --simulate.
#ifndef CONSOLE_PLATFORM_PROGRAM_H
#define CONSOLE_PLATFORM_PROGRAM_H

#include <string>

// The path of the simulated board's D2XX stand-in, which is built next to
// this program's executable file (found from argv0 when the system cannot
// say where that is); on Linux, where that has none, the installed one.
std::string simulated_d2xx_path(const char* argv0);
// Sets an environment variable of this process.
void set_environment(const char* name, const char* value);

#endif
