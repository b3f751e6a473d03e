#include "support/sim_setup.h"

#include <algorithm>
#include <cstdlib>

#include "kespcomm/library.h"
#include "sim/d2xx_standin.h"

void use_simulated_board(const char* serial_ports, const LinkTimings& timings) {
    setenv("KESPCOMM_D2XX_LIBRARY", KESPSIM_D2XX_PATH, 1);
    setenv("KESPCOMM_SERIAL_PORTS", serial_ports, 1);
    kespcomm_lazy_init();
    kespsim::standin::reset_to_defaults();
    set_link_timings(timings);
}

void set_link_timings(const LinkTimings& timings) {
    gnDELAY_HOLDING_RESET_msec = timings.hold_reset_ms;
    gnDELAY_VERSION_STRING_msec = timings.version_string_ms;
    gnREAD_IDLE_TIMEOUT_msec = timings.read_idle_ms;
    gnGROSS_READSTRING_TIMEOUT_msec = timings.gross_read_ms;
    if (kespsim::realistic_link_by_default()) {
        // Short test timings are shorter than the realistic link itself: the
        // banner takes 32 ms on the wire at 9600, a 261-byte block write 23 ms
        // at 115200, and the USB chip holds short replies for its 16 ms timer.
        gnDELAY_VERSION_STRING_msec = std::max(gnDELAY_VERSION_STRING_msec, 50u);
        gnREAD_IDLE_TIMEOUT_msec = std::max(gnREAD_IDLE_TIMEOUT_msec, 20u);
        gnGROSS_READSTRING_TIMEOUT_msec = std::max(gnGROSS_READSTRING_TIMEOUT_msec, 60u);
    }
}

void set_silent_board_timings() {
    gnDELAY_VERSION_STRING_msec = 1;
    gnREAD_IDLE_TIMEOUT_msec = 2;
    gnGROSS_READSTRING_TIMEOUT_msec = 5;
}
