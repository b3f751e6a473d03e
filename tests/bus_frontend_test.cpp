// The calls that spare the programs above the library its command set: the
// I2C functionality mask, the SPI transfer of any length and the clock
// command, against the simulated board.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#ifdef __linux__
#include <linux/i2c.h>
#endif

#include "kespcomm/kespcomm.h"
#include "support/bus_sim.h"

namespace {

constexpr int kGeneric7 = 0x48;    // stores what is written, reads it back
constexpr int kInverting7 = 0x49;  // answers the inverse of what it was sent

// I2C, PEC and every SMBus transaction but host notify.
constexpr uint32_t kExpectedMask = 0x0FFF8009u;
#ifdef __linux__
static_assert(kExpectedMask == (I2C_FUNC_I2C | I2C_FUNC_SMBUS_PEC | I2C_FUNC_SMBUS_QUICK | I2C_FUNC_SMBUS_BYTE |
                                I2C_FUNC_SMBUS_BYTE_DATA | I2C_FUNC_SMBUS_WORD_DATA | I2C_FUNC_SMBUS_PROC_CALL |
                                I2C_FUNC_SMBUS_BLOCK_PROC_CALL | I2C_FUNC_SMBUS_BLOCK_DATA | I2C_FUNC_SMBUS_I2C_BLOCK),
              "the kernel's bits");
#endif

class FrontEndSim : public SimBus {
protected:
    void SetUp() override {
        SimBus::SetUp();
        sim_board().settings().inverting_addr8 = kInverting7 << 1;
    }
};

// ---- KespI2CFunctionality ----

// What the mask offers, each bit with a transaction it promises.
struct Offer {
    uint32_t bit;
    std::function<bool()> run;
};

bool smbus(int addr7, int rw, int size, KespSMBusData d = KespSMBusData{}, bool pec = false, int command = 0x21) {
    return KespSMBusTransfer(addr7, rw, command, size, &d, pec);
}

KespSMBusData block_of(uint8_t count) {
    KespSMBusData d{};
    d.block[0] = count;
    for (uint8_t i = 1; i <= count; ++i) d.block[i] = uint8_t(0x40 + i);
    return d;
}

std::vector<Offer> offers() {
    return {
        {KESP_I2C_FUNC_I2C,
         [] {
             uint8_t out[2] = {0x21, 0x99}, in[1] = {};
             KespI2CMessage m[] = {{kGeneric7, 0, 2, out}, {kGeneric7, 0, 1, out}, {kGeneric7, KESP_I2C_M_RD, 1, in}};
             return KespI2CTransfer(m, 3) && in[0] == 0x99;
         }},
        {KESP_I2C_FUNC_SMBUS_PEC,
         [] {
             // The device checks no PEC: what it was written is read back with one.
             return smbus(kGeneric7, KESP_SMBUS_WRITE, KESP_SMBUS_WORD_DATA) &&
                    smbus(kGeneric7, KESP_SMBUS_READ, KESP_SMBUS_WORD_DATA, {}, true);
         }},
        {KESP_I2C_FUNC_SMBUS_QUICK, [] { return smbus(kGeneric7, KESP_SMBUS_WRITE, KESP_SMBUS_QUICK); }},
        {KESP_I2C_FUNC_SMBUS_READ_BYTE, [] { return smbus(kGeneric7, KESP_SMBUS_READ, KESP_SMBUS_BYTE); }},
        {KESP_I2C_FUNC_SMBUS_WRITE_BYTE, [] { return smbus(kGeneric7, KESP_SMBUS_WRITE, KESP_SMBUS_BYTE); }},
        {KESP_I2C_FUNC_SMBUS_READ_BYTE_DATA, [] { return smbus(kGeneric7, KESP_SMBUS_READ, KESP_SMBUS_BYTE_DATA); }},
        {KESP_I2C_FUNC_SMBUS_WRITE_BYTE_DATA, [] { return smbus(kGeneric7, KESP_SMBUS_WRITE, KESP_SMBUS_BYTE_DATA); }},
        {KESP_I2C_FUNC_SMBUS_READ_WORD_DATA, [] { return smbus(kGeneric7, KESP_SMBUS_READ, KESP_SMBUS_WORD_DATA); }},
        {KESP_I2C_FUNC_SMBUS_WRITE_WORD_DATA, [] { return smbus(kGeneric7, KESP_SMBUS_WRITE, KESP_SMBUS_WORD_DATA); }},
        {KESP_I2C_FUNC_SMBUS_PROC_CALL, [] { return smbus(kInverting7, KESP_SMBUS_WRITE, KESP_SMBUS_PROC_CALL); }},
        {KESP_I2C_FUNC_SMBUS_WRITE_BLOCK_DATA,
         [] { return smbus(kGeneric7, KESP_SMBUS_WRITE, KESP_SMBUS_BLOCK_DATA, block_of(5)); }},
        {KESP_I2C_FUNC_SMBUS_READ_BLOCK_DATA, [] { return smbus(kGeneric7, KESP_SMBUS_READ, KESP_SMBUS_BLOCK_DATA); }},
        {KESP_I2C_FUNC_SMBUS_BLOCK_PROC_CALL,
         [] { return smbus(kInverting7, KESP_SMBUS_WRITE, KESP_SMBUS_BLOCK_PROC_CALL, block_of(3), false, 0x80); }},
        {KESP_I2C_FUNC_SMBUS_WRITE_I2C_BLOCK,
         [] { return smbus(kGeneric7, KESP_SMBUS_WRITE, KESP_SMBUS_I2C_BLOCK_DATA, block_of(4)); }},
        {KESP_I2C_FUNC_SMBUS_READ_I2C_BLOCK,
         [] { return smbus(kGeneric7, KESP_SMBUS_READ, KESP_SMBUS_I2C_BLOCK_DATA, block_of(4)); }},
    };
}

// A board with native commands and one without offer the same, and each
// carries out every transaction offered.
TEST_F(FrontEndSim, FunctionalityIsTheSameOnANativeAndAPortableBoardAndHoldsOnBoth) {
    for (bool native : {true, false}) {
        SCOPED_TRACE(native ? "native board" : "board without native commands");
        sim_board().settings().native_commands = native;
        EXPECT_EQ(KespSupportsNativeSMBusCommands(), native);
        EXPECT_EQ(KespI2CFunctionality(), kExpectedMask);
        uint32_t covered = 0;
        for (const Offer& o : offers()) {
            SCOPED_TRACE(o.bit);
            ASSERT_NE(KespI2CFunctionality() & o.bit, 0u) << "offered";
            EXPECT_TRUE(o.run()) << KespFaultText(KespLastFault());
            covered |= o.bit;
        }
        EXPECT_EQ(covered, kExpectedMask) << "every bit offered is tried";
    }
}

TEST(Functionality, NeedsNoBoardAndSendsNothing) {
    EXPECT_EQ(KespI2CFunctionality(), kExpectedMask);
    EXPECT_EQ(KespBoardConnected(), 0);
}

// ---- KespSpiTransferLong ----

Bytes counting(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + 3);
    return b;
}

