#include "platform/console.h"

#include <cstdio>
#include <iostream>

// Standard output, not WriteConsole: a console of our own would take the text
// away from a pipe or a redirection, and stdio keeps the order with the
// menus' std::cout.
bool console_write(const char* text, size_t len) {
    std::cout.flush();
    bool ok = std::fwrite(text, 1, len, stdout) == len;
    return std::fflush(stdout) == 0 && ok;
}

void console_flush_stdout() {
    std::cout.flush();
    std::fflush(stdout);
}
