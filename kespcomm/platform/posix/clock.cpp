#include "platform/clock.h"

#include <time.h>

namespace {
uint64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}
}  // namespace

uint32_t tick_count_ms() { return static_cast<uint32_t>(monotonic_ns() / 1000000u); }

uint32_t tick_count_us() { return static_cast<uint32_t>(monotonic_ns() / 1000u); }

void sleep_us(unsigned us) {
    timespec ts{static_cast<time_t>(us / 1000000u), static_cast<long>(us % 1000000u) * 1000};
    while (nanosleep(&ts, &ts) != 0) {
    }
}
