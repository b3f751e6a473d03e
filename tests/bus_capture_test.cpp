// The bus capture, read back by the field's own tools: a known row of
// transactions on the simulated board, captured as VCD and decoded with
// sigrok-cli's stock I2C and SPI decoders, and as pcap read with tshark.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "kespcomm/library.h"
#include "support/bus_decoders.h"
#include "support/bus_sim.h"
#include "support/sim_setup.h"
#include "sim/d2xx_standin.h"

namespace {

class CaptureSim : public SimBus {};

constexpr int kGeneric = 0x90;
constexpr int kAbsent = 0x70;

// A file of this test's own: the realistic runs of the same case may run beside it.
std::string temp_path(const char* name) {
    return std::string(TEST_BINARY_DIR) + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
           std::to_string(::getpid()) + "_" + name;
}

// The known row: read-word, write-word, an address nobody acknowledges, an
// SPI transfer under chip select, and natively a write-word, a block read and
// a read-word from the absent address (the board only says it failed).
void known_row() {
    const uint8_t scl_100khz[2] = {0xA6, 0x30};
    ASSERT_TRUE(KespCommStringWrite(scl_100khz, 2, 2));
    uint16_t w = 0;
    EXPECT_TRUE(KespSMBusReadWord_portable(kGeneric, 0x10, &w));
    EXPECT_EQ(w, 0x1001);
    EXPECT_TRUE(KespSMBusWriteWord_portable(kGeneric, 0x20, 0xBEEF));
    EXPECT_FALSE(KespSMBusQuick_portable(kAbsent));
    ASSERT_TRUE(KespSpiConfigSCKSpeedKhz(1000));
    const uint8_t mosi[3] = {0x12, 0x34, 0x56};
    uint8_t miso[3] = {};
    EXPECT_TRUE(KespSpiCsAssert());
    EXPECT_TRUE(KespSpiTransfer(3, mosi, miso));
    EXPECT_TRUE(KespSpiCsNegate());
    ASSERT_TRUE(KespSupportsNativeSMBusCommands());
    EXPECT_TRUE(KespSMBusWriteWord_native(kGeneric, 0x30, 0x0201));
    uint8_t count = 0, block[8] = {};
    EXPECT_TRUE(KespSMBusReadBlock_native(kGeneric, 0x30, &count, block, sizeof block));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(block[0], 0x02);
    EXPECT_FALSE(KespSMBusReadWord_native(kAbsent, 0x10, &w));
}

// What the bus carried, as sigrok's I2C decoder and tshark say it.
const char* const kRowI2C =
    "S W48 A 10 A Sr R48 A 01 A 10 N P "
    "S W48 A 20 A EF A BE A P "
    "S W38 N P "
    "S W48 A 30 A 01 A 02 A P "
    "S W48 A 30 A Sr R48 A 01 A 02 N P "
    "S W38 N P";
const char* const kRowPcap =
    "0x48 0x00000000 9010\n"
    "0x48 0x00000001 910110\n"
    "0x48 0x00000000 9020efbe\n"
    "0x38 0x00000000 70\n"
    "0x48 0x00000000 90300102\n"
    "0x48 0x00000000 9030\n"
    "0x48 0x00000001 910102\n"
    "0x38 0x00000000 70\n";

TEST_F(CaptureSim, VcdDecodesWithSigrokAsTheBusCarriedIt) {
    if (!have_tool("sigrok-cli")) GTEST_SKIP() << "sigrok-cli is not installed";
    const std::string vcd = temp_path("row.vcd");
    ASSERT_TRUE(KespCaptureOpen(vcd.c_str()));
    EXPECT_TRUE(KespCaptureIsOpen());
    known_row();
    ASSERT_TRUE(KespCaptureClose());
    EXPECT_FALSE(KespCaptureIsOpen());
    EXPECT_EQ(sigrok_i2c(vcd), kRowI2C);
    // The simulated board's SPI shifts back the byte before.
    EXPECT_EQ(sigrok_spi(vcd, "mosi-data"), "12 34 56");
    EXPECT_EQ(sigrok_spi(vcd, "miso-data"), "00 12 34");
    const std::string text = read_whole_file(vcd);
    EXPECT_NE(text.find("$comment at "), std::string::npos) << "the native failure is noted";
    EXPECT_NE(text.find("$scope module kesp_usb_KSIM1000 $end"), std::string::npos) << "the board's name";
    // At 100 kHz the SCL clock rises every 10 us (100 units), within a byte.
    const std::vector<uint64_t> rises = scl_rises(vcd);
    ASSERT_GE(rises.size(), 10u);
    for (size_t i = 2; i < 9; ++i) EXPECT_EQ(rises[i] - rises[i - 1], 100u) << i;
}

TEST_F(CaptureSim, PcapReadsWithTsharkOneRecordPerMessage) {
    if (!have_tool("tshark")) GTEST_SKIP() << "tshark is not installed";
    const std::string pcap = temp_path("row.pcap");
    ASSERT_TRUE(KespCaptureOpen(pcap.c_str()));
    known_row();
    ASSERT_TRUE(KespCaptureClose());
    EXPECT_EQ(tshark_i2c(pcap), kRowPcap);
    // Time stamps from the host clock, in order, within the seconds of the run.
    std::istringstream times(shell_output("tshark -r '" + pcap + "' -T fields -e frame.time_epoch 2>/dev/null"));
    double t = 0, previous = 0;
    int n = 0;
    const double now = double(std::time(nullptr));
    while (times >> t) {
        EXPECT_GE(t, previous);
        EXPECT_NEAR(t, now, 60.0);
        previous = t;
        ++n;
    }
    EXPECT_EQ(n, 8);
}

// A SCL clock set faster, a block whose reply comes in several link reads,
// and a command the board does not answer.
TEST_F(CaptureSim, ClockInForceLongBlockAndUnansweredCommand) {
    if (!have_tool("sigrok-cli")) GTEST_SKIP() << "sigrok-cli is not installed";
    const std::string vcd = temp_path("block.vcd");
    ASSERT_TRUE(KespSupportsNativeSMBusCommands());
    std::vector<uint8_t> data(150);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    ASSERT_TRUE(KespSMBusWriteBlock_native(kGeneric, 0x40, unsigned(data.size()), data.data()));
    const uint8_t scl_400khz[2] = {0xA6, 0x24};  // 2.5 us: 400 kHz
    ASSERT_TRUE(KespCommStringWrite(scl_400khz, 2, 2));
    ASSERT_TRUE(KespCaptureOpen(vcd.c_str()));
    uint8_t count = 0, block[256] = {};
    ASSERT_TRUE(KespSMBusReadBlock_native(kGeneric, 0x40, &count, block, sizeof block));
    sim_board().settings().mute = true;
    EXPECT_FALSE(KespSMBusQuick_portable(kGeneric));
    sim_board().settings().mute = false;
    ASSERT_TRUE(KespCaptureClose());

    std::string expected = "S W48 A 40 A Sr R48 A 96 A";
    char byte[8];
    for (size_t i = 0; i < data.size(); ++i) {
        std::snprintf(byte, sizeof byte, " %02X %c", data[i], i + 1 < data.size() ? 'A' : 'N');
        expected += byte;
    }
    EXPECT_EQ(sigrok_i2c(vcd), expected + " P");
    const std::vector<uint64_t> rises = scl_rises(vcd);
    ASSERT_GE(rises.size(), 4u);
    EXPECT_EQ(rises[3] - rises[2], 25u);
    EXPECT_NE(read_whole_file(vcd).find("$comment 1 commands had no reply and are left out $end"), std::string::npos);
}

TEST_F(CaptureSim, OpenRefusesOtherNamesAndLeavesTheListingAsItIs) {
    EXPECT_FALSE(KespCaptureOpen(temp_path("row.txt").c_str()));
    EXPECT_FALSE(KespCaptureOpen(nullptr));
    EXPECT_FALSE(KespCaptureOpen("/nonexistent-directory/x.vcd"));
    EXPECT_FALSE(KespCaptureIsOpen());
    EXPECT_TRUE(KespCaptureClose());

    // The listing of the same row is the same with and without a capture,
    // but for its time stamps.
    const auto listing_of_row = [](bool capturing) {
        std::vector<std::string> lines;
        KespLogCallbackC(
            [](const char* text, void* context) {
                std::string line = text;
                if (line.size() > 24 && line[0] != ' ' && line[0] != '\r') line = line.substr(24);
                static_cast<std::vector<std::string>*>(context)->push_back(line);
            },
            &lines);
        if (capturing) {
            EXPECT_TRUE(KespCaptureOpen(temp_path("listing.VCD").c_str()));
        }
        known_row();
        KespCaptureClose();
        KespLogCallbackC(nullptr, nullptr);
        return lines;
    };
    const std::vector<std::string> plain = listing_of_row(false);
    disconnect_sim_board();
    ASSERT_TRUE(connect_sim_board());
    const std::vector<std::string> captured = listing_of_row(true);
    EXPECT_GT(plain.size(), 40u);
    EXPECT_EQ(plain, captured);
}

std::string capture_failure() {
    std::string text(KespCaptureFailure(nullptr, 0) + 1, '\0');
    text.resize(KespCaptureFailure(text.data(), static_cast<unsigned>(text.size())));
    return text;
}

// Each open refused says why, as a fault and in words.
TEST_F(CaptureSim, OpenThatFailsSaysWhy) {
    EXPECT_FALSE(KespCaptureOpen(temp_path("row.txt").c_str()));
    EXPECT_EQ(KespLastFault(), KESP_FAULT_INVALID);
    EXPECT_EQ(capture_failure(), "the name ends neither in .vcd nor in .pcap");
    EXPECT_FALSE(KespCaptureOpen("/nonexistent-directory/x.vcd"));
    EXPECT_EQ(KespLastFault(), KESP_FAULT_CAPTURE);
    EXPECT_EQ(capture_failure(), "cannot create /nonexistent-directory/x.vcd (No such file or directory)");
    EXPECT_TRUE(KespCaptureClose()) << "none was open";
    const std::string made = temp_path("made.pcap");
    ASSERT_TRUE(KespCaptureOpen(made.c_str()));
    EXPECT_EQ(KespLastFault(), KESP_FAULT_NONE);
    EXPECT_EQ(capture_failure(), "");
    EXPECT_TRUE(KespCaptureClose());
    std::remove(made.c_str());
}

// A capture onto a full disk (/dev/full under a capture's name): the first
// transaction's write fails, which closes the capture at once; the bus calls
// go on as they were, and the close says it failed, once.
TEST_F(CaptureSim, AFullDiskClosesTheCaptureAtTheFirstWrite) {
#ifdef _WIN32
    GTEST_SKIP() << "no /dev/full";
#else
    for (const char* ending : {"vcd", "pcap"}) {
        SCOPED_TRACE(ending);
        const std::string name = temp_path("full.") + ending;
        std::remove(name.c_str());
        ASSERT_EQ(::symlink("/dev/full", name.c_str()), 0);
        ASSERT_TRUE(KespCaptureOpen(name.c_str()));
        uint16_t w = 0;
        EXPECT_TRUE(KespSMBusReadWord(kGeneric, 0x10, &w));
        EXPECT_EQ(w, 0x1001);
        EXPECT_FALSE(KespCaptureIsOpen()) << "the first failed write closes it";
        EXPECT_EQ(capture_failure(), "writing " + name + " failed (No space left on device); the capture is closed");
        EXPECT_TRUE(KespSMBusWriteWord(kGeneric, 0x20, 0x1234));
        EXPECT_FALSE(KespCaptureClose());
        EXPECT_EQ(KespLastFault(), KESP_FAULT_CAPTURE);
        EXPECT_TRUE(KespCaptureClose()) << "said once";
        std::remove(name.c_str());
    }
#endif
}

// The pcap records' time stamps (seconds and microseconds of the wall
// clock): each message at the host time its command was sent, in order, all
// between the moments before the open and after the close.
TEST_F(CaptureSim, PcapTimeStampsAreTheHostTimesOfTheMessages) {
    const auto wall_us = [] {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
    };
    const std::string pcap = temp_path("stamps.pcap");
    const uint64_t before = wall_us();
    ASSERT_TRUE(KespCaptureOpen(pcap.c_str()));
    std::vector<uint64_t> sent_at;
    for (uint8_t command = 0x10; command < 0x14; ++command) {
        uint16_t w = 0;
        sent_at.push_back(wall_us());
        ASSERT_TRUE(KespSMBusReadWord_portable(kGeneric, command, &w));
    }
    const uint64_t end = wall_us();
    ASSERT_TRUE(KespCaptureClose());
    std::ifstream in(pcap, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(pcap.c_str());
    const auto le32 = [&](size_t at) {
        return uint32_t(uint8_t(file[at])) | uint32_t(uint8_t(file[at + 1])) << 8 |
               uint32_t(uint8_t(file[at + 2])) << 16 | uint32_t(uint8_t(file[at + 3])) << 24;
    };
    std::vector<uint64_t> stamps;
    for (size_t at = 24; at + 16 <= file.size(); at += 16 + le32(at + 8))
        stamps.push_back(uint64_t(le32(at)) * 1000000 + le32(at + 4));
    ASSERT_EQ(stamps.size(), 8u) << "a write and a read message per read word";
    // A message is never stamped before it was sent (a millisecond for the
    // wall clock's own steps); its stamp may be late by as long as making
    // the file took.
    for (size_t i = 0; i < stamps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(stamps[i] + 1000, sent_at[i / 2]);
        EXPECT_LE(stamps[i], (i / 2 + 1 < sent_at.size() ? sent_at[i / 2 + 1] : end) + 200000);
        if (i > 0) {
            EXPECT_GE(stamps[i], stamps[i - 1]);
        }
    }
    EXPECT_GE(stamps.front(), before);
}

// A batch sends its transactions in one command string: each is drawn.
TEST_F(CaptureSim, BatchInOneStringIsDrawnTransactionByTransaction) {
    if (!have_tool("sigrok-cli")) GTEST_SKIP() << "sigrok-cli is not installed";
    const std::string vcd = temp_path("batch.vcd");
    KespBatch* batch = KespBatchCreate();
    ASSERT_NE(batch, nullptr);
    KespBatchSMBusWriteWord(batch, kGeneric, 0x20, 0xBEEF);
    KespBatchSMBusReadWord(batch, kGeneric, 0x20);
    KespBatchSMBusReadByte(batch, kGeneric, 0x11);
    ASSERT_TRUE(KespCaptureOpen(vcd.c_str()));
    const BusTrace t = trace([&] { EXPECT_TRUE(KespBatchRun(batch)); });
    ASSERT_TRUE(KespCaptureClose());
    KespBatchDestroy(batch);
    EXPECT_EQ(t.exchanges.size(), 1u) << "one command string";
    EXPECT_EQ(sigrok_i2c(vcd),
              "S W48 A 20 A EF A BE A P S W48 A 20 A Sr R48 A EF A BE N P S W48 A 11 A Sr R48 A 01 N P");
}

// Several boards: each its own capture, named by its board in the VCD scope.
TEST(CaptureBoards, EachBoardItsOwnCapture) {
    if (!have_tool("sigrok-cli")) GTEST_SKIP() << "sigrok-cli is not installed";
    use_simulated_board();
    kespsim::standin::set_device_count(2);
    KespBoard* a = KespBoardOpen("usb:KSIM1000");
    KespBoard* b = KespBoardOpen("usb:KSIM1001");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const std::string vcd_a = temp_path("a.vcd"), vcd_b = temp_path("b.vcd");
    uint8_t byte = 0;
    KespBoardSelect(a);
    ASSERT_TRUE(KespCaptureOpen(vcd_a.c_str()));
    KespBoardSelect(b);
    EXPECT_FALSE(KespCaptureIsOpen());
    ASSERT_TRUE(KespCaptureOpen(vcd_b.c_str()));
    EXPECT_TRUE(KespSMBusReadByte(kGeneric, 0x12, &byte));
    KespBoardSelect(a);
    EXPECT_TRUE(KespSMBusReadByte(kGeneric, 0x13, &byte));
    EXPECT_TRUE(KespCaptureClose());
    KespBoardSelect(b);
    EXPECT_TRUE(KespCaptureClose());
    KespBoardSelect(nullptr);
    KespBoardClose(a);
    KespBoardClose(b);
    EXPECT_EQ(sigrok_i2c(vcd_a), "S W48 A 13 A Sr R48 A 01 N P");
    EXPECT_EQ(sigrok_i2c(vcd_b), "S W48 A 12 A Sr R48 A 01 N P");
    EXPECT_NE(read_whole_file(vcd_a).find("$scope module kesp_usb_KSIM1000 $end"), std::string::npos);
    EXPECT_NE(read_whole_file(vcd_b).find("$scope module kesp_usb_KSIM1001 $end"), std::string::npos);
}

}  // namespace
