// The simulated QV6204's bench inputs, at time points the test chooses: the
// lag of a first-order system, noise of at most one count that a seed
// repeats, and a slow warming of the internal temperature.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sim/bench_inputs.h"

using kespsim::BenchInputs;
using kespsim::BenchSettings;
using namespace std::chrono_literals;

namespace {

const BenchSettings kBench{true, 1000, 7};

TEST(BenchInputs, CurrentFollowsEachStretchOfItsOutputWithTheTimeConstant) {
    const auto t0 = BenchInputs::Clock::time_point{} + 1h;
    BenchInputs inputs;
    const uint16_t start[2] = {0, 0};
    inputs.reset(start, t0);
    inputs.follow(0, 0, kBench, t0 + 5s);  // five seconds at 0, then the output steps to 1000
    EXPECT_NEAR(inputs.current(0, 1000, kBench, t0 + 5s), 0, 1);
    EXPECT_NEAR(inputs.current(0, 1000, kBench, t0 + 6s), 1000 * (1 - std::exp(-1.0)), 1);
    EXPECT_NEAR(inputs.current(0, 1000, kBench, t0 + 15s), 1000, 1);
    EXPECT_NEAR(inputs.current(1, 0, kBench, t0 + 15s), 0, 1);  // the other DAC's input stayed
    EXPECT_NEAR(inputs.current(0, 0, kBench, t0 + 15s + 500ms), 1000 * std::exp(-0.5), 1);
}

TEST(BenchInputs, NoiseIsAtMostOneCountAndTheSeedRepeatsIt) {
    const auto t0 = BenchInputs::Clock::time_point{} + 1h;
    auto series = [&](uint32_t seed) {
        BenchInputs inputs;
        const uint16_t start[2] = {500, 500};
        inputs.reset(start, t0);
        std::vector<int> values;
        for (int i = 0; i < 200; ++i) values.push_back(inputs.current(0, 500, {true, 1000, seed}, t0));
        return values;
    };
    const std::vector<int> first = series(7);
    EXPECT_EQ(first, series(7));
    EXPECT_NE(first, series(8));
    int off = 0;
    for (int v : first) {
        EXPECT_LE(std::abs(v - 500), 1);
        off += v != 500;
    }
    EXPECT_GT(off, 20);  // noise, though mostly none
    EXPECT_LT(off, 100);
}

TEST(BenchInputs, InternalTemperatureWarmsSlowly) {
    const auto t0 = BenchInputs::Clock::time_point{} + 1h;
    BenchInputs inputs;
    const uint16_t start[2] = {0, 0};
    inputs.reset(start, t0);
    const int base = 25 * 8;
    EXPECT_NEAR(inputs.temperature(base, kBench, t0), base, 1);
    EXPECT_NEAR(inputs.temperature(base, kBench, t0 + 10s), base, 1);  // a few hundredths of a degree
    const int after_ten_minutes = inputs.temperature(base, kBench, t0 + 10min);
    EXPECT_GT(after_ten_minutes, base + 8);  // more than a degree
    EXPECT_LT(after_ten_minutes, base + 4 * 8);
}

}  // namespace
