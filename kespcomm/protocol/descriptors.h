// Clock-rate descriptors, as the board's clock commands take and answer
// them: a decade exponent (bits 6-4) and a multiplier code (bits 3-0) that
// together give a clock period; their conversions and texts. No I/O.
#ifndef KESPCOMM_PROTOCOL_DESCRIPTORS_H
#define KESPCOMM_PROTOCOL_DESCRIPTORS_H

#include <cstdint>
#include <string>

namespace protocol {

// The descriptor whose period is nearest cycle_time_usec microseconds
// (periods beyond the grid take the largest unit).
uint8_t descriptor_of_usec(double cycle_time_usec);
// The slowest clock, for a frequency of 0.
constexpr uint8_t kSlowestDescriptor = 0x7F;
// The frequency of a defined descriptor in hertz, rounded; 0 when undefined.
uint32_t descriptor_to_hz(int descriptor);
// The fastest descriptor whose clock is not above hz; -1 when none is.
int descriptor_for_hz(uint32_t hz);
// "(1.25 x 1us)"-style texts of a descriptor's period and frequency.
std::string period_text(int descriptor);
std::string frequency_text(int descriptor);

}  // namespace protocol

#endif
