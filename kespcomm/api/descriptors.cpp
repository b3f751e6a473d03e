// Clock-rate descriptors (protocol/descriptors.h) in the API: the
// conversions, with their listing comments, and the texts.
#include <string>

#include "fault.h"
#include "library.h"
#include "protocol/descriptors.h"

// Turns a clock period or frequency into the one-byte descriptor, and a descriptor into text. The
// frequency conversion goes through the period conversion, so rounding and range are decided in
// one place, protocol::descriptor_of_usec, and the listing shows both calls. The texts are built
// as std::string first and then copied into the caller's buffer by one shared helper.
extern "C" uint8_t KESP_Frequency_Descriptor_of_usec(double cycle_time_usec) {
    const uint8_t descriptor = protocol::descriptor_of_usec(cycle_time_usec);
    listing_comment(true, "KESP_Frequency_Descriptor_of_usec(%f) = 0x%2.2x", cycle_time_usec, descriptor);
    return descriptor;
}

extern "C" uint8_t KESP_Frequency_Descriptor_of_MHz(double freq_MHz) {
    listing_comment(true, "KESP_Frequency_Descriptor_of_MHz(%f)", freq_MHz);
    // Zero has no period to convert, so it is answered before the division. Other values are
    // inverted: 0.4 MHz becomes 2.5 usec.
    if (freq_MHz == 0) {
        KespLogListing(CurrentTimeStampString(), "", 0, nullptr, "KESP_Frequency_Descriptor_of_MHz(0) = 0x7F: slowest");
        return protocol::kSlowestDescriptor;
    }
    double period_usec = 1 / freq_MHz;
    return KESP_Frequency_Descriptor_of_usec(period_usec);
}

void KespPeriodToString(int kespFreq_descriptor, std::string& str) { str = protocol::period_text(kespFreq_descriptor); }

void KespFrequencyToString(int kespFreq_descriptor, std::string& str) {
    str = protocol::frequency_text(kespFreq_descriptor);
}

namespace {
// All or nothing: a text of 7 characters needs a buffer of 8 for the terminator, and a smaller one
// is left untouched, not given a cut text.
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