// The simulated slave answers each byte with the one sent before it, so a
// byte lost or repeated where one command ends and the next begins shows.
TEST_F(FrontEndSim, SpiTransferOfAThousandBytesComesBackWhole) {
    const Bytes mosi = counting(1000);
    Bytes miso(1000, 0xEE);
    BusTrace t = trace([&] { EXPECT_TRUE(KespSpiTransferLong(1000, mosi.data(), miso.data())); });
    EXPECT_EQ(KespLastFault(), KESP_FAULT_NONE);
    EXPECT_EQ(miso[0], 0x00) << "the shift register after the reset";
    for (size_t i = 1; i < miso.size(); ++i) ASSERT_EQ(miso[i], mosi[i - 1]) << i;
    ASSERT_EQ(t.exchanges.size(), 11u);
    for (size_t k = 0; k < t.exchanges.size(); ++k) {
        const size_t n = k < 10 ? 99 : 10;
        ASSERT_EQ(t.exchanges[k].sent.size(), 2 * n) << k;
        EXPECT_EQ(t.exchanges[k].sent[0], 0xAF);
        EXPECT_EQ(t.exchanges[k].sent[1], mosi[99 * k]) << "in order, chip select not moved";
    }
    EXPECT_EQ(t.comments.size(), 11u);
    EXPECT_EQ(t.comments.front(), "KespSpiTransfer(99 bytes)");
    EXPECT_EQ(t.comments.back(), "KespSpiTransfer(10 bytes)");
}

