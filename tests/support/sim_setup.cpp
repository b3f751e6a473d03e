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
    // On the realistic link the banner takes its time on the wire (32 ms at
    // 9600) and in the USB chip (16 ms): the library's own wait covers it.
    gnDELAY_VERSION_STRING_msec =
        kespsim::realistic_link_by_default() ? std::max(timings.version_string_ms, 50u) : timings.version_string_ms;
    gnREAD_IDLE_TIMEOUT_msec = timings.read_idle_ms;
    gnGROSS_READSTRING_TIMEOUT_msec = timings.gross_read_ms;
}
