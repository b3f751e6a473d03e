// Clock-rate descriptors: a decade exponent (bits 6-4) and a multiplier code
// (bits 3-0) that together give a clock period.
#include <cstdio>
#include <string>

#include "fault.h"
#include "library.h"

namespace {
// Units in microseconds, indexed by exponent code. They must stay ascending, since the search
// stops at the first one large enough.
const double KESP_Perusec_list[8] = {0.01, 0.1, 1.0, 10.0, 100.0, 1000.0, 10000.0, 100000.0};
// The eleventh value only closes the last rounding interval.
const double KESP_PerMul_extended_list[11] = {1.0, 1.25, 1.6, 2.0, 2.5, 3.2, 4.0, 5.0, 6.25, 8.0, 10.0};

const char* const strPeriodExponent[8] = {"0.01us", "0.1us", "1us", "0.01ms", "0.1ms", "1ms", "0.01s", "0.1s"};
const char* const strPeriodMultiplier[10] = {"1.00", "1.25", "1.6", "2.0", "2.5", "3.2", "4.0", "5.0", "6.25", "8.0"};
// Each entry is a tenth of its period unit's reciprocal, because the multipliers below run down
// from 10.0: code 0 is 10.0 x 10MHz, the 100 MHz of a 0.01 us period.
const char* const strFrequencyExponent[8] = {"10MHz", "1MHz", "100KHz", "10KHz", "1KHz", "100Hz", "10Hz", "1Hz"};
const char* const strFrequencyMultiplier[10] = {"10.0", "8.0", "6.25", "5.0", "4.0",
                                                "3.2",  "2.5", "2.0",  "1.6", "1.25"};

int exponent_of(int descriptor) { return (descriptor >> 4) & 0x07; }
// Can be 10 to 15, which have no table entry, so callers test it before indexing.
int multiplier_of(int descriptor) { return descriptor & 0x0F; }
}  // namespace

// Picks the decade first, then the nearest multiplier. For 2.5 us, 9 x 1 us is the first limit
// above it (exponent 2), and 2.85 is the first midpoint above the ratio 2.5 (code 4), giving 0x24.
// Zero or a negative period gives 0x00.
extern "C" uint8_t KESP_Frequency_Descriptor_of_usec(double cycle_time_usec) {
    // Periods beyond the grid (9 x the largest unit or more) take the largest unit.
    int exponent_code = 7;
    for (int e = 0; e < 8; ++e) {
        // Nine is midway between 8.0 and the next decade's 10.0, so 9.5 us becomes 1.0 x 10 us
        // (0x30), not 8.0 x 1 us.
        if (KESP_Perusec_list[e] * 9.0 > cycle_time_usec) {
            exponent_code = e;
            break;
        }
    }
    double multiplier = cycle_time_usec / KESP_Perusec_list[exponent_code];
    int multiplier_code = 9;
    for (int m = 0; m < 10; ++m) {
        double midpoint = (KESP_PerMul_extended_list[m] + KESP_PerMul_extended_list[m + 1]) / 2.0;
        // Strict, so a ratio exactly on a midpoint takes the longer period: 1.125 gives 1.25.
        if (midpoint > multiplier) {
            multiplier_code = m;
            break;
        }
    }
    uint8_t descriptor = static_cast<uint8_t>(exponent_code * 16 + multiplier_code);
    listing_comment(true, "KESP_Frequency_Descriptor_of_usec(%f) = 0x%2.2x", cycle_time_usec, descriptor);
    return descriptor;
}

extern "C" uint8_t KESP_Frequency_Descriptor_of_MHz(double freq_MHz) {
    listing_comment(true, "KESP_Frequency_Descriptor_of_MHz(%f)", freq_MHz);
    // Keeps zero out of the division below. The multiplier code of 0x7F is 15, so the text
    // functions show it as (undefined).
    if (freq_MHz == 0) {
        KespLogListing(CurrentTimeStampString(), "", 0, nullptr, "KESP_Frequency_Descriptor_of_MHz(0) = 0x7F: slowest");
        return 0x7F;
    }
    double period_usec = 1 / freq_MHz;
    return KESP_Frequency_Descriptor_of_usec(period_usec);
}

void KespPeriodToString(int kespFreq_descriptor, std::string& str) {
    int multiplier = multiplier_of(kespFreq_descriptor);
    if (multiplier >= 10) {
        str = "(undefined)";
        return;
    }
    str = std::string("(") + strPeriodMultiplier[multiplier] + " x " +
          strPeriodExponent[exponent_of(kespFreq_descriptor)] + ")";
}

// Multiplier code 0 would read "10.0 x", so the next faster decade is named alone: 0x30 gives
// (100KHz). Exponent 0 has no entry before it and needs its own text.
void KespFrequencyToString(int kespFreq_descriptor, std::string& str) {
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
}

namespace {
// Copies all or nothing: "(2.5 x 1us)" has 11 characters and needs a buffer of 12. A buffer too
// small returns false without recording a fault. The second null test is needed because
// fault::buffer accepts null when the size is 0.
bool copy_whole_text(const std::string& text, char* buffer, unsigned buffer_size) {
    if (!fault::buffer(buffer, buffer_size, "KespPeriodToText") || !buffer || text.size() >= buffer_size) return false;
    text.copy(buffer, text.size());
    buffer[text.size()] = '\0';
    return true;
}
}  // namespace

extern "C" bool KespPeriodToText(int kespFreq_descriptor, char* buffer, unsigned buffer_size) {
    std::string text;
    KespPeriodToString(kespFreq_descriptor, text);
    return copy_whole_text(text, buffer, buffer_size);
}

extern "C" bool KespFrequencyToText(int kespFreq_descriptor, char* buffer, unsigned buffer_size) {
    std::string text;
    KespFrequencyToString(kespFreq_descriptor, text);
    return copy_whole_text(text, buffer, buffer_size);
}
