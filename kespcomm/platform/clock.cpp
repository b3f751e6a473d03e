// The waits built from each system's clock and sleep.
#include "platform/clock.h"

void sleep_ms(unsigned ms) { sleep_us(ms * 1000u); }

void wait_until_elapsed_ms(uint32_t start, unsigned ms) {
    for (;;) {
        uint32_t elapsed = tick_count_ms() - start;
        if (elapsed >= ms) return;
        sleep_ms(ms - elapsed);
    }
}
