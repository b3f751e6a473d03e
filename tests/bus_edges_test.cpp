// Edges of the bus calls on the simulated board that the other tests pass
// by: a batch that stops at its first failure, a reply that exactly fills
// the reply buffer, a batch reply with bytes beyond its own, the 7-bit
// address 0x7F and the longest native read.
#include <gtest/gtest.h>

#include <vector>

#include "kespcomm/library.h"
#include "support/bus_sim.h"

namespace {

constexpr int kGeneric = 0x90;
constexpr int kAbsent = 0x70;

class EdgeSim : public SimBus {
protected:
    void TearDown() override {
        bKespBatchesOn = true;
        gnKespBatchMaxCommandBytes = 1024;
        SimBus::TearDown();
    }
};

std::vector<uint8_t> stored(uint8_t command) { return sim_board().generic_device().stored(command); }

// With the stop set, nothing after the string that held a failure is sent:
// those transactions stay not run and the board never sees their writes.
// Batched, the stop is per string: what shares the failure's string ran.
TEST_F(EdgeSim, BatchStopsAtItsFirstFailure) {
    struct Round {
        const char* what;
        bool batches_on;
        unsigned max_command;  // 10: each native transaction a string of its own
        bool next_ran;         // the write after the failure
        bool last_ran;
    };
    // A string each: the string after the failed one is already on its way
    // when the failure shows (the next string is kept in flight); none later goes.
    for (const Round& r :
         {Round{"one by one", false, 1024, false, false}, Round{"a string each", true, 10, true, false},
          Round{"one string", true, 1024, true, true}}) {
        SCOPED_TRACE(r.what);
        sim_board().generic_device().clear();
        KespSupportsNativeSMBusCommands();
        bKespBatchesOn = r.batches_on;
        gnKespBatchMaxCommandBytes = r.max_command;
        KespBatch* batch = KespBatchCreate();
        KespBatchStopAtFailure(batch, true);
        KespBatchSMBusWriteWord(batch, kGeneric, 0x20, 0x1111);
        KespBatchSMBusReadWord(batch, kAbsent, 0x10);
        KespBatchSMBusWriteWord(batch, kGeneric, 0x21, 0x2222);
        KespBatchSMBusReadWord(batch, kGeneric, 0x20);
        EXPECT_FALSE(KespBatchRun(batch));
        EXPECT_EQ(KespBatchFault(batch, 0), KESP_FAULT_NONE);
        EXPECT_EQ(KespBatchFault(batch, 1), KESP_FAULT_ADDRESS_NACK);
        EXPECT_EQ(stored(0x20), (std::vector<uint8_t>{0x11, 0x11}));
        if (r.next_ran) {
            EXPECT_EQ(KespBatchFault(batch, 2), KESP_FAULT_NONE);
            EXPECT_EQ(stored(0x21), (std::vector<uint8_t>{0x22, 0x22}));
        } else {
            EXPECT_EQ(KespBatchFault(batch, 2), -1) << "not run";
            EXPECT_EQ(stored(0x21), (std::vector<uint8_t>{0x01, 0x21})) << "its write never reached the board";
        }
        EXPECT_EQ(KespBatchFault(batch, 3), r.last_ran ? KESP_FAULT_NONE : -1);
        // Without the stop the same batch runs to its end.
        KespBatchStopAtFailure(batch, false);
        EXPECT_FALSE(KespBatchRun(batch));
        EXPECT_EQ(KespBatchFault(batch, 3), KESP_FAULT_NONE);
        KespBatchDestroy(batch);
    }
}

// 199 pin reads in one string: their replies fill the reply buffer exactly.
// Every byte is its pin's, and the next call gets its own reply.
TEST_F(EdgeSim, AReplyThatExactlyFillsTheBufferIsWhole) {
    for (int pin = 0; pin < 16; ++pin) sim_board().set_pin_level(pin, pin % 3 == 0);
    std::vector<uint8_t> reads;
    for (unsigned i = 0; i < 199; ++i) {
        reads.push_back(uint8_t(0xE0 | (i % 16)));
        reads.push_back(0x00);
    }
    ASSERT_TRUE(KespCommStringWrite(reads.data(), static_cast<unsigned>(reads.size()), 199));
    ASSERT_EQ(KespCommResultCharCount(), 199u);
    EXPECT_EQ(KespLastFault(), KESP_FAULT_NONE);
    for (unsigned i = 0; i < 199; ++i) ASSERT_EQ(KespCommResultChar(int(i)), (i % 16) % 3 == 0 ? 1 : 0) << i;
    uint16_t word = 0;
    ASSERT_TRUE(KespSMBusReadWord(kGeneric, 0x10, &word));
    EXPECT_EQ(word, 0x1001);
}

// A batch string whose reply brings bytes beyond its own (its first reply
// followed by a copy of its own beginning): no transaction gives a value it
// was not answered with, and once the line is quiet the next run is whole.
void expect_no_wrong_value_with_surplus(bool native) {
    KespSupportsNativeSMBusCommands();
    bKespUseNativeSMBusCommands = native;
    KespBatch* batch = KespBatchCreate();
    for (uint8_t command = 0x10; command < 0x14; ++command) KespBatchSMBusReadWord(batch, kGeneric, command);
    sim_board().settings().reply_surplus = 3;
    sim_board().settings().reply_surplus_times = 1;
    // Portable strings begin with the start's status byte, which the surplus
    // copies: dropped ahead of the reply, they leave it whole. A native
    // reply begins with data, which could have had stray bytes inside it.
    if (native)
        EXPECT_FALSE(KespBatchRun(batch)) << "the surplus is not taken for a reply";
    else
        EXPECT_TRUE(KespBatchRun(batch)) << KespFaultText(KespLastFault());
    for (unsigned i = 0; i < KespBatchCount(batch); ++i) {
        uint16_t value = 0;
        if (KespBatchResult(batch, i, &value)) {
            EXPECT_EQ(value, 0x1001 + 0x100 * i) << i;
        }
    }
    sim_board().settings().reply_surplus = 0;
    EXPECT_TRUE(KespBatchRun(batch));
    for (unsigned i = 0; i < KespBatchCount(batch); ++i) {
        uint16_t value = 0;
        ASSERT_TRUE(KespBatchResult(batch, i, &value)) << i;
        EXPECT_EQ(value, 0x1001 + 0x100 * i) << i;
    }
    KespBatchDestroy(batch);
}

TEST_F(EdgeSim, PortableBatchReplyWithSurplusBytes) { expect_no_wrong_value_with_surplus(false); }
TEST_F(EdgeSim, NativeBatchReplyWithSurplusBytes) { expect_no_wrong_value_with_surplus(true); }

// The highest 7-bit address is a device's like any other; one above is refused.
TEST_F(EdgeSim, Address0x7FIsAnAddressLikeAnyOther) {
    sim_board().settings().generic_addr8 = 0xFE;
    KespSMBusData data{};
    for (const bool native : {false, true}) {
        SCOPED_TRACE(native ? "native" : "portable");
        KespSupportsNativeSMBusCommands();
        bKespUseNativeSMBusCommands = native;
        ASSERT_TRUE(KespSMBusTransfer(0x7F, KESP_SMBUS_READ, 0x10, KESP_SMBUS_WORD_DATA, &data, false))
            << KespFaultText(KespLastFault());
        EXPECT_EQ(data.word, 0x1001);
        uint16_t word = 0;
        ASSERT_TRUE(KespSMBusReadWord(0xFE, 0x11, &word));
        EXPECT_EQ(word, 0x1101);
        uint8_t buf[2] = {0x12, 0};
        KespI2CMessage m[2] = {{0x7F, 0, 1, buf}, {0x7F, KESP_I2C_M_RD, 2, buf}};
        ASSERT_TRUE(KespI2CTransfer(m, 2));
        EXPECT_EQ(buf[0], 0x01);
        EXPECT_EQ(buf[1], 0x12);
    }
    EXPECT_FALSE(KespSMBusTransfer(0x80, KESP_SMBUS_READ, 0x10, KESP_SMBUS_WORD_DATA, &data, false));
    EXPECT_EQ(KespLastFault(), KESP_FAULT_INVALID);
}

// The native write-then-read's longest read: 198 bytes and its status byte
// fill the reply buffer; every byte comes back as stored.
TEST_F(EdgeSim, TheLongestNativeReadComesBackWhole) {
    ASSERT_TRUE(KespSupportsNativeSMBusCommands());
    std::vector<uint8_t> block(198);
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(255 - i);
    sim_board().generic_device().set_stored(0x40, block);
    const uint8_t command = 0x40;
    std::vector<uint8_t> read(200, 0);
    unsigned count = 0;
    const BusTrace t = trace([&] {
        ASSERT_TRUE(KespI2CWriteAndReadBytes_native(kGeneric, 1, 198, &command, read.data(), &count))
            << KespFaultText(KespLastFault());
    });
    ASSERT_EQ(t.exchanges.size(), 1u) << "one native command, not the portable form";
    EXPECT_EQ(count, 198u);
    EXPECT_EQ(std::vector<uint8_t>(read.begin(), read.begin() + 198), block);
    uint16_t word = 0;
    ASSERT_TRUE(KespSMBusReadWord(kGeneric, 0x10, &word));
    EXPECT_EQ(word, 0x1001);
}

}  // namespace
