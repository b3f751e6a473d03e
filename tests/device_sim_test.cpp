// The QV6204 support against the simulated chip, in-process: the library's
// real USB link talks to the D2XX stand-in's board, whose bus carries the
// QV6204 model. The console streams are replaced to type keys and collect text.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "console/menu_qv6204.h"
#include "device/qv6204_tests.h"
#include "kespcomm/kespcomm.h"
#include "sim/d2xx_standin.h"
#include "support/listing_parser.h"
#include "support/console_texts.h"
#include "support/menu_runner.h"
#include "support/sim_setup.h"

namespace {

using namespace std::string_literals;

// Every listing line the library writes, for checking the bus traffic.
std::vector<std::string> listing_lines;
// When not empty: the board stops answering once this many listing lines
// containing mute_trigger have been written (single calls only: a batch's
// next string may be on its way before its comment is written).
std::string mute_trigger;
int mute_after = 0;

void observe_listing(std::string text) {
    listing_lines.push_back(text);
    if (!mute_trigger.empty() && text.find(mute_trigger) != std::string::npos && --mute_after == 0)
        kespsim::standin::board(0).settings().mute = true;
}

class SimulatedChip : public ::testing::Test {
protected:
    void SetUp() override {
        use_simulated_board("", {.gross_read_ms = 40});
        ASSERT_EQ(KespBoardConnect(), 1);
        KespSupportsNativeSMBusCommands();
        myDevice.DeviceAddr = 0x4E;
        listing_lines.clear();
        mute_trigger.clear();
        KespLogCallback(observe_listing);
        old_in_ = std::cin.rdbuf(input_.rdbuf());
        old_out_ = std::cout.rdbuf(output_.rdbuf());
    }
    void TearDown() override {
        OutputRegAddr8 = QV6204::wr_FINECALTHRU1;
        InitialOutputData16 = 0x0300;
        InputRegAddr8 = QV6204::rd_FIFO;
        ADCCONselectedBit_0_6 = 2;
        InputTargetData16 = 0x0020;
        ConvergeStep = 1;
        Hysteresis = 1;
        max_loop_duration_msec = 5000;
        gnKespBatchMaxCommandBytes = 1024;
        myDevice.Supports_SCL_400KHz = true;
        std::cin.rdbuf(old_in_);
        std::cout.rdbuf(old_out_);
        std::cin.clear();
        KespLogCallback(nullptr);
        KespBoardDisconnect();
    }
    kespsim::BoardSettings& board() { return kespsim::standin::board(0).settings(); }
    kespsim::QV6204Model& chip() { return kespsim::standin::board(0).qv6204(); }
    void type(const std::string& keys) {
        input_.str(keys);
        input_.clear();
        std::cin.clear();
    }
    std::string take_output() {
        std::string text = output_.str();
        output_.str("");
        return text;
    }
    // Listing lines naming this text, in order.
    std::vector<std::string> traffic(const std::string& part) const {
        std::vector<std::string> found;
        for (const std::string& line : listing_lines)
            if (line.find(part) != std::string::npos) found.push_back(line);
        return found;
    }
    // The device menu with one command typed; returns what it printed.
    std::string device_command(const std::string& keys) {
        take_output();
        type(keys);
        menu_Test_QV6204();
        return take_output();
    }

