// KespClockCommand: a bus clock's command with one descriptor (or the query),
// for the programs that offer descriptors themselves (the console's clock
// dialogue, the device helper).
#include "executor.h"
#include "protocol/commands.h"
#include "fault.h"
#include "library.h"

namespace {

bool command_of(int clock, uint8_t& code) {
    switch (clock) {
    case KESP_CLOCK_I2C_SCL: code = kI2CSclClockCode; return true;
    case KESP_CLOCK_SPI: code = kSpiClockCode; return true;
    default: return false;
    }
}

}  // namespace

extern "C" int KespClockCommand(int clock, int descriptor, uint8_t* in_force) {
    const BoardCall call;
    uint8_t code = 0;
    if (!command_of(clock, code) || descriptor < 0 || descriptor > 0xFF) {
        fault::set(KESP_FAULT_INVALID);
        return KESP_CLOCK_NOT_SENT;
    }
    uint8_t answer = 0;
    bool sent = false;
    protocol::Plan plan = protocol::clock(code, static_cast<uint8_t>(descriptor), &answer);
    const int f = executor::execute_one(current_board(), plan, executor::Options{}, &sent);
    if (!sent) return KESP_CLOCK_NOT_SENT;
    if (f != KESP_FAULT_NONE) return KESP_CLOCK_BAD_REPLY;
    if (in_force) *in_force = answer;
    return KESP_CLOCK_IN_FORCE;
}
