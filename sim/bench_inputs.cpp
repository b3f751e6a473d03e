/*
 * Turns exact DAC codes and a base temperature into readings that lag, drift and jitter. current()
 * first lets follow() move the lagged value up to `now`, then adds noise, while temperature()
 * works from the time since reset(). Both draw on one generator, so the order of calls decides
 * which noise value a reading gets.
 */
#include "sim/bench_inputs.h"

#include <algorithm>
#include <cmath>

namespace kespsim {

void BenchInputs::reset(const uint16_t outputs[2], Clock::time_point now) {
    for (unsigned dac = 0; dac < 2; ++dac) {
        lagged_[dac] = outputs[dac];
        seen_[dac] = now;
    }
    start_ = now;
    state_ = 0;
}

int BenchInputs::noise(const BenchSettings& settings) {
    // Xorshift never leaves zero, so zero can stand for not yet seeded; the constant's upper half
    // keeps every 32-bit seed from giving it.
    if (state_ == 0 || seeded_with_ != settings.seed) {
        seeded_with_ = settings.seed;
        state_ = 0x9E3779B97F4A7C15ull ^ settings.seed;
    }
    // xorshift64: small, and the same sequence on every platform.
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    const unsigned draw = static_cast<unsigned>(state_ % 8);
    return draw == 0 ? -1 : draw == 7 ? 1 : 0;
}

static uint16_t clamp12(double value) { return static_cast<uint16_t>(std::clamp(std::lround(value), 0l, 0xFFFl)); }

void BenchInputs::follow(unsigned dac, uint16_t target, const BenchSettings& settings, Clock::time_point now) {
    const double dt = std::chrono::duration<double>(now - seen_[dac]).count();
    const double tau = std::max(settings.tau_ms, 1u) / 1000.0;
    // Closes a share of the gap: with tau 1000 ms, a step from 0 to 1000 stands near 632 after one
    // second.
    lagged_[dac] += (target - lagged_[dac]) * (1.0 - std::exp(-std::max(dt, 0.0) / tau));
    seen_[dac] = now;
}

uint16_t BenchInputs::current(unsigned dac, uint16_t target, const BenchSettings& settings, Clock::time_point now) {
    follow(dac, target, settings, now);
    return clamp12(lagged_[dac] + noise(settings));
}

uint16_t BenchInputs::temperature(uint16_t base, const BenchSettings& settings, Clock::time_point now) {
    const double minutes = std::chrono::duration<double>(now - start_).count() / 60.0;
    // Warming up by about 3 degC over ten minutes, with a slow wander on top.
    const double drift_eighths = 8.0 * (3.0 * (1.0 - std::exp(-minutes / 10.0)) + 0.3 * std::sin(minutes * 2.0));
    return clamp12(base + drift_eighths + noise(settings));
}

}  // namespace kespsim
