// The QV6204's analogue inputs as a bench shows them: the current-sense
// inputs follow their fine DAC outputs with a first-order lag, every
// conversion carries a little noise from a seeded generator, and the internal
// temperature drifts slowly. Off by default: then the inputs are exact and
// instant, the values the register tests and the servo tests expect.
#ifndef SIM_BENCH_INPUTS_H
#define SIM_BENCH_INPUTS_H

#include <chrono>
#include <cstdint>

namespace kespsim {

struct BenchSettings {
    bool on = false;
    uint32_t tau_ms = 1000;  // time constant of the lag
    uint32_t seed = 1;       // of the noise: the same seed, the same noise
};

class BenchInputs {
public:
    using Clock = std::chrono::steady_clock;

    // Starts afresh: the lagged inputs at `outputs` (12-bit), the drift at its start.
    void reset(const uint16_t outputs[2], Clock::time_point now);
    // Advances the lag of DAC `dac` (0 or 1) to `now`, its input having
    // followed `target` (12-bit) since the last call: called before the DAC's
    // output changes, so that each stretch follows the output it had.
    void follow(unsigned dac, uint16_t target, const BenchSettings& settings, Clock::time_point now);
    // The lagged current-sense input of DAC `dac` at `now`, following `target`, with noise.
    uint16_t current(unsigned dac, uint16_t target, const BenchSettings& settings, Clock::time_point now);
    // The internal temperature (12-bit, 1/8 degC) at `now`: `base` with a slow
    // drift (a few tenths of a degree a minute) and noise.
    uint16_t temperature(uint16_t base, const BenchSettings& settings, Clock::time_point now);

private:
    int noise(const BenchSettings& settings);  // -1, 0 or +1, mostly 0

    double lagged_[2] = {0, 0};
    Clock::time_point seen_[2]{};
    Clock::time_point start_{};
    uint32_t seeded_with_ = 0;
    uint64_t state_ = 0;
};

}  // namespace kespsim

#endif
