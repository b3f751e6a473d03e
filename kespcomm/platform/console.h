// Console output for debug messages, and the few questions the console asks
// of its terminal.
#ifndef KESPCOMM_PLATFORM_CONSOLE_H
#define KESPCOMM_PLATFORM_CONSOLE_H

#include <cstddef>

// Writes text to the process's terminal output; false when that fails.
bool console_write(const char* text, size_t len);
// Flushes the C++ and C standard output streams.
void console_flush_stdout();

// Whether standard input is a terminal.
bool console_input_is_terminal();
// Whether standard output is a terminal.
bool console_output_is_terminal();
// Whether a line has been typed at the terminal (Enter pressed) that nobody
// has read yet; if so it is taken from the input and dropped. Returns at
// once; false when standard input is not a terminal.
bool console_take_typed_line();

#endif
