// The QV6204 device menu as the user sees it: the real program on the
// simulated board, keys on its standard input.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/console_runner.h"
#include "support/console_texts.h"
#include "support/menu_runner.h"

namespace {

using namespace std::string_literals;

// Plays typed keys into the console program on the simulated board and looks for exact pieces of
// its output. Each test starts a new program through run, so no register, servo setting or
// connection carries over from one test to the next. The key strings connect with C, open the
// device menu with T before each device command, and leave with D and X. The optional environment
// list changes how the simulated link or the library behaves, as the slow link test does.
ConsoleRun run(const std::string& keys, const EnvList& env = {}) { return run_console(keys, {"--simulate"}, env); }

const std::string kDeviceMenu =
    "\nQV6204 DeviceAddr=0x4e\n"
    "   ?) Hunt for active devices\n"
    "   R) Read register\n"
    "   W) Write register\n"
    "   S) Servo loop\n"
    "   VP) Verify Power-On Register Values\n"
    "   VM reg mask) Verify Register Memory Persistence, All Combinations ...\n"
    "   VW reg mask) Verify Register Memory Persistence, Walking-One's test ...\n"
    "   .) Exit this menu\n";

TEST(DeviceConsole, ConnectFindsTheChipAndReadRegisterShowsItsValue) {
    ConsoleRun r = run("c t r th1 d x\n");
    EXPECT_NE(r.output.find(kChipFoundAfterConnect), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(kDeviceMenu), std::string::npos) << r.output;
    // The bytes are in the opposite order to a plain SMBus word read: that one shows register 0xa0
    // as 0xfff7, while ReadWord_HiLo gives 0xf7ff.
    EXPECT_NE(r.output.find("\ncommand: T r th1\n"s
                            "\nReadWord_HiLo(regAddr=0xa0 rd_TH1) result = 1, buffer = 0xf7ff = 63487\n"
                            "\t{(no bits defined for this register)}\n"s),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.exit_code, 0);
    // The search covers the whole std::string, so a zero byte in the middle of the output is found
    // and does not end the search.
    EXPECT_EQ(r.output.find('\0'), std::string::npos) << "an echo line holds a zero byte";
}

TEST(DeviceConsole, WriteRegisterEchoesAndShowsTheBits) {
    // The 8 is read as hexadecimal and sets one bit, 0x0008, which the echo of the write decodes
    // as SSHUT_FBGon.
    ConsoleRun r = run("C T W SS 8\nT R X 64\nD X\n");
    EXPECT_NE(r.output.find("\nwr_SSHUT data(hex,16-bit):"
                            "\ncommand: T W SS 8 \n"s
                            "\nWriteWord_HiLo(regAddr=0x64 wr_SSHUT, data=0x0008\n"
                            "\t{SSHUT_FBGon }) result = 1\n"s),
              std::string::npos)
        << r.output;
    // A code typed in hexadecimal is echoed after the key.
    EXPECT_NE(r.output.find(" regAddr(hex,8-bit):\ncommand: T R X"s
                            "64 \n"
                            "\nReadWord_HiLo(regAddr=0x64 wr_SSHUT) result = "s),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find('\0'), std::string::npos) << "an echo line holds a zero byte";
}

// The echo lines show the keys read, never the zero bytes of keys not read.
TEST(DeviceConsole, EchoLinesHoldNoZeroBytes) {
    ConsoleRun r = run("C T VM TL1 f T S I HW1 T S O HT1 10 T S I Q D X\n");
    // Numbers are echoed as four hexadecimal digits directly after the register name. "TL1 f"
    // therefore becomes TL1000f, and "HT1 10" becomes HT10010.
    for (const char* echo :
         {"\ncommand: T VM TL1000f\n", "\ncommand: T S I HW1\n", "\ncommand: T S O HT10010 \n", "\ncommand: T S I Q\n"})
        EXPECT_NE(r.output.find(echo), std::string::npos) << echo << r.output;
    EXPECT_EQ(r.output.find('\0'), std::string::npos);
}

TEST(DeviceConsole, PowerOnVerificationPassesAllNineteen) {
    ConsoleRun r = run("C T V P D X\n");
    EXPECT_NE(r.output.find("\ncommand: T VP\n"), std::string::npos) << r.output;
    // Nineteen is the number of registers that have a default check, and the summary line must
    // agree with the PASS lines.
    EXPECT_EQ(occurrences(r.output, "+++ PASS +++"), 19u) << r.output;
    EXPECT_EQ(occurrences(r.output, "--- FAIL ---"), 0u) << r.output;
    EXPECT_NE(r.output.find("\n+++ PASS +++ received 0xf0cc from Read_FINE1\n"), std::string::npos);
    EXPECT_NE(r.output.find("\tnattempt=19\tnpass=19\tnfail=0\terr rate = 0\n\n"), std::string::npos) << r.output;
}

// A slow link: every reply byte 20 ms after the one before. A batch's reply
// then takes far longer than one reply's gross time-out, and the test must
// still check every register, as it does one read at a time.
TEST(DeviceConsole, PowerOnVerificationOnASlowLinkChecksAllNineteen) {
    const EnvList slow = {{"KESPSIM_REPLY_PIECE_BYTES", "1"}, {"KESPSIM_REPLY_PIECE_GAP_US", "20000"}};
    // Both ways of reading have to give the same result, so the run is made once with batches on
    // and once with them off.
    for (const char* batches : {"1", "0"}) {
        EnvList env = slow;
        env.push_back({"KESPCOMM_BATCHES", batches});
        ConsoleRun r = run("C T V P D X\n", env);
        EXPECT_EQ(occurrences(r.output, "+++ PASS +++"), 19u) << "batches " << batches << r.output;
        EXPECT_NE(r.output.find("\tnattempt=19\tnpass=19\tnfail=0\terr rate = 0\n\n"), std::string::npos)
            << "batches " << batches << r.output;
    }
}

TEST(DeviceConsole, ServoRunConvergesFromItsInitialOutput) {
    // The time limit is the only setting changed, so the texts below also pin the other starting
    // values of the servo menu.
    ConsoleRun r = run("C T S M 1000 T S R D X\n");
    EXPECT_NE(r.output.find("     O) output register [wr_FINECALTHRU1, initial value 0x0300]\n"
                            "     I) input register [rd_FIFO]\n"
                            "     A) ADC input channel [ bit 2 = 0x0004 = ADCCON_CURRENT_CS1 ]\n"
                            "     T) target value [0x0020]\n"
                            "     C) ConvergeStep [1]\n"
                            "     H) hysteresis [1]\n"
                            "     M) max_loop_duration_msec [1000]\n"
                            "     R) servo loop run\n"),
              std::string::npos)
        << r.output;
    // The first reading, 0x0030, is above the target 0x0020, so the output goes down by one
    // ConvergeStep, from 0x0300 to 0x02ff.
    EXPECT_NE(r.output.find("{TRIGGER}\nDeviceDataBuf16=0x0030 >  InputTargetData16=0x0020 OutputData16=0x02ff\n"),
              std::string::npos)
        << r.output;
    // Equality is reached at 0x021f, which is 225 single steps below the initial 0x0300.
    EXPECT_NE(r.output.find(" =  InputTargetData16=0x0020 OutputData16=0x021f\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\ncommand: T S R \n"), std::string::npos);
}

// The servo menu's setting N prints the lines of every Nth reading (and
// trigger); every run ends with its summary line after the echo.
TEST(DeviceConsole, ServoPrintsEveryNthPassAndEndsWithItsSummary) {
    ConsoleRun r = run("C T S N 10 T S M 300 T S R D X\n");
    EXPECT_NE(r.output.find("\n     N) print every Nth pass [1]\n     O) output register"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find(" print every Nth pass (1 = every pass):\ncommand: T S N 10 \n"), std::string::npos);
    EXPECT_NE(r.output.find("\n     N) print every Nth pass [10]\n"), std::string::npos);
    const std::string head = "\ncommand: T S R \nServo run: ";
    const size_t at = r.output.find(head);
    ASSERT_NE(at, std::string::npos) << r.output;
    // The elapsed time differs from run to run. It is converted only so that the fields after it
    // can be reached.
    unsigned long passes = 0, ms = 0, readings = 0;  // ms: read, not judged
    char settled[200] = {};
    ASSERT_EQ(std::sscanf(r.output.c_str() + at + head.size(),
                          "%lu passes in %lu ms, %lu readings, ended when its time was up; last output 0x021f; "
                          "%199[^\n]",
                          &passes, &ms, &readings, settled),
              4)
        << r.output.substr(at);
    // A search limited to position 0 is a test for a prefix, so the figure that follows the text
    // is left open.
    EXPECT_EQ(std::string(settled).rfind("first within the dead band after ", 0), 0u) << settled;
    // Printing starts with the first reading, so the division rounds up: 25 readings print numbers
    // 1, 11 and 21, and (25 + 9) / 10 is 3.
    EXPECT_EQ(occurrences(r.output, "DeviceDataBuf16=0x"), (readings + 9) / 10);
    EXPECT_LT(occurrences(r.output, "{TRIGGER}"), passes - readings) << "triggers are printed every 10th time too";
    EXPECT_EQ(r.output.find("press Enter"), std::string::npos) << "standard input is not a terminal";
}

}  // namespace
