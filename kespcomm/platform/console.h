// Console output for debug messages.
#ifndef KESPCOMM_PLATFORM_CONSOLE_H
#define KESPCOMM_PLATFORM_CONSOLE_H

#include <cstddef>

// Writes text to the process's terminal output; false when that fails.
bool console_write(const char* text, size_t len);
// Flushes the C++ and C standard output streams.
void console_flush_stdout();

#endif
