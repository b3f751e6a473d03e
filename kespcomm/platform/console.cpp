// Console output through standard C++ and C streams, the same on every system.
#include "platform/console.h"

#include <cstdio>
#include <iostream>

bool console_write(const char* text, size_t len) {
    // Standard output is shared with the menus' std::cout (synchronised with
    // stdio), so write through stdio to keep the order of the two. Not
    // WriteConsole on Windows: that would take the text away from a pipe or a
    // redirection.
    std::cout.flush();
    bool ok = std::fwrite(text, 1, len, stdout) == len;
    return std::fflush(stdout) == 0 && ok;
}

void console_flush_stdout() {
    std::cout.flush();
    std::fflush(stdout);
}
