// demo6204's command line.
#ifndef CONSOLE_OPTIONS_H
#define CONSOLE_OPTIONS_H

#include <string>
#include <vector>

struct Options {
    bool simulate = false;           // --simulate
    bool list = false;               // --list
    std::vector<std::string> ports;  // --port PATH, in the order given
    std::string listing;             // --listing FILE
    std::string capture;             // --capture FILE
    std::string servo_trace;         // --servo-trace FILE
    std::string board;               // --board NAME, else KESPCOMM_BOARD ("" for neither)
};

// Reads argv into options. Returns -1 to go on and run the program, or the
// exit status: 0 after --help or --version (printed on standard output), 2
// after an unknown option or a missing or bad value (message and usage on
// standard error).
int parse_options(int argc, char** argv, Options& options);

// --list: the D2XX library and its USB devices, the serial ports present, and
// the serial ports key C searches.
void print_board_list(const Options& options);

#endif