TEST_F(FrontEndSim, SpiTransferUpTo99BytesIsOneKespSpiTransfer) {
    const Bytes mosi = counting(99);
    Bytes miso(99);
    BusTrace t = trace([&] { EXPECT_TRUE(KespSpiTransferLong(99, mosi.data(), miso.data())); });
    ASSERT_EQ(t.exchanges.size(), 1u);
    EXPECT_EQ(t.comments, std::vector<std::string>{"KespSpiTransfer(99 bytes)"});
    EXPECT_EQ(miso[98], mosi[97]);
}

TEST_F(FrontEndSim, SpiTransferArgumentsOutsideItsRangeSendNothing) {
    uint8_t b[1] = {};
    struct Case {
        unsigned count;
        const uint8_t* mosi;
        uint8_t* miso;
        bool ok;
        int fault;
    } cases[] = {
        {0, nullptr, nullptr, true, KESP_FAULT_NONE},
        {1, nullptr, b, false, KESP_FAULT_INVALID},
        {1, b, nullptr, false, KESP_FAULT_INVALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        BusTrace t = trace([&] { EXPECT_EQ(KespSpiTransferLong(c.count, c.mosi, c.miso), c.ok); });
        EXPECT_EQ(KespLastFault(), c.fault);
        EXPECT_TRUE(t.exchanges.empty());
    }
}

// A board that stops answering in the second command: the first command's
// bytes are kept, nothing after the failed one is touched or sent.
TEST_F(FrontEndSim, SpiTransferStopsAtTheCommandThatFails) {
    const Bytes mosi = counting(300);
    Bytes miso(300, 0xEE);
    size_t exchanges = 0;
    BusTrace t = trace([&] {
        ASSERT_TRUE(KespSpiTransferLong(99, mosi.data(), miso.data()));
        sim_board().settings().mute = true;
        EXPECT_FALSE(KespSpiTransferLong(300, mosi.data(), miso.data()));
    });
    EXPECT_EQ(KespLastFault(), KESP_FAULT_TIMEOUT);
    for (const Exchange& e : t.exchanges)
        if (!e.sent.empty() && e.sent[0] == 0xAF) ++exchanges;
    EXPECT_EQ(exchanges, 2u) << "one command of the first transfer, one of the second";
    for (size_t i = 99; i < miso.size(); ++i) ASSERT_EQ(miso[i], 0xEE) << i;
}

// A reply of full length whose status bytes are not the exchange's (the
// simulated board never answers so): KespSpiTransfer succeeds on it, the long
// transfer does not.
TEST_F(FrontEndSim, SpiTransferWithAForeignStatusByteFails) {
    const uint8_t mosi[2] = {0x11, 0x22};
    uint8_t miso[2] = {};
    ScriptedLink link({{0x05, 0xBF, 0x06, 0xB1}});
    EXPECT_FALSE(KespSpiTransferLong(2, mosi, miso));
    EXPECT_EQ(KespLastFault(), KESP_FAULT_BAD_STATUS);
    EXPECT_EQ(miso[0], 0x05);
}

// ---- KespClockCommand ----

TEST_F(FrontEndSim, ClockCommandSendsTheDescriptorAndGivesTheOneInForce) {
    sim_board().settings().spi_clock_floor = 0x10;
    struct Case {
        int clock, descriptor;
        const char* sent;
        uint8_t in_force;
    } cases[] = {
        {KESP_CLOCK_I2C_SCL, KESP_DESCRIPTOR_QUERY, "0xA6 0x80", 0x30},
        {KESP_CLOCK_I2C_SCL, KESP_DESCRIPTOR_400KHZ, "0xA6 0x24", 0x24},
        {KESP_CLOCK_I2C_SCL, KESP_DESCRIPTOR_QUERY, "0xA6 0x80", 0x24},
        {KESP_CLOCK_SPI, KESP_DESCRIPTOR_SLOWEST, "0xAD 0x79", 0x79},
        {KESP_CLOCK_SPI, KESP_DESCRIPTOR_FASTEST, "0xAD 0x00", 0x10},  // the board's floor
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        uint8_t in_force = 0xEE;
        BusTrace t = trace([&] { EXPECT_EQ(KespClockCommand(c.clock, c.descriptor, &in_force), KESP_CLOCK_IN_FORCE); });
        EXPECT_EQ(KespLastFault(), KESP_FAULT_NONE);
        EXPECT_EQ(in_force, c.in_force);
        EXPECT_EQ(hex_all(t.sent()), std::vector<std::string>{c.sent});
        EXPECT_TRUE(t.comments.empty()) << "the exchange alone is listed";
    }
    EXPECT_EQ(sim_board().scl_clock(), 0x24);
    EXPECT_EQ(sim_board().spi_clock(), 0x10);
}

TEST_F(FrontEndSim, ClockCommandFailures) {
    struct Case {
        const char* name;
        std::vector<Bytes> replies;  // none: the simulated board, disconnected
        int clock, descriptor;
        int outcome, fault;
        bool sends;
    } cases[] = {
        {"another clock", {{0x30, 0xB6}}, 2, 0x30, KESP_CLOCK_NOT_SENT, KESP_FAULT_INVALID, false},
        {"descriptor above a byte",
         {{0x30, 0xB6}},
         KESP_CLOCK_I2C_SCL,
         0x100,
         KESP_CLOCK_NOT_SENT,
         KESP_FAULT_INVALID,
         false},
        {"negative descriptor", {{0x30, 0xB6}}, KESP_CLOCK_SPI, -1, KESP_CLOCK_NOT_SENT, KESP_FAULT_INVALID, false},
        {"another command's status",
         {{0x30, 0xBD}},
         KESP_CLOCK_I2C_SCL,
         0x30,
         KESP_CLOCK_BAD_REPLY,
         KESP_FAULT_BAD_STATUS,
         true},
        {"short reply", {{0x30}}, KESP_CLOCK_SPI, 0x30, KESP_CLOCK_BAD_REPLY, KESP_FAULT_BAD_REPLY, true},
        {"no reply", {{}}, KESP_CLOCK_SPI, 0x30, KESP_CLOCK_BAD_REPLY, KESP_FAULT_TIMEOUT, true},
        {"no board", {}, KESP_CLOCK_I2C_SCL, 0x30, KESP_CLOCK_NOT_SENT, KESP_FAULT_NO_BOARD, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t in_force = 0xEE;
        if (c.replies.empty()) {
            KespBoardDisconnect();
            EXPECT_EQ(KespClockCommand(c.clock, c.descriptor, &in_force), c.outcome);
            EXPECT_EQ(KespLastFault(), c.fault);
        } else {
            ScriptedLink link(c.replies);
            EXPECT_EQ(KespClockCommand(c.clock, c.descriptor, &in_force), c.outcome);
            EXPECT_EQ(KespLastFault(), c.fault);
            EXPECT_EQ(link.sent.size(), c.sends ? 1u : 0u);
        }
        EXPECT_EQ(in_force, 0xEE) << "left as it was";
    }
}

}  // namespace
