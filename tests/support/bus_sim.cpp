/*
 * Sets the library up for the simulated board before connecting, and disconnects before the
 * initial settings are restored.
 */
#include "support/bus_sim.h"

#include "kespcomm/library.h"
#include "sim/d2xx_standin.h"
#include "support/sim_setup.h"

bool connect_sim_board() {
    use_simulated_board();
    return KespBoardConnect() == 1;
}

void disconnect_sim_board() {
    KespBoardDisconnect();
    restore_initial_state();
}

kespsim::Board& sim_board() { return kespsim::standin::board(0); }
