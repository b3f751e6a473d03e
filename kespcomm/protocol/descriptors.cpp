#include "protocol/descriptors.h"

namespace protocol {

namespace {

const double KESP_Perusec_list[8] = {0.01, 0.1, 1.0, 10.0, 100.0, 1000.0, 10000.0, 100000.0};
// The eleventh value only closes the last rounding interval.
const double KESP_PerMul_extended_list[11] = {1.0, 1.25, 1.6, 2.0, 2.5, 3.2, 4.0, 5.0, 6.25, 8.0, 10.0};

const char* const strPeriodExponent[8] = {"0.01us", "0.1us", "1us", "0.01ms", "0.1ms", "1ms", "0.01s", "0.1s"};
const char* const strPeriodMultiplier[10] = {"1.00", "1.25", "1.6", "2.0", "2.5", "3.2", "4.0", "5.0", "6.25", "8.0"};
const char* const strFrequencyExponent[8] = {"10MHz", "1MHz", "100KHz", "10KHz", "1KHz", "100Hz", "10Hz", "1Hz"};
const char* const strFrequencyMultiplier[10] = {"10.0", "8.0", "6.25", "5.0", "4.0",
                                                "3.2",  "2.5", "2.0",  "1.6", "1.25"};

int exponent_of(int descriptor) { return (descriptor >> 4) & 0x07; }
int multiplier_of(int descriptor) { return descriptor & 0x0F; }

// A descriptor's period is its multiplier times its unit: in units of
// 10^-10 s, (multiplier x 100) x 10^exponent; its frequency 10^10 / that.
const unsigned kMultiplierHundredths[10] = {100, 125, 160, 200, 250, 320, 400, 500, 625, 800};
constexpr uint64_t kPeriodUnitsPerSecond = 10000000000ull;
constexpr int kDescriptorCount = 0x80;

// The period of a defined descriptor in units of 10^-10 s; 0 when undefined.
uint64_t period_units(int descriptor) {
    if (descriptor < 0 || descriptor >= kDescriptorCount || (descriptor & 0x0F) >= 10) return 0;
    uint64_t period = kMultiplierHundredths[descriptor & 0x0F];
    for (int e = (descriptor >> 4) & 0x07; e > 0; --e) period *= 10;
    return period;
}

}  // namespace

uint8_t descriptor_of_usec(double cycle_time_usec) {
    // Periods beyond the grid (9 x the largest unit or more) take the largest unit.
    int exponent_code = 7;
    for (int e = 0; e < 8; ++e) {
        if (KESP_Perusec_list[e] * 9.0 > cycle_time_usec) {
            exponent_code = e;
            break;
        }
    }
    double multiplier = cycle_time_usec / KESP_Perusec_list[exponent_code];
    int multiplier_code = 9;
    for (int m = 0; m < 10; ++m) {
        double midpoint = (KESP_PerMul_extended_list[m] + KESP_PerMul_extended_list[m + 1]) / 2.0;
        if (midpoint > multiplier) {
            multiplier_code = m;
            break;
        }
    }
    return static_cast<uint8_t>(exponent_code * 16 + multiplier_code);
}

std::string period_text(int kespFreq_descriptor) {
    const int multiplier = multiplier_of(kespFreq_descriptor);
    if (multiplier >= 10) return "(undefined)";
    return std::string("(") + strPeriodMultiplier[multiplier] + " x " +
           strPeriodExponent[exponent_of(kespFreq_descriptor)] + ")";
}

std::string frequency_text(int kespFreq_descriptor) {
    std::string str;
    int multiplier = multiplier_of(kespFreq_descriptor);
    int exponent = exponent_of(kespFreq_descriptor);
    if (multiplier >= 10)
        str = "(undefined)";
    else if (multiplier == 0 && exponent == 0)
        str = "(100MHz)";
    else if (multiplier == 0)
        str = std::string("(") + strFrequencyExponent[exponent - 1] + ")";
    else
        str = std::string("(") + strFrequencyMultiplier[multiplier] + " x " + strFrequencyExponent[exponent] + ")";
    return str;
}

uint32_t descriptor_to_hz(int descriptor) {
    const uint64_t period = period_units(descriptor);
    return period == 0 ? 0 : static_cast<uint32_t>((kPeriodUnitsPerSecond + period / 2) / period);
}

int descriptor_for_hz(uint32_t hz) {
    // Periods do not repeat, so the fastest clock is the shortest period
    // whose frequency (quotient q, remainder r) is not above hz.
    int best = -1;
    uint64_t best_period = 0;
    for (int d = 0; d < kDescriptorCount; ++d) {
        const uint64_t period = period_units(d);
        if (period == 0) continue;
        const uint64_t q = kPeriodUnitsPerSecond / period, r = kPeriodUnitsPerSecond % period;
        const bool not_above = q < hz || (q == hz && r == 0);
        if (not_above && (best < 0 || period < best_period)) {
            best = d;
            best_period = period;
        }
    }
    return best;
}

}  // namespace protocol
