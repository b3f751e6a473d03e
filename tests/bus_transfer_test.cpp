// The transfer layer through the C API against the simulated board: the
// fault of each kind of failure (KespLastFault, KespFaultErrno), SMBus
// transactions of every size in both forms, I2C message lists, and the bus
// clocks in hertz.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>

#include "kespcomm/kespcomm.h"
#include "sim/d2xx_standin.h"
#include "support/bus_sim.h"
#include "support/sim_setup.h"

namespace {

constexpr int kGeneric7 = 0x48;    // the generic device (8-bit 0x90): answers what was written
constexpr int kInverting7 = 0x49;  // the inverting device, put on the bus at 8-bit 0x92
constexpr int kAbsent7 = 0x38;     // nobody answers here
constexpr int kAlert7 = 0x0C;      // the Alert Response Address: takes its address, no data

class TransferSim : public SimBus {
protected:
    void SetUp() override {
        SimBus::SetUp();
        sim_board().settings().inverting_addr8 = 0x92;
    }
    // The two forms: portable (no capability query) or native (the board's mask).
    void use_form(bool native) {
        if (native) {
            ASSERT_TRUE(KespSupportsNativeSMBusCommands());
        }
    }
};

KespSMBusData word_data(uint16_t w) {
    KespSMBusData d{};
    d.word = w;
    return d;
}

KespSMBusData block_data(std::initializer_list<uint8_t> bytes) {
    KespSMBusData d{};
    d.block[0] = uint8_t(bytes.size());
    unsigned i = 1;
    for (uint8_t b : bytes) d.block[i++] = b;
    return d;
}

Bytes block_bytes(const KespSMBusData& d) { return Bytes(d.block, d.block + 1 + d.block[0]); }

// ---- faults ----

struct FaultCase {
    const char* name;
    bool native;
    std::function<void()> arrange;  // on the connected board
    std::function<bool()> call;
    int fault;
    int error_number;
};

TEST_F(TransferSim, EachFailureGivesItsFaultAndErrno) {
    KespSMBusData d{};
    uint16_t w = 0;
    uint8_t count = 0, block[32];
    // The board is made anew for each case: its settings are looked up each time.
    const auto board = [] { return &sim_board().settings(); };
    const FaultCase cases[] = {
        {"absent address, portable", false, [] {},
         [&] { return KespSMBusTransfer(kAbsent7, KESP_SMBUS_READ, 0x10, KESP_SMBUS_BYTE_DATA, &d, false); },
         KESP_FAULT_ADDRESS_NACK, ENXIO},
        {"absent address, native", true, [] {},
         [&] { return KespSMBusTransfer(kAbsent7, KESP_SMBUS_READ, 0x10, KESP_SMBUS_WORD_DATA, &d, false); },
         KESP_FAULT_ADDRESS_NACK, ENXIO},
        {"absent address, existing call", false, [] {}, [&] { return KespSMBusReadWord(kAbsent7 << 1, 0x10, &w); },
         KESP_FAULT_ADDRESS_NACK, ENXIO},
        {"data not acknowledged", false, [&] { board()->alert_from = 0x90; },
         [&] { return KespSMBusTransfer(kAlert7, KESP_SMBUS_WRITE, 0x55, KESP_SMBUS_BYTE, nullptr, false); },
         KESP_FAULT_DATA_NACK, EIO},
        {"data not acknowledged, existing call", false, [&] { board()->alert_from = 0x90; },
         [&] { return KespSMBusWriteByte(kAlert7 << 1, 0x01, 0x02); }, KESP_FAULT_DATA_NACK, EIO},
        {"silent board", false, [&] { board()->mute = true; },
         [&] { return KespSMBusTransfer(kGeneric7, KESP_SMBUS_READ, 0x10, KESP_SMBUS_BYTE_DATA, &d, false); },
         KESP_FAULT_TIMEOUT, ETIMEDOUT},
        // The second call finds the link out of step and the board silent to its resynchronising query too.
        {"silent board, again", false,
         [&] {
             board()->mute = true;
             EXPECT_FALSE(KespSMBusTransfer(kGeneric7, KESP_SMBUS_READ, 0x10, KESP_SMBUS_BYTE_DATA, &d, false));
         },
         [&] { return KespSMBusTransfer(kGeneric7, KESP_SMBUS_READ, 0x10, KESP_SMBUS_BYTE_DATA, &d, false); },
         KESP_FAULT_TIMEOUT, ETIMEDOUT},
        // Gone while the link was out of step: the resynchronising query finds the port dead.
        {"board gone after a time-out", false,
         [&] {
             board()->mute = true;
             EXPECT_FALSE(KespSMBusTransfer(kGeneric7, KESP_SMBUS_READ, 0x10, KESP_SMBUS_BYTE_DATA, &d, false));
             kespsim::standin::unplug(0);
         },
         [&] { return KespSMBusTransfer(kGeneric7, KESP_SMBUS_READ, 0x10, KESP_SMBUS_BYTE_DATA, &d, false); },
         KESP_FAULT_BOARD_GONE, ENODEV},
        {"late reply", true, [&] { board()->reply_delay_us = 100000; },
         [&] { return KespSMBusTransfer(kGeneric7, KESP_SMBUS_READ, 0x10, KESP_SMBUS_WORD_DATA, &d, false); },
         KESP_FAULT_TIMEOUT, ETIMEDOUT},
        {"reply cut short", false, [&] { board()->reply_drop = 1; },
         [&] { return KespSMBusTransfer(kGeneric7, KESP_SMBUS_READ, 0x10, KESP_SMBUS_BYTE_DATA, &d, false); },
         KESP_FAULT_BAD_REPLY, EPROTO},
        {"board gone", false, [] { kespsim::standin::unplug(0); },
         [&] { return KespSMBusTransfer(kGeneric7, KESP_SMBUS_READ, 0x10, KESP_SMBUS_BYTE_DATA, &d, false); },
         KESP_FAULT_BOARD_GONE, ENODEV},
        {"board gone, existing call", false, [] { kespsim::standin::unplug(0); },
         [&] { return KespSMBusReadWord(kGeneric7 << 1, 0x10, &w); }, KESP_FAULT_BOARD_GONE, ENODEV},
        // A word stored at 0x10 is read as a byte: its high byte comes where the PEC should.
        {"PEC mismatch", false, [] { ASSERT_TRUE(KespSMBusWriteWord(0x90, 0x10, 0x1234)); },
         [&] { return KespSMBusTransfer(kGeneric7, KESP_SMBUS_READ, 0x10, KESP_SMBUS_BYTE_DATA, &d, true); },
         KESP_FAULT_PEC, EBADMSG},
        {"PEC mismatch, native", true, [] { ASSERT_TRUE(KespSMBusWriteWord(0x90, 0x10, 0x1234)); },
         [&] { return KespSMBusTransfer(kGeneric7, KESP_SMBUS_READ, 0x10, KESP_SMBUS_BYTE_DATA, &d, true); },
         KESP_FAULT_PEC, EBADMSG},
        {"block read with PEC on a board without native commands", false,
         [&] {
             board()->native_commands = false;
             EXPECT_FALSE(KespSupportsNativeSMBusCommands());
         },
         [&] { return KespSMBusReadBlockPEC(0x90, 0x20, &count, block, sizeof block); }, KESP_FAULT_UNSUPPORTED,
         EOPNOTSUPP},
        {"a size without a transaction", false, [] {},
         [&] { return KespSMBusTransfer(kGeneric7, KESP_SMBUS_READ, 0x10, 6, &d, false); }, KESP_FAULT_UNSUPPORTED,
         EOPNOTSUPP},
        {"address above 7 bits", false, [] {},
         [&] { return KespSMBusTransfer(0x80, KESP_SMBUS_READ, 0x10, KESP_SMBUS_BYTE_DATA, &d, false); },
         KESP_FAULT_INVALID, EINVAL},
        {"block count 0", true, [&] { d = block_data({}); },
         [&] { return KespSMBusTransfer(kGeneric7, KESP_SMBUS_WRITE, 0x20, KESP_SMBUS_BLOCK_DATA, &d, false); },
         KESP_FAULT_INVALID, EINVAL},
        {"no data for a read", false, [] {},
         [&] { return KespSMBusTransfer(kGeneric7, KESP_SMBUS_READ, 0x10, KESP_SMBUS_WORD_DATA, nullptr, false); },
         KESP_FAULT_INVALID, EINVAL},
        {"empty message list", false, [] {}, [] { return KespI2CTransfer(nullptr, 0); }, KESP_FAULT_INVALID, EINVAL},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        disconnect_sim_board();
        ASSERT_TRUE(connect_sim_board());
        sim_board().settings().inverting_addr8 = 0x92;
        use_form(c.native);
        c.arrange();
        const bool invalid = c.fault == KESP_FAULT_INVALID || c.error_number == EOPNOTSUPP;
        BusTrace t = trace([&] { EXPECT_FALSE(c.call()); });
        EXPECT_EQ(KespLastFault(), c.fault) << KespFaultText(KespLastFault());
        EXPECT_EQ(KespFaultErrno(KespLastFault()), c.error_number);
        if (invalid) {
            EXPECT_TRUE(t.exchanges.empty()) << "refused before any bus traffic";
        }
    }
}

// A failure is not carried over: the next call that succeeds clears it.
TEST_F(TransferSim, SuccessClearsTheFault) {
    use_form(true);
    KespSMBusData d{};
    sim_board().settings().mute = true;
    EXPECT_FALSE(KespSMBusTransfer(kGeneric7, KESP_SMBUS_READ, 0x10, KESP_SMBUS_WORD_DATA, &d, false));
    EXPECT_EQ(KespLastFault(), KESP_FAULT_TIMEOUT);
    sim_board().settings().mute = false;
    d = word_data(0xBEEF);
    ASSERT_TRUE(KespSMBusTransfer(kGeneric7, KESP_SMBUS_WRITE, 0x11, KESP_SMBUS_WORD_DATA, &d, false))
        << KespFaultText(KespLastFault());
    d = word_data(0);
    ASSERT_TRUE(KespSMBusTransfer(kGeneric7, KESP_SMBUS_READ, 0x11, KESP_SMBUS_WORD_DATA, &d, false));
    EXPECT_EQ(d.word, 0xBEEF);
    EXPECT_EQ(KespLastFault(), KESP_FAULT_NONE);
}

// A board that went away stays gone for every later call, until a new connection.
TEST_F(TransferSim, AGoneBoardStaysGoneUntilConnectedAgain) {
    KespSMBusData d{};
    kespsim::standin::unplug(0);
    EXPECT_FALSE(KespSMBusTransfer(kGeneric7, KESP_SMBUS_READ, 0x10, KESP_SMBUS_BYTE_DATA, &d, false));
    EXPECT_EQ(KespLastFault(), KESP_FAULT_BOARD_GONE);
    EXPECT_EQ(KespBoardConnected(), 0);
    uint32_t hz = 0;
    EXPECT_FALSE(KespI2CGetClockHz(&hz));
    EXPECT_EQ(KespLastFault(), KESP_FAULT_BOARD_GONE);
    KespBoardDisconnect();
    EXPECT_FALSE(KespI2CGetClockHz(&hz));
    EXPECT_EQ(KespLastFault(), KESP_FAULT_NO_BOARD);
    EXPECT_EQ(KespFaultErrno(KESP_FAULT_NO_BOARD), ENODEV);
    kespsim::standin::replug(0);
    ASSERT_EQ(KespBoardConnect(), 1);
    EXPECT_TRUE(KespI2CGetClockHz(&hz));
    EXPECT_EQ(KespLastFault(), KESP_FAULT_NONE);
}

// The fault is each thread's own.
TEST(TransferFaults, EachThreadHasItsOwnFault) {
    EXPECT_FALSE(KespSMBusTransfer(0x80, KESP_SMBUS_READ, 0, KESP_SMBUS_BYTE, nullptr, false));
    int other = -1;
    std::thread([&] {
        other = KespLastFault();
        KespI2CTransfer(nullptr, 0);
    }).join();
    EXPECT_EQ(other, KESP_FAULT_NONE);
    EXPECT_EQ(KespLastFault(), KESP_FAULT_INVALID);
    KespSMBusData d{};
    std::thread([&] {
        KespSMBusTransfer(0x48, 2, 0, KESP_SMBUS_BYTE, &d, false);
        other = KespLastFault();
    }).join();
    EXPECT_EQ(other, KESP_FAULT_INVALID);
    EXPECT_EQ(KespFaultText(KespLastFault()), std::string("invalid argument"));
}

// A search that finds only a board another program holds says so.
TEST(TransferFaults, ABoardHeldByAnotherProgramIsBusy) {
    use_simulated_board();
    void* holder = nullptr;
    ASSERT_EQ(FT_Open(0, &holder), 0u);
    EXPECT_EQ(KespBoardConnectAnyUSB(), 0);
    EXPECT_EQ(KespLastFault(), KESP_FAULT_BUSY);
    EXPECT_EQ(KespFaultErrno(KespLastFault()), EBUSY);
    FT_Close(holder);
    EXPECT_EQ(KespBoardConnectAnyUSB(), 1);
    EXPECT_EQ(KespLastFault(), KESP_FAULT_NONE);
    disconnect_sim_board();
}

// ---- SMBus transactions ----

// A device whose answer differs from what it was sent: a process call gives
// back the inverted word, a block process call the inverted block.
TEST_F(TransferSim, ProcessCallsGetTheDevicesAnswerInBothForms) {
    for (bool native : {false, true}) {
        for (bool pec : {false, true}) {
            SCOPED_TRACE(std::string(native ? "native" : "portable") + (pec ? " with PEC" : ""));
            use_form(native);
            KespSMBusData d = word_data(0x1234);
            ASSERT_TRUE(KespSMBusTransfer(kInverting7, KESP_SMBUS_WRITE, 0x10, KESP_SMBUS_PROC_CALL, &d, pec))
                << KespFaultText(KespLastFault());
            EXPECT_EQ(d.word, 0xEDCB);
            d = block_data({0x01, 0x02, 0x03});
            ASSERT_TRUE(KespSMBusTransfer(kInverting7, KESP_SMBUS_WRITE, 0x80, KESP_SMBUS_BLOCK_PROC_CALL, &d, pec))
                << KespFaultText(KespLastFault());
            EXPECT_EQ(hex(block_bytes(d)), "0x03 0xFE 0xFD 0xFC");
        }
    }
    uint16_t w = 0;
    ASSERT_TRUE(KespSMBusProcessCall(0x92, 0x11, 0x00FF, &w));
    EXPECT_EQ(w, 0xFF00) << "the existing call sees the same device";
}

// Every size, written and read back through the generic device, in both forms
// and with and without PEC: what is read is what was written.
TEST_F(TransferSim, EverySizeWritesAndReadsBackInBothForms) {
    for (bool native : {false, true}) {
        for (bool pec : {false, true}) {
            SCOPED_TRACE(std::string(native ? "native" : "portable") + (pec ? " with PEC" : ""));
            use_form(native);
            KespSMBusData d{};
            // Written without PEC: the device would store the PEC byte as data.
            d.byte = 0x5A;
            ASSERT_TRUE(KespSMBusTransfer(kGeneric7, KESP_SMBUS_WRITE, 0x30, KESP_SMBUS_BYTE_DATA, &d, false));
            d.byte = 0;
            ASSERT_TRUE(KespSMBusTransfer(kGeneric7, KESP_SMBUS_READ, 0x30, KESP_SMBUS_BYTE_DATA, &d, pec));
            EXPECT_EQ(d.byte, 0x5A);

            d = word_data(0xA55A);
            ASSERT_TRUE(KespSMBusTransfer(kGeneric7, KESP_SMBUS_WRITE, 0x31, KESP_SMBUS_WORD_DATA, &d, false));
            d = word_data(0);
            ASSERT_TRUE(KespSMBusTransfer(kGeneric7, KESP_SMBUS_READ, 0x31, KESP_SMBUS_WORD_DATA, &d, pec));
            EXPECT_EQ(d.word, 0xA55A);

            d = block_data({0x10, 0x20, 0x30, 0x40, 0x50});
            ASSERT_TRUE(KespSMBusTransfer(kGeneric7, KESP_SMBUS_WRITE, 0x32, KESP_SMBUS_BLOCK_DATA, &d, false));
            d = KespSMBusData{};
            ASSERT_TRUE(KespSMBusTransfer(kGeneric7, KESP_SMBUS_READ, 0x32, KESP_SMBUS_BLOCK_DATA, &d, pec))
                << KespFaultText(KespLastFault());
            EXPECT_EQ(hex(block_bytes(d)), "0x05 0x10 0x20 0x30 0x40 0x50");

            // I2C block: no count byte on the bus; the read asks for block[0] bytes.
            d = block_data({0xC1, 0xC2, 0xC3});
            ASSERT_TRUE(KespSMBusTransfer(kGeneric7, KESP_SMBUS_WRITE, 0x33, KESP_SMBUS_I2C_BLOCK_DATA, &d, pec));
            EXPECT_EQ(hex(Bytes(sim_board().generic_device().stored(0x33))), "0xC1 0xC2 0xC3");
            d = block_data({0, 0});
            ASSERT_TRUE(KespSMBusTransfer(kGeneric7, KESP_SMBUS_READ, 0x33, KESP_SMBUS_I2C_BLOCK_DATA, &d, pec));
            EXPECT_EQ(hex(block_bytes(d)), "0x02 0xC1 0xC2");

            // Send byte / receive byte: the command alone is stored nothing; the
            // read gives the first byte stored at the command last written.
            ASSERT_TRUE(KespSMBusTransfer(kGeneric7, KESP_SMBUS_WRITE, 0x30, KESP_SMBUS_BYTE, nullptr, false));
            d.byte = 0;
            ASSERT_TRUE(KespSMBusTransfer(kGeneric7, KESP_SMBUS_READ, 0, KESP_SMBUS_BYTE, &d, pec));
            EXPECT_EQ(d.byte, 0x5A);

            EXPECT_TRUE(KespSMBusTransfer(kGeneric7, KESP_SMBUS_WRITE, 0, KESP_SMBUS_QUICK, nullptr, pec));
            EXPECT_TRUE(KespSMBusTransfer(kGeneric7, KESP_SMBUS_READ, 0, KESP_SMBUS_QUICK, nullptr, pec));
            EXPECT_FALSE(KespSMBusTransfer(kAbsent7, KESP_SMBUS_WRITE, 0, KESP_SMBUS_QUICK, nullptr, pec));
            EXPECT_EQ(KespLastFault(), KESP_FAULT_ADDRESS_NACK);
        }
    }
}

// The bytes on the wire: the portable form sends the kernel's message shape
// as primitives in one command string, with the PEC after the data; the
// native form one write-then-read.
TEST_F(TransferSim, WriteWithPecSendsThePecAfterTheData) {
    KespSMBusData d = word_data(0x1234);
    BusTrace t = trace(
        [&] { EXPECT_TRUE(KespSMBusTransfer(kGeneric7, KESP_SMBUS_WRITE, 0x10, KESP_SMBUS_WORD_DATA, &d, true)); });
    const uint8_t covered[] = {0x90, 0x10, 0x34, 0x12};
    const uint8_t pec = PEC_crc8(covered, 4, 0);
    ASSERT_EQ(t.exchanges.size(), 1u);
    EXPECT_EQ(hex(t.exchanges[0].sent),
              hex(Bytes{0xA0, 0x00, 0xA1, 0x90, 0xA1, 0x10, 0xA1, 0x34, 0xA1, 0x12, 0xA1, pec, 0xA3, 0x00}));
    EXPECT_EQ(hex(Bytes(sim_board().generic_device().stored(0x10))), hex(Bytes{0x34, 0x12, pec}));

    use_form(true);
    t = trace(
        [&] { EXPECT_TRUE(KespSMBusTransfer(kGeneric7, KESP_SMBUS_READ, 0x10, KESP_SMBUS_BYTE_DATA, &d, false)); });
    ASSERT_EQ(t.exchanges.size(), 1u);
    // On a native board the string ends with the capability query, whose
    // reply ends in the USB event character.
    EXPECT_EQ(hex(t.exchanges[0].sent), "0xA0 0x05 0x01 0x01 0x90 0x10 0xA0 0x02");
    EXPECT_EQ(d.byte, 0x34);
}

// ---- I2C message lists ----

// Three messages, one command string: a start, a repeated start between the
// messages, one stop.
TEST_F(TransferSim, ThreeMessagesGoAsOneTransaction) {
    for (bool native : {false, true}) {
        SCOPED_TRACE(native ? "native" : "portable");
        use_form(native);
        uint8_t store[] = {0x10, 0x34, 0x12};
        uint8_t command[] = {0x10};
        uint8_t got[2] = {};
        KespI2CMessage messages[] = {
            {kGeneric7, 0, 3, store}, {kGeneric7, 0, 1, command}, {kGeneric7, KESP_I2C_M_RD, 2, got}};
        BusTrace t = trace([&] { EXPECT_TRUE(KespI2CTransfer(messages, 3)) << KespFaultText(KespLastFault()); });
        ASSERT_EQ(t.exchanges.size(), 1u);
        // (A native board's string ends with the capability query.)
        EXPECT_EQ(hex(t.exchanges[0].sent),
                  std::string("0xA0 0x00 0xA1 0x90 0xA1 0x10 0xA1 0x34 0xA1 0x12 0xA0 0x01 0xA1 0x90 0xA1 0x10 0xA0 "
                              "0x01 0xA1 0x91 0xA2 0x01 0xA2 0x00 0xA3 0x00") +
                      (native ? " 0xA0 0x02" : ""));
        EXPECT_EQ(hex(Bytes(got, got + 2)), "0x34 0x12");
        EXPECT_EQ(KespLastFault(), KESP_FAULT_NONE);
    }
}

// KESP_I2C_M_RECV_LEN: the count byte decides the length; len comes back as
// count + 1. Portable: up to the count byte, then the rest; native: the block read.
TEST_F(TransferSim, ReceiveLengthReadsTheCountedBytes) {
    sim_board().generic_device().set_stored(0x20, {0x03, 0xA1, 0xA2, 0xA3});
    for (bool native : {false, true}) {
        SCOPED_TRACE(native ? "native" : "portable");
        use_form(native);
        uint8_t command[] = {0x20};
        uint8_t got[40] = {};
        KespI2CMessage messages[] = {{kGeneric7, 0, 1, command},
                                     {kGeneric7, KESP_I2C_M_RD | KESP_I2C_M_RECV_LEN, sizeof got, got}};
        BusTrace t = trace([&] { EXPECT_TRUE(KespI2CTransfer(messages, 2)) << KespFaultText(KespLastFault()); });
        EXPECT_EQ(messages[1].len, 4);
        EXPECT_EQ(hex(Bytes(got, got + 4)), "0x03 0xA1 0xA2 0xA3");
        ASSERT_FALSE(t.exchanges.empty());
        EXPECT_EQ(hex(t.exchanges[0].sent),
                  native ? "0xA0 0x07 0x90 0x20" : "0xA0 0x00 0xA1 0x90 0xA1 0x20 0xA0 0x01 0xA1 0x91 0xA2 0x01");
        if (!native) {
            ASSERT_EQ(t.exchanges.size(), 2u);
            EXPECT_EQ(hex(t.exchanges[1].sent), "0xA2 0x01 0xA2 0x01 0xA2 0x00 0xA3 0x00");
        }
    }
}

// A count byte of 0 or above 32, or more bytes than the room: a malformed
// reply; the transfer is ended, so the next one works.
TEST_F(TransferSim, ReceiveLengthRefusesBadCounts) {
    sim_board().generic_device().set_stored(0x21, {0x00});
    sim_board().generic_device().set_stored(0x22, std::vector<uint8_t>(41, 40));
    sim_board().generic_device().set_stored(0x23, {0x05, 1, 2, 3, 4, 5});
    for (bool native : {false, true}) {
        use_form(native);
        for (uint8_t cmd : {0x21, 0x22, 0x23}) {
            SCOPED_TRACE(std::string(native ? "native " : "portable ") + std::to_string(cmd));
            uint8_t command[] = {cmd};
            uint8_t got[5] = {};
            KespI2CMessage messages[] = {{kGeneric7, 0, 1, command},
                                         {kGeneric7, KESP_I2C_M_RD | KESP_I2C_M_RECV_LEN, sizeof got, got}};
            EXPECT_FALSE(KespI2CTransfer(messages, 2));
            EXPECT_EQ(KespLastFault(), KESP_FAULT_BAD_REPLY);
            EXPECT_EQ(KespFaultErrno(KespLastFault()), EPROTO);
            KespSMBusData d{};
            EXPECT_TRUE(KespSMBusTransfer(kGeneric7, KESP_SMBUS_READ, 0x23, KESP_SMBUS_BYTE_DATA, &d, false));
            EXPECT_EQ(d.byte, 0x05);
        }
    }
}

// A list longer than one reply buffer goes in as few command strings as it
// takes; a byte not acknowledged in the middle is a data fault, and the bus
// is stopped.
TEST_F(TransferSim, LongListsAreSplitAndADataNackStopsTheBus) {
    std::vector<uint8_t> bytes(200);
    for (unsigned i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
    bytes[0] = 0x40;
    KespI2CMessage write = {kGeneric7, 0, uint16_t(bytes.size()), bytes.data()};
    BusTrace t = trace([&] { EXPECT_TRUE(KespI2CTransfer(&write, 1)); });
    ASSERT_EQ(t.exchanges.size(), 2u);
    EXPECT_EQ(t.exchanges[0].reply.size() + t.exchanges[1].reply.size(), 203u);
    EXPECT_EQ(sim_board().generic_device().stored(0x40).size(), 199u);

    sim_board().settings().alert_from = 0x90;
    uint8_t data[] = {0x01, 0x02};
    KespI2CMessage to_alert = {kAlert7, 0, 2, data};
    t = trace([&] { EXPECT_FALSE(KespI2CTransfer(&to_alert, 1)); });
    EXPECT_EQ(KespLastFault(), KESP_FAULT_DATA_NACK);
    ASSERT_EQ(t.exchanges.size(), 1u) << "the stop was in the command string";
    KespSMBusData d{};
    EXPECT_TRUE(KespSMBusTransfer(kGeneric7, KESP_SMBUS_READ, 0x40, KESP_SMBUS_BYTE_DATA, &d, false));
}

// ---- clocks ----

TEST(DescriptorHertz, ConvertsBothWays) {
    const struct {
        int descriptor;
        uint32_t hz;
    } exact[] = {{0x30, 100000}, {0x24, 400000}, {0x20, 1000000}, {0x00, 100000000}, {0x79, 1}, {0x26, 250000}};
    for (const auto& c : exact) {
        EXPECT_EQ(KespDescriptorToHz(c.descriptor), c.hz) << c.descriptor;
        if (c.descriptor != 0x79) {
            EXPECT_EQ(KespDescriptorForHz(c.hz), c.descriptor) << c.hz;
        }
    }
    EXPECT_EQ(KespDescriptorForHz(399999), 0x25);       // 312500 Hz: the fastest not above
    EXPECT_EQ(KespDescriptorForHz(4000000000u), 0x00);  // above the fastest: the fastest
    EXPECT_EQ(KespDescriptorForHz(1), -1);              // below 1.25 Hz
    EXPECT_EQ(KespDescriptorForHz(0), -1);
    EXPECT_EQ(KespDescriptorToHz(0x7A), 0u);
    EXPECT_EQ(KespDescriptorToHz(0x80), 0u);
    EXPECT_EQ(KespDescriptorToHz(-1), 0u);
    for (int d = 0; d < 0x80; ++d)
        if (KespDescriptorToHz(d) != 0) {
            EXPECT_LE(KespDescriptorToHz(KespDescriptorForHz(KespDescriptorToHz(d))), KespDescriptorToHz(d)) << d;
        }
}

TEST_F(TransferSim, ClocksInHertzReportWhatTheBoardTook) {
    uint32_t actual = 0, hz = 0;
    ASSERT_TRUE(KespI2CSetClockHz(400000, &actual));
    EXPECT_EQ(actual, 400000u);
    EXPECT_EQ(sim_board().scl_clock(), 0x24);
    ASSERT_TRUE(KespI2CGetClockHz(&hz));
    EXPECT_EQ(hz, 400000u);

    sim_board().settings().scl_clock_floor = 0x30;  // takes nothing faster than 100 kHz
    ASSERT_TRUE(KespI2CSetClockHz(400000, &actual));
    EXPECT_EQ(actual, 100000u);
    ASSERT_TRUE(KespI2CGetClockHz(&hz));
    EXPECT_EQ(hz, 100000u);

    ASSERT_TRUE(KespSpiSetClockHz(2000000, &actual));
    EXPECT_EQ(actual, 2000000u);
    EXPECT_EQ(sim_board().spi_clock(), 0x17);
    ASSERT_TRUE(KespSpiGetClockHz(&hz));
    EXPECT_EQ(hz, 2000000u);

    BusTrace t = trace([&] { EXPECT_FALSE(KespI2CSetClockHz(1, &actual)); });
    EXPECT_EQ(KespLastFault(), KESP_FAULT_INVALID);
    EXPECT_TRUE(t.exchanges.empty());
    EXPECT_FALSE(KespI2CGetClockHz(nullptr));
    EXPECT_EQ(KespLastFault(), KESP_FAULT_INVALID);
    sim_board().settings().reply_drop = 1;
    EXPECT_FALSE(KespSpiGetClockHz(&hz));
    EXPECT_EQ(KespLastFault(), KESP_FAULT_BAD_REPLY);
}

}  // namespace
