// Points the library at the simulated board for a test.
#ifndef TESTS_SUPPORT_SIM_SETUP_H
#define TESTS_SUPPORT_SIM_SETUP_H

struct LinkTimings {
    unsigned hold_reset_ms = 1;
    unsigned version_string_ms = 1;
    unsigned read_idle_ms = 20;
    unsigned gross_read_ms = 60;
};

// Sets the library's four link timing settings. With KESPSIM_REALISTIC they
// are at least what that link needs: banner wait 50 ms (the library's
// default), idle time-out 20 ms, gross time-out 60 ms.
void set_link_timings(const LinkTimings& timings);

// For a board that sends nothing at all: no reply can be on its way, so the
// banner wait and the reads give up at once, also on the realistic link
// (banner wait 1 ms, idle time-out 2 ms, gross time-out 5 ms).
void set_silent_board_timings();

// The D2XX stand-in (back to one device with a default board) becomes the USB
// driver, `serial_ports` the serial port list ("" for none), and the link
// timings are shortened. Initialises the library.
void use_simulated_board(const char* serial_ports = "", const LinkTimings& timings = {});

#endif
