// The register pickers and the PASS/FAIL lines of the register tests, driven
// in-process with the console streams replaced.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include "console/input.h"
#include "console/menu_qv6204.h"
#include "device/qv6204_tests.h"

namespace {

// Feeds std::cin from a text and collects std::cout for one test.
class ConsoleStreams : public ::testing::Test {
protected:
    // Replacing a stream's buffer returns the old one, which is kept so that TearDown can put it
    // back. std::cin and std::cout are process-wide, so from here on the code under test reads
    // input_ and writes output_.
    void SetUp() override {
        old_in_ = std::cin.rdbuf(input_.rdbuf());
        old_out_ = std::cout.rdbuf(output_.rdbuf());
    }
    // Both streams must get their own buffers back before the fixture is destroyed; otherwise they
    // would keep pointing into input_ and output_ after those are gone.
    void TearDown() override {
        std::cin.rdbuf(old_in_);
        std::cout.rdbuf(old_out_);
        std::cin.clear();
    }
    // Starts a fresh input: str() replaces the whole text, so keys left unread by an earlier case
    // don't leak into the next one. std::cin shares only the buffer of input_ and keeps its own
    // state flags, so both streams are cleared; an end-of-file flag left on std::cin would make
    // the next read fail at once.
    void type(const std::string& keys) {
        input_.str(keys);
        input_.clear();
        std::cin.clear();
    }
    // Drains what the code under test left unread. The '\0' delimiter occurs in none of the typed
    // texts, so the read runs across newlines to the end. If the input was already used up the
    // read fails and the string stays empty. Either way std::cin is left at end of file until
    // type() clears it.
    std::string rest_of_input() {
        std::string rest;
        std::getline(std::cin, rest, '\0');
        return rest;
    }
    std::string output() const { return output_.str(); }