    std::istringstream input_;
    std::ostringstream output_;
    std::streambuf* old_in_ = nullptr;
    std::streambuf* old_out_ = nullptr;
};

TEST_F(SimulatedChip, AfterConnectedFindsTheChipAtTheDefaultAddressAndSetsItsDacs) {
    After_Connected();
    EXPECT_EQ(take_output(), kChipFoundAfterConnect);
    EXPECT_EQ(myDevice.DeviceAddr, 0x4E);
    EXPECT_EQ(traffic("Quick").size(), 1u);
    // The eight writes, high byte first on the wire (so the SMBus word is swapped).
    const std::vector<std::string> writes = traffic("WriteWord");
    const char* const expected[] = {"cmd=0x64, data=0x0800", "cmd=0x64, data=0x0800", "cmd=0x74, data=0xff00",
                                    "cmd=0x76, data=0x0000", "cmd=0x7a, data=0xff00", "cmd=0x7c, data=0x0000",
                                    "cmd=0x78, data=0xcc00", "cmd=0x7e, data=0x0000"};
    ASSERT_EQ(writes.size(), 8u);
    for (size_t i = 0; i < 8; ++i) EXPECT_NE(writes[i].find(expected[i]), std::string::npos) << writes[i];
    EXPECT_EQ(chip().fine_output(0), 0x0CC);

    Verify_PowerOn_Register_Values();
    const std::string text = take_output();
    EXPECT_EQ(occurrences(text, "+++ PASS +++"), 19u) << text;
    EXPECT_EQ(nfail, 0u);
    EXPECT_NE(text.find("\n+++ PASS +++ received 0xf7ff from Read_TH1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n+++ PASS +++ received 0xf200 from Read_FLAG\n"
                        "\tnattempt=19\tnpass=19\tnfail=0\terr rate = 0\n\n"),
              std::string::npos)
        << text;
}

// The check starts from zero whatever ran before it, so its summary counts
// only its own nineteen comparisons.
TEST_F(SimulatedChip, PowerOnCheckCountsOnlyItsOwnComparisons) {
    After_Connected();
    take_output();
    nattempt = 7;
    npass = 2;
    nfail = 5;
    Verify_PowerOn_Register_Values();
    const std::string text = take_output();
    EXPECT_NE(text.find("\tnattempt=19\tnpass=19\tnfail=0\terr rate = 0\n"), std::string::npos) << text;
    EXPECT_EQ(nfail, 0u);
}

TEST_F(SimulatedChip, AfterConnectedProbesEveryCandidateOnceInOrder) {
    board().qv6204_addr8 = 0x40;
    After_Connected();
    EXPECT_EQ(take_output(), "\nSearching for QV6204...\nFound QV6204 at 0x40\n" + kChipNote);
    EXPECT_EQ(myDevice.DeviceAddr, 0x40);
    const std::vector<std::string> probes = traffic("Quick");
    const char* const addresses[] = {"0x4e", "0x4c", "0x4a", "0x48", "0x46", "0x44", "0x42", "0x40"};
    ASSERT_EQ(probes.size(), 8u);
    for (size_t i = 0; i < 8; ++i) EXPECT_NE(probes[i].find(addresses[i]), std::string::npos) << probes[i];
    EXPECT_EQ(traffic("WriteWord").size(), 8u);
}

TEST_F(SimulatedChip, NoChipMeansNoWritesAndTheHuntFindsItLater) {
    board().qv6204_addr8 = 0;
    After_Connected();
    EXPECT_EQ(take_output(), "\nSearching for QV6204...\nCheck SCL/SDA connection; device not found.\n");
    EXPECT_EQ(traffic("WriteWord").size(), 0u);
    EXPECT_EQ(myDevice.DeviceAddr, 0x4E);  // a failed search leaves the address

    EXPECT_NE(device_command("?").find("\nSearching... Check SCL/SDA connection; device not found.\n"),
              std::string::npos);
    board().qv6204_addr8 = 0x44;
    EXPECT_NE(device_command("?").find("\nSearching... Found QV6204 at 0x44\n"), std::string::npos);
    EXPECT_EQ(myDevice.DeviceAddr, 0x44);
}

TEST_F(SimulatedChip, SclSpeedIsConfirmedByTheBoardsReply) {
    board().scl_clock_floor = 0x30;
    EXPECT_FALSE(myDevice.Select_SCL_Speed(0x20));  // raised to the floor: another descriptor comes back
    EXPECT_TRUE(myDevice.Select_SCL_100KHz());
    EXPECT_EQ(kespsim::standin::board(0).scl_clock(), 0x30);
    board().reply_limit = 1;  // the status alone
    EXPECT_FALSE(myDevice.Select_SCL_100KHz());
    board().reply_limit = 0;

    myDevice.Supports_SCL_400KHz = false;
    After_Connected();
    myDevice.Supports_SCL_400KHz = true;
    EXPECT_EQ(take_output().rfind("\nSearching for QV6204 (SCL=100KHz) ...\nFound QV6204 at 0x4e\n", 0), 0u);
}

TEST_F(SimulatedChip, WordsTravelHighByteFirst) {
    EXPECT_TRUE(myDevice.WriteWord_HiLo(QV6204::wr_TH1, 0x1234));
    EXPECT_NE(traffic("WriteWord").back().find("cmd=0x20, data=0x3412"), std::string::npos);
    uint16_t value = 0;
    EXPECT_TRUE(myDevice.ReadWord_HiLo(QV6204::rd_TH1, &value));
    EXPECT_EQ(value, 0xF234);  // 12 bits kept, the top four read as ones
    EXPECT_TRUE(myDevice.Read_TH1(&value));
    EXPECT_EQ(value, 0xF234);
}

TEST_F(SimulatedChip, ReadAndWriteFailuresShowResultZero) {
    board().mute = true;
    std::string text = device_command("R TH1");
    EXPECT_NE(text.find("\ncommand: T R TH1\n\nReadWord_HiLo(regAddr=0xa0 rd_TH1) result = 0\n"s), std::string::npos)
        << text;
    text = device_command("w X 20 1234");
    EXPECT_NE(text.find("\nwr_TH1 data(hex,16-bit):\ncommand: T w X"s
                        "20  1234 \n"
                        "\nWriteWord_HiLo(regAddr=0x20 wr_TH1, data=0x1234\n"
                        "\t{(no bits defined for this register)}) result = 0\n"),
              std::string::npos)
        << text;
}

TEST_F(SimulatedChip, PickerThatFailsOrBadNumberEndsTheCommandWithoutActing) {
    const std::string menu_end = "   .) Exit this menu\n";
    for (const char* keys : {"W F C Q", "R Q", "V M Q", "V W T 3", "W SS zz\n", "V W TH1 zz\n", "R X zz\n",
                             "S O X zz\n", "S I X zz\n", "S O HT1 zz\n", "S T zz\n", "S A -1\n", "S M zz\n"}) {
        listing_lines.clear();
        const std::string text = device_command(keys);
        EXPECT_EQ(text.find("command:"), std::string::npos) << keys << text;
        EXPECT_TRUE(listing_lines.empty()) << keys;
    }
    EXPECT_EQ(OutputRegAddr8, QV6204::wr_FINECALTHRU1);
    EXPECT_EQ(InputRegAddr8, QV6204::rd_FIFO);
    EXPECT_EQ(InitialOutputData16, 0x0300);
    EXPECT_EQ(max_loop_duration_msec, 5000);
}

TEST_F(SimulatedChip, WalkingOneWritesEachMaskedBitAlone) {
    After_Connected();
    const std::string text = device_command("V W HW1 ff");
    EXPECT_NE(text.find("\ncommand: T VW HW1"s
                        "00ff\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nTesting register memory: rd_HIWIPE1\n"
                        "   Original_Data = 0xf0ff\n"
                        "   dataMask 0xff\n"
                        "   Test bit index 0 = 0x1\nExpected_Data = 0xf001\n+++ PASS +++ received 0xf200 from rd_FLAG\n"
                        "\n+++ PASS +++ received 0xf001 (0x0001) from rd_HIWIPE1\n"),
              std::string::npos)
        << text;
    std::vector<std::string> writes = traffic("WriteWord");
    writes.erase(writes.begin(), writes.begin() + 8);  // those of After_Connected
    const char* const values[] = {"0x01f0", "0x02f0", "0x04f0", "0x08f0", "0x10f0",
                                  "0x20f0", "0x40f0", "0x80f0", "0xfff0"};  // then the restore of 0xf0ff
    ASSERT_EQ(writes.size(), 9u);
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_NE(writes[i].find("cmd=0x34, data="s + values[i]), std::string::npos) << writes[i];
    }
    for (int bit = 8; bit < 16; ++bit) {
        std::ostringstream skipped;
        skipped << "   Test bit index " << bit << " = 0x" << std::hex << (1 << bit) << " *** Skipped by dataMask ***\n";
        EXPECT_NE(text.find(skipped.str()), std::string::npos) << bit;
    }
    EXPECT_NE(text.find("   Restoring value 0xf0ff\n+++ PASS +++ received 0xf0ff from rd_HIWIPE1\n"
                        "\tnattempt=17\tnpass=17\tnfail=0\terr rate = 0\n\n"),
              std::string::npos)
        << text;
}

