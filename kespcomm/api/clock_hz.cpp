// Bus clocks in hertz: the descriptor <-> hertz conversion, and the I2C SCL
// and SPI clock commands, which answer with the descriptor in force.
#include <cstdint>

#include "executor.h"
#include "protocol/commands.h"
#include "protocol/descriptors.h"
#include "fault.h"
#include "library.h"

namespace {

// The clock in force per the board's answer to a clock command; the fault.
int clock_exchange(uint8_t code, uint8_t operand, uint32_t& hz) {
    uint8_t descriptor = 0;
    // The plan stores the board's answer through this pointer, so it is executed here, while the
    // local is alive.
    protocol::Plan plan = protocol::clock(code, operand, &descriptor);
    if (const int f = executor::execute_one(current_board(), plan, executor::plain_call()); f != KESP_FAULT_NONE)
        return f;
    hz = KespDescriptorToHz(descriptor);
    // A descriptor that converts to 0 Hz names no usable clock, so the answer counts as a bad
    // reply even though the exchange itself succeeded.
    return hz != 0 ? KESP_FAULT_NONE : KESP_FAULT_BAD_REPLY;
}

bool finish(const char* name, int f, uint32_t hz) {
    // Both clock calls end here, so the fault is recorded for refused arguments as well as for
    // failed exchanges, and a success clears an older one.
    fault::set(f);
    if (f != KESP_FAULT_NONE) {
        listing_comment(false, "FAILED (%s)", KespFaultText(f));
        return false;
    }
    listing_comment(false, "%s clock in force: %u Hz", name, static_cast<unsigned>(hz));
    return true;
}

bool set_clock(const char* name, uint8_t code, uint32_t hz, uint32_t* actual_hz) {
    const BoardCall call;
    listing_comment(true, "Kesp%sSetClockHz(%u)", name, static_cast<unsigned>(hz));
    const int descriptor = KespDescriptorForHz(hz);
    uint32_t in_force = 0;
    // A frequency with no descriptor is refused without sending anything. Otherwise in_force is
    // what the board answered, which may differ from hz.
    const int f =
        descriptor < 0 ? KESP_FAULT_INVALID : clock_exchange(code, static_cast<uint8_t>(descriptor), in_force);
    // The caller's variable is written only on success and keeps its old content after a failure.
    if (f == KESP_FAULT_NONE && actual_hz) *actual_hz = in_force;
    return finish(name, f, in_force);
}

bool get_clock(const char* name, uint8_t code, uint32_t* hz) {
    const BoardCall call;
    listing_comment(true, "Kesp%sGetClockHz()", name);
    uint32_t in_force = 0;
    // kQueryOnly takes the place of a descriptor. A null hz becomes KESP_FAULT_INVALID with no
    // exchange, which also keeps the next line from writing through it.
    const int f = hz ? clock_exchange(code, kQueryOnly, in_force) : KESP_FAULT_INVALID;
    if (f == KESP_FAULT_NONE) *hz = in_force;
    return finish(name, f, in_force);
}

}  // namespace

extern "C" uint32_t KespDescriptorToHz(int descriptor) { return protocol::descriptor_to_hz(descriptor); }

extern "C" int KespDescriptorForHz(uint32_t hz) { return protocol::descriptor_for_hz(hz); }

extern "C" bool KespI2CSetClockHz(uint32_t hz, uint32_t* actual_hz) {
    return set_clock("I2C", kI2CSclClockCode, hz, actual_hz);
}
extern "C" bool KespI2CGetClockHz(uint32_t* hz) { return get_clock("I2C", kI2CSclClockCode, hz); }
extern "C" bool KespSpiSetClockHz(uint32_t hz, uint32_t* actual_hz) {
    return set_clock("Spi", kSpiClockCode, hz, actual_hz);
}
extern "C" bool KespSpiGetClockHz(uint32_t* hz) { return get_clock("Spi", kSpiClockCode, hz); }