    std::istringstream input_;
    std::ostringstream output_;
    std::streambuf* old_in_ = nullptr;
    std::streambuf* old_out_ = nullptr;
};

struct PickCase {
    bool write;
    const char* keys;
    bool chosen;
    uint8_t code;          // when chosen
    // Four keys and the terminator. A shorter text is padded with zeros, so "FC" also requires the
    // picker to set the last two keys to '\0'.
    const char picked[5];  // cmd2..cmd5
    const char* left;      // input not read by the picker
};

// Keys match in either case and are handed back as typed, and blanks between keys are skipped.
// Reading stops as soon as the outcome is known, so "FC1 z" leaves " z". In the read menu nothing
// begins with FC, so "FC1" already ends at the C and leaves "1".
const PickCase kPickCases[] = {
    {true, "FCT1 z", true, 0x78, "FCT1", " z"},
    {true, "fct2", true, 0x7E, "fct2", ""},
    {true, "FC1 z", true, 0x38, "FC1", " z"},
    {true, "FCQ1", false, 0, "FCQ", "1"},  // ends at the key that does not fit
    {true, "F C 3", false, 0, "FC3", ""},
    {true, "P1", true, 0x4E, "P", "1"},  // one key
    {true, "ss8", true, 0x64, "ss", "8"},
    {true, "AD", true, 0x62, "AD", ""},
    {true, "LT2", true, 0x7C, "LT2", ""},
    {true, "HT1", true, 0x74, "HT1", ""},
    {true, "X 1ff\n", true, 0xFF, "X", "\n"},  // low 8 bits of the number
    {true, "x 6", true, 0x06, "x", ""},
    {true, "Q", false, 0, "Q", ""},
    {false, "TH1", true, 0xA0, "TH1", ""},
    {false, "th2", true, 0xA8, "th2", ""},
    {false, "FF", true, 0x80, "FF", ""},
    {false, "FL", true, 0xEA, "FL", ""},
    {false, "FI1", true, 0xB8, "FI1", ""},
    {false, "FI2", true, 0xBE, "FI2", ""},
    {false, "LW2", true, 0xBC, "LW2", ""},
    {false, "AH", true, 0xE0, "AH", ""},
    {false, "HW1", true, 0xB4, "HW1", ""},
    {false, "TH3 x", false, 0, "TH3", " x"},
    {false, "P", false, 0, "P", ""},  // a write-only key
    {false, "FC1", false, 0, "FC", "1"},
    {false, "X 1ff", true, 0xFF, "X", ""},
};

using RegisterPicker = ConsoleStreams;

TEST_F(RegisterPicker, KeySequencesGiveCodesAndStopAtTheFirstKeyThatDoesNotFit) {
    for (const PickCase& c : kPickCases) {
        type(c.keys);
        // No row expects 0x11, so finding it afterwards shows that a failed pick left the code
        // alone.
        uint8_t code = 0x11;
        // The '?' marks would show up in the comparison if the picker left a key position unset.
        char cmd[4] = {'?', '?', '?', '?'};
        bool chosen = c.write ? get_QV6204_regAddr_wr(code, cmd[0], cmd[1], cmd[2], cmd[3])
                              : get_QV6204_regAddr_rd(code, cmd[0], cmd[1], cmd[2], cmd[3]);
        EXPECT_EQ(chosen, c.chosen) << c.keys;
        EXPECT_EQ(code, c.chosen ? c.code : 0x11) << c.keys;
        EXPECT_EQ(std::string(cmd, 4), std::string(c.picked, 4)) << c.keys;
        // This check comes last in the loop because it consumes the remaining input.
        EXPECT_EQ(rest_of_input(), c.left) << c.keys;
    }
}

TEST_F(RegisterPicker, AnyRegisterWithABadNumberChoosesNothing) {
    // "zz" is not a hex number, so the pick fails after X was accepted. TH1 stands on the next
    // line to show that only the rest of the bad line is dropped.
    type("X zz\nTH1");
    uint8_t code = 0x11;
    char c2, c3, c4, c5;
    EXPECT_FALSE(get_QV6204_regAddr_rd(code, c2, c3, c4, c5));
    EXPECT_EQ(code, 0x11);
    EXPECT_EQ(rest_of_input(), "TH1");  // the bad line is discarded
}

TEST_F(RegisterPicker, MenusArePrintedBeforeTheKeys) {
    // X is picked so that the expected text also covers the number prompt after the menu.
    type("X 1ff");
    uint8_t code;
    char c2, c3, c4, c5;
    get_QV6204_regAddr_rd(code, c2, c3, c4, c5);
    EXPECT_EQ(output(),
              " AH) ALMHCFG  AS) ALMSCFG \n"
              " FF) FIFO     FI1)FINE1    FI2)FINE2    FL) FLAG    \n"
              " HC) HCFG     HW1)HIWIPE1  HW2)HIWIPE2 \n"
              " IH1)IH1      IH2)IH2      IL1)IL1      IL2)IL2     \n"
              " LW1)LOWIPE1  LW2)LOWIPE2 \n"
              " TH1)TH1      TH2)TH2      TL1)TL1      TL2)TL2     \n"
              " X)any register\n"
              " regAddr(hex,8-bit):");
    // Empties the collected text so that the next comparison sees the write menu alone.
    output_.str("");
    type("P");
    get_QV6204_regAddr_wr(code, c2, c3, c4, c5);
    EXPECT_EQ(output(),
              " AD)  ADCCON        AH)  ALMHCFG       AS)  ALMSCFG      \n"
              " FI1) FINE1         FI2) FINE2         FC1) FINECAL1      FC2) FINECAL2     \n"
              " FCT1)FINECALTHRU1  FCT2)FINECALTHRU2  FT1) FINETHRU1     FT2) FINETHRU2    \n"
              " HC)  HCFG         \n"
              " HT1) THRUHI1       HT2) THRUHI2       HW1) HIWIPE1       HW2) HIWIPE2      \n"
              " IH1) IH1           IH2) IH2           IL1) IL1           IL2) IL2          \n"
              " LD)  LDAC         \n"
              " LT1) THRULO1       LT2) THRULO2       LW1) LOWIPE1       LW2) LOWIPE2      \n"
              " P)   PGACAL       \n"
              " SC)  SCLR          SS)  SSHUT        \n"
              " TH1) TH1           TH2) TH2           TL1) TL1           TL2) TL2          \n"
              " X)any register\n");
}

TEST_F(RegisterPicker, EndOfInputEndsTheConsole) {
    // FC only begins FC1 and FC2 in the write menu, so the picker needs a third key. Running out
    // of input there throws, whereas a key that does not fit returns false.
    type("FC");
    uint8_t code;
    char c2, c3, c4, c5;
    EXPECT_THROW(get_QV6204_regAddr_wr(code, c2, c3, c4, c5), InputEnded);
}

using PassFailLines = ConsoleStreams;

TEST_F(PassFailLines, PassFailAndSummaryLines) {
    // The counters are globals that keep their values between tests, so the totals below depend on
    // this reset.
    Reset_Pass_Fail_Counters();
    EXPECT_TRUE(Expect("rd_FLAG", uint16_t{0xF200}, uint16_t{0xF200}, uint16_t{0xFFFF}));
    // Only the masked bits are compared: 0xF0CC & 0x0FFF is 0x00CC, so this passes. The masked
    // value is printed in parentheses because it differs from the one received.
    EXPECT_TRUE(Expect("rd_FINE1", uint16_t{0xF0CC}, uint16_t{0x00CC}, uint16_t{0x0FFF}));
    // 0xF7FE & 0x000F is 0x000E, not 0x0001. A failure prints the unmasked value, followed by the
    // running tally: 1 failure in 3 attempts gives 0.333333.
    EXPECT_FALSE(Expect("rd_TH1", uint16_t{0xF7FE}, uint16_t{0x0001}, uint16_t{0x000F}));
    // With byte arguments the values print as two hex digits instead of four.
    EXPECT_TRUE(Expect("byte", uint8_t{0x5A}, uint8_t{0x0A}, uint8_t{0x0F}));
    EXPECT_FALSE(Expect("byte", uint8_t{0x5A}, uint8_t{0x5B}, uint8_t{0xFF}));
    Print_Pass_Fail_Summary();
    EXPECT_EQ(output(),
              "\n+++ PASS +++ received 0xf200 from rd_FLAG\n"
              "\n+++ PASS +++ received 0xf0cc (0x00cc) from rd_FINE1\n"
              "\n--- FAIL --- received 0xf7fe but expected 0x0001 from rd_TH1\n"
              "\tnattempt=3\tnfail=1\terr rate = 0.333333\n"
              "\n+++ PASS +++ received 0x5a (0x0a) from byte\n"
              "\n--- FAIL --- received 0x5a but expected 0x5b from byte\n"
              "\tnattempt=5\tnfail=2\terr rate = 0.4\n"
              "\tnattempt=5\tnpass=3\tnfail=2\terr rate = 0.4\n");
    EXPECT_EQ(nattempt, 5u);
    EXPECT_EQ(npass, 3u);
    EXPECT_EQ(nfail, 2u);
}

TEST_F(PassFailLines, FirstFailureRatesOneAndNoAttemptsShowNoRate) {
    Reset_Pass_Fail_Counters();
    // With no attempts there is nothing to divide by, so the summary leaves the error rate out.
    Print_Pass_Fail_Summary();
    Expect("x", uint16_t{1}, uint16_t{2}, uint16_t{0xFFFF});
    EXPECT_EQ(output(),
              "\tnattempt=0\tnpass=0\tnfail=0\n"
              "\n--- FAIL --- received 0x0001 but expected 0x0002 from x\n"
              "\tnattempt=1\tnfail=1\terr rate = 1\n");
}

}  // namespace
