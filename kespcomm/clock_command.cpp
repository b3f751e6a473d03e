// KespClockCommand: a bus clock's command with one descriptor (or the query),
// for the programs that offer descriptors themselves (the console's clock
// dialogue, the device helper).
#include "board_protocol.h"
#include "fault.h"
#include "library.h"

namespace {

struct ClockCommand {
    uint8_t code, ok;
};

bool command_of(int clock, ClockCommand& c) {
    switch (clock) {
    case KESP_CLOCK_I2C_SCL: c = {kI2CSclClockCode, kI2CSclClockOk}; return true;
    case KESP_CLOCK_SPI: c = {kSpiClockCode, kSpiClockOk}; return true;
    default: return false;
    }
}

}  // namespace

extern "C" int KespClockCommand(int clock, int descriptor, uint8_t* in_force) {
    const BoardCall call;
    ClockCommand c{};
    if (!command_of(clock, c) || descriptor < 0 || descriptor > 0xFF) {
        fault::set(KESP_FAULT_INVALID);
        return KESP_CLOCK_NOT_SENT;
    }
    const uint8_t command[2] = {c.code, static_cast<uint8_t>(descriptor)};
    if (!KespCommStringWrite(command, 2, 2)) return KESP_CLOCK_NOT_SENT;
    if (!fault::reply_ok(2, c.ok)) return KESP_CLOCK_BAD_REPLY;
    if (in_force) *in_force = KespCommResultChar(0);
    return KESP_CLOCK_IN_FORCE;
}
