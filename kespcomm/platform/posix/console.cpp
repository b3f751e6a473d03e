#include "platform/console.h"

#include <cstdio>
#include <iostream>

bool console_write(const char* text, size_t len) {
    // Standard output is shared with the menus' std::cout (synchronised with
    // stdio), so write through stdio to keep the order of the two.
    std::cout.flush();
    bool ok = std::fwrite(text, 1, len, stdout) == len;
    return std::fflush(stdout) == 0 && ok;
}

void console_flush_stdout() {
    std::cout.flush();
    std::fflush(stdout);
}