TEST_F(SimulatedChip, AllCombinationsCoversEveryMaskedValueOnce) {
    ASSERT_TRUE(myDevice.WriteWord_HiLo(QV6204::wr_TL1, 0x0005));
    const std::string text = device_command("vm tl1 f");
    EXPECT_NE(text.find("\ncommand: T VM tl1"s
                        "000f\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nTesting register memory: rd_TL1\n   Original value 0xf005   Test value 0xf006\n"),
              std::string::npos)
        << text;
    std::vector<std::string> tried;
    for (size_t at = text.find("   Test value 0x"); at != std::string::npos; at = text.find("   Test value 0x", at + 1))
        tried.push_back(text.substr(at + 16, text.find_first_of("\n", at) - at - 16));
    const std::vector<std::string> expected = {"f006", "7", "8",  "9", "a", "b", "c", "d",
                                               "e",    "f", "10", "1", "2", "3", "4", "5"};
    EXPECT_EQ(tried, expected);
    EXPECT_NE(text.find("   Restoring value 0xf005\n+++ PASS +++ received 0xf005 from rd_TL1\n"
                        "\tnattempt=33\tnpass=33\tnfail=0\terr rate = 0\n\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(traffic("WriteWord").size(), 1u + 16u + 1u);
    EXPECT_EQ(traffic("cmd=0xea").size(), 16u);  // FLAG after every write
}

TEST_F(SimulatedChip, FlagMismatchIsCountedAsAFailure) {
    // With the FIFO holding a result, FLAG no longer reads 0xf200.
    ASSERT_TRUE(myDevice.WriteWord_HiLo(QV6204::wr_ADCCON, 0x0001));
    uint16_t flag = 0;
    ASSERT_TRUE(myDevice.Read_FLAG(&flag));
    const std::string text = device_command("VW IL1 1");
    EXPECT_NE(text.find("\n--- FAIL --- received 0xf000 but expected 0xf200 from rd_FLAG\n"
                        "\tnattempt=1\tnfail=1\terr rate = 1\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\tnattempt=3\tnpass=2\tnfail=1\terr rate = 0.333333\n"), std::string::npos) << text;
}

// The register tests print the same with their transfers batched as one by
// one, also with mismatches (IL1 is 12 bits: the top nibble reads as set) and
// an address where nobody answers; batched they send far fewer strings.
TEST_F(SimulatedChip, RegisterTestsPrintTheSameBatchedAsOneByOne) {
    const char* const commands[] = {"VM IL1 3ff", "VM TH2 f00f", "VW TL1 ffff", "VP", "VM HW1 1f"};
    for (const char* command : commands) {
        for (uint8_t addr : {uint8_t{0x4E}, uint8_t{0x40}}) {
            SCOPED_TRACE(std::string(command) + (addr == 0x4E ? "" : " (nobody there)"));
            myDevice.DeviceAddr = addr;
            std::string text[2];
            size_t strings[2];
            for (int on = 0; on < 2; ++on) {
                bKespBatchesOn = on != 0;
                chip().power_on();
                listing_lines.clear();
                text[on] = device_command(command);
                strings[on] = parse_listing(listing_lines).exchanges.size();
            }
            bKespBatchesOn = true;
            EXPECT_EQ(text[1], text[0]);
            if (addr == 0x4E && std::string(command) != "VP") {
                EXPECT_LT(strings[1] * 4, strings[0]);
            }
        }
    }
    myDevice.DeviceAddr = 0x4E;
}

// The hooks the console sets on a terminal: progress after each batch of
// passes; a stop ends the test, which then restores the register and prints
// its summary.
TEST_F(SimulatedChip, StoppedMemoryTestRestoresAndPrintsItsSummary) {
    std::vector<std::pair<size_t, size_t>> progress;
    int asked = 0;
    register_test_hooks.progress = [&](size_t done, size_t total) { progress.push_back({done, total}); };
    register_test_hooks.stop = [&] { return ++asked == 3; };
    const std::string text = device_command("VM TH1 fff");
    register_test_hooks = {};
    // Two batches of 256 passes ran, three checks each.
    EXPECT_EQ(progress, (std::vector<std::pair<size_t, size_t>>{{256, 4096}, {512, 4096}}));
    EXPECT_EQ(occurrences(text, "   Test value 0x"), 512u);
    EXPECT_NE(text.find("   Restoring value 0xf7ff\n+++ PASS +++ received 0xf7ff from rd_TH1\n"
                        "\tnattempt=1025\tnpass=1025\tnfail=0\terr rate = 0\n"),
              std::string::npos)
        << text.substr(text.size() - 400);
    uint16_t th1 = 0;
    ASSERT_TRUE(myDevice.Read_TH1(&th1));
    EXPECT_EQ(th1, 0xF7FF);
}

TEST_F(SimulatedChip, BusFailureEndsAMemoryTestWithTheSummaryOnly) {
    // The board stops answering at the second write: the first bit passes,
    // then the test ends without restoring. (Batched: one pass per string,
    // 20 bytes and the capability query, so the second string is the one
    // left unanswered: after the read of the value to restore, the pass's
    // write, two reads and the query, the sixth command is the second write.)
    gnKespBatchMaxCommandBytes = 22;
    kespsim::Board& board = kespsim::standin::board(0);
    board.settings().mute_at_command = board.commands_since_reset() + 6;
    const std::string text = device_command("VW TH1 fff");
    EXPECT_NE(text.find("Expected_Data = 0xf002\tnattempt=2\tnpass=2\tnfail=0\terr rate = 0\n\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("Restoring"), std::string::npos);

    // The board stays mute: now the first read fails.
    EXPECT_NE(device_command("VM TH1 ffff")
                  .find("\nTesting register memory: rd_TH1\n"
                        "\tnattempt=0\tnpass=0\tnfail=0\n\n"),
              std::string::npos);
}

TEST_F(SimulatedChip, DefaultServoRunTriggersCs1AndSettlesInTheDeadBand) {
    After_Connected();
    take_output();
    listing_lines.clear();
    // It settles within about a thousand passes; bounded by passes, not by the
    // clock, so a loaded machine runs as many.
    max_loop_duration_msec = 60000;
    max_loop_passes = 2000;
    Servo_Loop_Run();
    max_loop_duration_msec = 5000;
    max_loop_passes = 0;
    const std::string text = take_output();
    // The first conversion still sees the output After_Connected left (0x0cc).
    EXPECT_EQ(text.rfind("{TRIGGER}\nDeviceDataBuf16=0x000c <  InputTargetData16=0x0020 OutputData16=0x0301\n"
                         "{TRIGGER}\nDeviceDataBuf16=0x0030 >  InputTargetData16=0x0020 OutputData16=0x0300\n"
                         "{TRIGGER}\nDeviceDataBuf16=0x0030 >  InputTargetData16=0x0020 OutputData16=0x02ff\n",
                         0),
              0u)
        << text.substr(0, 400);
    // The trigger starts one CS1 conversion (ADCCON 0x0004, high byte first).
    const std::vector<std::string> triggers = traffic("cmd=0x62");
    ASSERT_FALSE(triggers.empty());
    EXPECT_EQ(triggers.size(), occurrences(text, "{TRIGGER}"));
    EXPECT_NE(triggers.front().find("data=0x0400"), std::string::npos);
    // Once settled the output stays inside the dead band: CS1 reads 0x21.
    EXPECT_NE(text.find("DeviceDataBuf16=0x0022 >  InputTargetData16=0x0020 OutputData16=0x021f\n"), std::string::npos);
    const std::string settled = "DeviceDataBuf16=0x0021 =  InputTargetData16=0x0020 OutputData16=0x021f\n";
    ASSERT_NE(text.find(settled), std::string::npos) << text.substr(text.size() > 400 ? text.size() - 400 : 0);
    EXPECT_EQ(occurrences(text, " < "), 1u);
    EXPECT_EQ(text.substr(text.rfind("DeviceDataBuf16="), settled.size()), settled);
    EXPECT_EQ(chip().fine_output(0), 0x21F);
}

// The trace file's rows after its header, each split at its commas.
std::vector<std::vector<std::string>> trace_rows(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        if (line.rfind("#", 0) == 0) continue;  // the run's settings and its end
        if (std::exchange(header, false)) continue;
        std::vector<std::string> cells;
        std::istringstream fields(line + ",");
        for (std::string cell; std::getline(fields, cell, ',');) cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

// A run ends at its pass limit, and at a pass whose output write failed on a
// board that stopped answering: the summary counts each pass made, the
// trace has a row for each, numbered, the failed pass's included.
TEST_F(SimulatedChip, ServoPassCountsAndTraceRowsAtTheLimitAndAfterAFailedWrite) {
    // Input HIWIPE1, output its THRU write: each pass one read and one write.
    InputRegAddr8 = QV6204::rd_HIWIPE1;
    OutputRegAddr8 = QV6204::wr_THRUHI1;
    InitialOutputData16 = 0x0010;
    InputTargetData16 = 0x0014;
    ServoTraceFile = std::string(TEST_BINARY_DIR) + "/servo_passes_" + std::to_string(::getpid()) + ".csv";
    max_loop_duration_msec = 60000;
    struct Round {
        const char* what;
        unsigned long limit;
        int mute_at_write;  // 0: the board keeps answering
        const char* summary;
        size_t passes;
    };
    for (const Round& r : {Round{"pass limit", 7, 0, "Servo run: 7 passes in ", 7},
                           Round{"failed write", 0, 3, "Servo run: 3 passes in ", 3}}) {
        SCOPED_TRACE(r.what);
        max_loop_passes = r.limit;
        if (r.mute_at_write != 0) {
            mute_trigger = "WriteWord";
            mute_after = r.mute_at_write;
        }
        Servo_Loop_Run();
        Print_Servo_Run_Summary();
        const std::string text = take_output();
        EXPECT_NE(text.find(r.summary), std::string::npos) << text;
        EXPECT_NE(
            text.find(r.mute_at_write != 0 ? "ended early: the board is not answering" : "ended after its pass limit"),
            std::string::npos)
            << text;
        const auto rows = trace_rows(ServoTraceFile);
        ASSERT_EQ(rows.size(), r.passes);
        for (size_t i = 0; i < rows.size(); ++i) {
            ASSERT_EQ(rows[i].size(), 9u) << i;
            EXPECT_EQ(rows[i][6], std::to_string(i + 1)) << "the pass column";
            EXPECT_EQ(rows[i][1].empty(), rows[i][7].empty()) << "a pass with a reading has its input";
        }
    }
    std::remove(ServoTraceFile.c_str());
    ServoTraceFile.clear();
    max_loop_passes = 0;
    mute_trigger.clear();
    kespsim::standin::board(0).settings().mute = false;
}

TEST_F(SimulatedChip, ServoRunOfZeroMillisecondsOnlyEchoes) {
    const std::string text = device_command("S M 0\n");
    EXPECT_NE(text.find("     M) max_loop_duration_msec [5000]\n     R) servo loop run\n max_loop_duration_msec:\n"
                        " initial data(dec,int):\ncommand: T S M 0 \n"),
              std::string::npos)
        << text;
    listing_lines.clear();
    const std::string run = device_command("s r");
    max_loop_duration_msec = 5000;
    const std::string after_menu = run.substr(run.find("     R) servo loop run\n") + 23);
    EXPECT_EQ(after_menu.rfind("\ncommand: T s r \nServo run: 0 passes in ", 0), 0u) << after_menu;
    EXPECT_EQ(after_menu.substr(after_menu.find(" ms, ")),
              " ms, 0 readings, ended when its time was up; output 0x0300 not written; never within the dead band.\n");
    EXPECT_TRUE(listing_lines.empty());
}

TEST_F(SimulatedChip, ServoRegisterInputFollowsTheOutput) {
    // Input HIWIPE1 (a plain register), output its THRU write: each pass reads
    // the last value written, so the output walks to the target and stays.
    std::string text = device_command("S I HW1");
    EXPECT_NE(text.find(" Servo Input register:\n"), std::string::npos);
    EXPECT_NE(text.find("\ncommand: T S I HW1\n"s), std::string::npos) << text;
    text = device_command("S O HT1 10");
    EXPECT_NE(text.find(" Servo Output register:\n"), std::string::npos);
    EXPECT_NE(text.find(" initial data(hex,16-bit):\ncommand: T S O HT1"s
                        "0010 \n"),
              std::string::npos)
        << text;
    text = device_command("S T f014");
    EXPECT_NE(text.find("\ncommand: T S T f014 \n"), std::string::npos) << text;
    text = device_command("S C 2");
    EXPECT_NE(text.find(" ConvergeStep:\n initial data(dec,int):\ncommand: T S C 2 \n"), std::string::npos) << text;
    text = device_command("S H 0");
    EXPECT_NE(text.find(" Hysteresis value(decimal):\ncommand: T S H 0 \n"), std::string::npos) << text;
    text = device_command("S A 5");
    EXPECT_NE(text.find(" ADCCONselectedBit(0..6):\ncommand: T S A 5 \n"), std::string::npos) << text;
    text = device_command("S M 300");
    EXPECT_NE(text.find("     O) output register [wr_THRUHI1, initial value 0x0010]\n"
                        "     I) input register [rd_HIWIPE1]\n"
                        "     A) ADC input channel [ bit 5 = 0x0020 = ADCCON_CURRENT_CS2 ]\n"
                        "     T) target value [0xf014]\n"
                        "     C) ConvergeStep [2]\n"
                        "     H) hysteresis [0]\n"
                        "     M) max_loop_duration_msec [5000]\n"),
              std::string::npos)
        << text;
    ASSERT_TRUE(myDevice.WriteWord_HiLo(QV6204::wr_THRUHI1, 0x0010));
    text = device_command("S R");
    EXPECT_EQ(text.find("{TRIGGER}"), std::string::npos);
    EXPECT_NE(text.find("DeviceDataBuf16=0xf010 <  InputTargetData16=0xf014 OutputData16=0x0012\n"
                        "DeviceDataBuf16=0xf012 <  InputTargetData16=0xf014 OutputData16=0x0014\n"
                        "DeviceDataBuf16=0xf014 =  InputTargetData16=0xf014 OutputData16=0x0014\n"),
              std::string::npos)
        << text.substr(0, 2000);

    // A picker that fails keeps the setting.
    text = device_command("S I Q");
    EXPECT_NE(text.find("\ncommand: T S I Q\n"s), std::string::npos) << text;
    EXPECT_EQ(InputRegAddr8, QV6204::rd_HIWIPE1);
}

}  // namespace
