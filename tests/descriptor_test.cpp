// Clock-rate descriptors and their texts.
#include <gtest/gtest.h>

#include "kespcomm/kespcomm.h"
#include "support/capture.h"

namespace {
TEST(Descriptor, OfPeriod) {
    struct Case {
        double usec;
        int descriptor;
    } cases[] = {
        {10.0, 0x30},  {2.5, 0x24},  {0.0, 0x00},      {-3.0, 0x00},
        {0.01, 0x00},  {0.95, 0x20},  // between 0.9 and 1.0 of a unit rounds up to 1.00 of that unit
        {1.125, 0x21},                // exactly on a midpoint goes to the larger multiplier
        {8.9, 0x29},   {9.0, 0x30},  {100000.0, 0x70}, {1e7, 0x79},
    };
    for (const Case& c : cases) EXPECT_EQ(KESP_Frequency_Descriptor_of_usec(c.usec), c.descriptor) << c.usec;
}

TEST(Descriptor, OfFrequency) {
    EXPECT_EQ(KESP_Frequency_Descriptor_of_MHz(0.1), 0x30);
    EXPECT_EQ(KESP_Frequency_Descriptor_of_MHz(0.4), 0x24);
    EXPECT_EQ(KESP_Frequency_Descriptor_of_MHz(100.0), 0x00);
    EXPECT_EQ(KESP_Frequency_Descriptor_of_MHz(0.0), 0x7F);
}

TEST(Descriptor, ListingComments) {
    ListingCapture listing;
    KESP_Frequency_Descriptor_of_MHz(0.4);
    KESP_Frequency_Descriptor_of_MHz(0.0);
    const std::vector<std::string> expected = {
        "KESP_Frequency_Descriptor_of_MHz(0.400000)", "KESP_Frequency_Descriptor_of_usec(2.500000) = 0x24",
        "KESP_Frequency_Descriptor_of_MHz(0.000000)", "KESP_Frequency_Descriptor_of_MHz(0) = 0x7F: slowest"};
    std::vector<std::string> comments;
    for (const std::string& line : listing.lines)
        if (line != "\r\n") comments.push_back(line.substr(24 + 1 + 14, line.size() - 24 - 1 - 14 - 2));
    EXPECT_EQ(comments, expected);
    // Each call's first line comes after an empty line; the 0 MHz answer does not.
    EXPECT_EQ(listing.lines.size(), 7u);
}

TEST(Descriptor, Texts) {
    struct Case {
        int descriptor;
        const char* period;
        const char* frequency;
    } cases[] = {
        {0x30, "(1.00 x 0.01ms)", "(100KHz)"},  {0x24, "(2.5 x 1us)", "(4.0 x 100KHz)"},
        {0x7F, "(undefined)", "(undefined)"},   {0x00, "(1.00 x 0.01us)", "(100MHz)"},
        {0x79, "(8.0 x 0.1s)", "(1.25 x 1Hz)"}, {0x1A, "(undefined)", "(undefined)"},
        {0x130, "(1.00 x 0.01ms)", "(100KHz)"},  // only the low 8 bits count
    };
    for (const Case& c : cases) {
        std::string period, frequency;
        KespPeriodToString(c.descriptor, period);
        KespFrequencyToString(c.descriptor, frequency);
        EXPECT_EQ(period, c.period) << c.descriptor;
        EXPECT_EQ(frequency, c.frequency) << c.descriptor;
    }
}

// The C forms give the C++ forms' texts for every descriptor.
TEST(Descriptor, TextsInCallerBuffers) {
    for (int d = 0; d < 256; ++d) {
        std::string period, frequency;
        KespPeriodToString(d, period);
        KespFrequencyToString(d, frequency);
        char buffer[KESP_DESCRIPTOR_TEXT_SIZE];
        ASSERT_TRUE(KespPeriodToText(d, buffer, sizeof buffer)) << d;
        EXPECT_EQ(buffer, period) << d;
        ASSERT_TRUE(KespFrequencyToText(d, buffer, sizeof buffer)) << d;
        EXPECT_EQ(buffer, frequency) << d;
    }
}
}  // namespace
