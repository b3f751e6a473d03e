// The console's questions to its terminal (see platform/console.h).
#include <poll.h>
#include <unistd.h>

#include "platform/console.h"

bool console_input_is_terminal() { return isatty(STDIN_FILENO) == 1; }

bool console_output_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

bool console_take_typed_line() {
    if (!console_input_is_terminal()) return false;
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, 0) <= 0 || !(input.revents & POLLIN)) return false;
    // A terminal in line mode hands over one line per read.
    char line[256];
    ssize_t got = read(STDIN_FILENO, line, sizeof line);
    while (got == static_cast<ssize_t>(sizeof line) && line[sizeof line - 1] != '\n' && poll(&input, 1, 0) > 0)
        got = read(STDIN_FILENO, line, sizeof line);
    return true;
}
