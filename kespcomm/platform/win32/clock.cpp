#include "platform/clock.h"

#include <windows.h>

namespace {
uint64_t counter_frequency() {
    static const uint64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<uint64_t>(f.QuadPart);
    }();
    return frequency;
}

uint64_t monotonic_us() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const uint64_t ticks = static_cast<uint64_t>(now.QuadPart), f = counter_frequency();
    return ticks / f * 1000000u + ticks % f * 1000000u / f;
}

// Sleep() counts in scheduler ticks (15.6 ms by default); a high-resolution
// waitable timer, where the system has one, keeps short waits short.
HANDLE precise_timer() {
    static const HANDLE timer = [] {
        constexpr DWORD kHighResolution = 0x00000002;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
        HANDLE t = CreateWaitableTimerExW(nullptr, nullptr, kHighResolution, TIMER_ALL_ACCESS);
        return t;
    }();
    return timer;
}
}  // namespace

uint32_t tick_count_ms() { return static_cast<uint32_t>(monotonic_us() / 1000u); }

uint32_t tick_count_us() { return static_cast<uint32_t>(monotonic_us()); }

void sleep_us(unsigned us) {
    if (us == 0) return;
    if (HANDLE timer = precise_timer()) {
        LARGE_INTEGER due;
        due.QuadPart = -static_cast<LONGLONG>(us) * 10;  // relative, in 100 ns units
        if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) &&
            WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0)
            return;
    }
    Sleep((us + 999u) / 1000u);
}
