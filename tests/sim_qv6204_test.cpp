// The simulated QV6204 behind the board: register map, FIFO and conversions,
// reached with native SMBus word transfers (chip words high byte first).
#include <gtest/gtest.h>

#include <string>

#include "sim/board.h"

using kespsim::Board;

namespace {

// Each test gets its own board and speaks to it in whole command frames, so every read() and
// write() also checks the closing status byte 0xB0. A write to 0x62 starts conversions, whose
// results come out one per read of 0x80. Reads change state: the first one after a start, of 0x80
// or of the flag word at 0xEA, reports busy and ends the busy phase, so the order of reads matters
// in the tests below.
class QV6204 : public ::testing::Test {
protected:
    // Sends one byte (the code) and asks for two back, hence 0x01 and 0x02 before 0x4E. A reply of
    // 0xF7 0xFF 0xB0 gives 0xF7FF; the casts to uint8_t keep a negative char from sign-extending
    // over the high byte.
    uint16_t read(uint8_t code) {
        std::string reply = board.exchange({'\xA0', 0x05, 0x01, 0x02, 0x4E, static_cast<char>(code)});
        EXPECT_EQ(reply.size(), 3u);
        EXPECT_EQ(static_cast<uint8_t>(reply.back()), 0xB0);
        return static_cast<uint16_t>(static_cast<uint8_t>(reply[0]) << 8 | static_cast<uint8_t>(reply[1]));
    }
    // Three bytes go out and none are asked for, so the status byte is the whole reply.
    void write(uint8_t code, uint16_t value) {
        std::string reply = board.exchange({'\xA0', 0x05, 0x03, 0x00, 0x4E, static_cast<char>(code),
                                            static_cast<char>(value >> 8), static_cast<char>(value)});
        EXPECT_EQ(reply, "\xB0");
    }
    void connect_writes() {
        const std::pair<uint8_t, uint16_t> writes[] = {{0x64, 0x0008}, {0x64, 0x0008}, {0x74, 0x00FF}, {0x76, 0x0000},
                                                       {0x7A, 0x00FF}, {0x7C, 0x0000}, {0x78, 0x00CC}, {0x7E, 0x0000}};
        for (auto [code, value] : writes) {
            write(code, value);
            EXPECT_EQ(read(0xEA), 0xF200) << "FLAG after writing code " << int(code);
        }
    }
    Board board;
};

TEST_F(QV6204, ExpectedValuesHoldAfterConnectWrites) {
    EXPECT_EQ(read(0xB4), 0xF000) << "HIWIPE1 before the connect-time writes";
    EXPECT_EQ(read(0xB8), 0xF000) << "FINE1 before the connect-time writes";
    connect_writes();
    // A register holds 12 bits and reads with its top four set: 0x00FF written through 0x74 comes
    // back at 0xB4 as 0xF0FF.
    const std::pair<uint8_t, uint16_t> expected[] = {
        {0xA0, 0xF7FF}, {0xA2, 0xF800}, {0xA4, 0xFFFF}, {0xA6, 0xF000}, {0xA8, 0xF7FF}, {0xAA, 0xF800}, {0xAC, 0xFFFF},
        {0xAE, 0xF000}, {0xB0, 0xF000}, {0xB2, 0xF000}, {0xB4, 0xF0FF}, {0xB6, 0xF000}, {0xBA, 0xF0FF}, {0xBC, 0xF000},
        {0xB8, 0xF0CC}, {0xBE, 0xF000}, {0xE0, 0xFF00}, {0x80, 0xF200}, {0xEA, 0xF200}};
    for (auto [code, value] : expected) EXPECT_EQ(read(code), value) << "read code " << std::hex << int(code);
}

TEST_F(QV6204, EveryWriteCodeLandsInItsReadRegisterAsTwelveBits) {
    const std::pair<uint8_t, uint8_t> map[] = {
        {0x20, 0xA0}, {0x22, 0xA2}, {0x24, 0xA4}, {0x26, 0xA6}, {0x28, 0xA8}, {0x2A, 0xAA}, {0x2C, 0xAC},
        {0x2E, 0xAE}, {0x30, 0xB0}, {0x32, 0xB2}, {0x60, 0xE0}, {0x34, 0xB4}, {0x74, 0xB4}, {0x36, 0xB6},
        {0x76, 0xB6}, {0x3A, 0xBA}, {0x7A, 0xBA}, {0x3C, 0xBC}, {0x7C, 0xBC}, {0x50, 0xB8}, {0x52, 0xB8},
        {0x38, 0xB8}, {0x78, 0xB8}, {0x54, 0xBE}, {0x56, 0xBE}, {0x3E, 0xBE}, {0x7E, 0xBE}};
    uint16_t value = 0x1001;
    for (auto [wr, rd] : map) {
        // The first value is 0x1001 * 7 + 0x0135 = 0x713C, read back as 0xF13C. Successive values
        // always differ in their low 12 bits, and codes that share a read register stand next to
        // each other, so a write that did not land would show the previous value and fail.
        value = static_cast<uint16_t>(value * 7 + 0x0135);
        write(wr, value);
        EXPECT_EQ(read(rd), 0xF000 | (value & 0x0FFF)) << "write code " << std::hex << int(wr);
        EXPECT_EQ(read(0xEA), 0xF200);
    }
    EXPECT_EQ(read(0xFF), 0xFFFF) << "undefined read code";
    const uint16_t th1 = read(0xA0);
    write(0xA0, 0x0123);  // a read code is no write code
    EXPECT_EQ(read(0xA0), th1);
}

TEST_F(QV6204, ConversionIsBusyOnceThenTaggedResultsThenFlagWord) {
    write(0x78, 0x0300);  // FINECALTHRU1: fine DAC 1 output at once
    write(0x62, 0x0007);  // internal, DXP1, CS1
    EXPECT_EQ(read(0x80), 0xFA00) << "busy, FIFO empty";
    EXPECT_EQ(read(0xEA), 0xF000) << "results waiting";
    EXPECT_EQ(read(0x80), 0x0000 | 25 * 8);
    EXPECT_EQ(read(0x80), 0x1000 | 30 * 8);
    // The top four bits are the channel tag, here 2, and 0x0300 / 16 = 0x30.
    EXPECT_EQ(read(0x80), 0x2030) << "CS1 = fine DAC output / 16";
    EXPECT_EQ(read(0x80), 0xF200);
}

TEST_F(QV6204, WiperWritesReachTheOutputOnLdac) {
    write(0x78, 0x0300);
    write(0x50, 0x0200);  // FINE1: input register only
    write(0x62, 0x0004);
    // Uses up the busy answer, so that the next read gets the result.
    read(0x80);
    EXPECT_EQ(read(0x80), 0x2030);
    write(0x66, 0x0004);  // LDAC FINE1
    write(0x62, 0x0004);
    read(0x80);
    EXPECT_EQ(read(0x80), 0x2020);
}

TEST_F(QV6204, SclrClearsFifoOrResetsEverything) {
    // 0x7F selects seven channels a round. Reading the flag word in each round sees the busy bit
    // 0x800 and ends that conversion, leaving its results in the FIFO.
    for (int i = 0; i < 3; ++i) {  // 21 results for a FIFO of 16
        write(0x62, 0x007F);
        EXPECT_EQ(read(0xEA) & 0x800, 0x800);
    }
    EXPECT_EQ(read(0xEA), 0xF100) << "results waiting, overflow";
    write(0x68, 0x0040);
    EXPECT_EQ(read(0xEA), 0xF200);
    connect_writes();
    write(0x20, 0x0123);
    // Unlike 0x0040 above, this also puts the registers back: 0x0123 in 0xA0 and the 0x00CC left
    // by connect_writes() in 0xB8 are both gone.
    write(0x68, 0x0200);
    EXPECT_EQ(read(0xA0), 0xF7FF);
    EXPECT_EQ(read(0xB8), 0xF000);
    EXPECT_EQ(read(0xE0), 0xFF00);
}

// The device menu's default servo run: output wr_FINECALTHRU1 from 0x0300 in
// steps of 1, input from the FIFO with CS1 conversions, target 0x0020 +- 1.
TEST_F(QV6204, DefaultServoRunConverges) {
    connect_writes();
    uint16_t output = 0x0300;
    int in_band_passes = 0, passes = 0;
    // A result takes three passes: start, busy, result. The first one still measures the 0x00CC
    // from connect_writes(), and from there the output steps down to 0x21F, where 0x21F / 16 =
    // 0x21 enters the band. That makes some 237 results, or about 710 passes.
    for (; passes < 2000 && in_band_passes < 10; ++passes) {
        uint16_t word = read(0x80);
        // A top nibble of 0xF marks the flag word instead of a result; a new conversion is started
        // only when it is not busy.
        if ((word & 0xF000) == 0xF000) {
            if (!(word & 0x800)) write(0x62, 0x0004);
            continue;
        }
        int input = word & 0x0FFF;
        if (input > 0x20 + 1)
            --output;
        else if (input < 0x20 - 1)
            ++output;
        else
            ++in_band_passes;
        write(0x78, output);
    }
    EXPECT_EQ(in_band_passes, 10) << "not converged after " << passes << " passes";
    EXPECT_LT(passes, 1500);
}

}  // namespace
