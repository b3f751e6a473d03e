// Monotonic time for time-outs and delays.
#ifndef KESPCOMM_PLATFORM_CLOCK_H
#define KESPCOMM_PLATFORM_CLOCK_H

#include <cstdint>

// Milliseconds of a monotonic clock as a 32-bit count that wraps; take
// differences unsigned (now - then).
uint32_t tick_count_ms();
// Microseconds of the same clock, wrapping likewise.
uint32_t tick_count_us();
// Sleeps for at least this long.
void sleep_ms(unsigned ms);
void sleep_us(unsigned us);
// Waits until at least `ms` milliseconds of the tick count have passed since `start`.
void wait_until_elapsed_ms(uint32_t start, unsigned ms);

#endif
