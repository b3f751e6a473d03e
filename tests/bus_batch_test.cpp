// Batches against the simulated board: the same results as the single calls,
// packed into few command strings, each transaction's fault on its own, and
// the link faults failing what was not yet answered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kespcomm/library.h"
#include "sim/d2xx_standin.h"
#include "support/bus_sim.h"

namespace {

// Native: the board's mask learned, as a program does after connecting.
void use_native(bool native) {
    KespSupportsNativeSMBusCommands();
    bKespUseNativeSMBusCommands = native;
}

class BatchSim : public SimBus {
protected:
    void SetUp() override {
        SimBus::SetUp();
        batch_ = KespBatchCreate();
        ASSERT_NE(batch_, nullptr);
    }
    void TearDown() override {
        KespBatchDestroy(batch_);
        bKespBatchesOn = true;
        gnKespBatchMaxCommandBytes = 1024;
        SimBus::TearDown();
    }
    // Rounds 0 to 3: batched then one by one, each portable then native; the batch emptied.
    std::string start_round(int round) {
        const bool native = round & 1;
        bKespBatchesOn = round < 2;
        use_native(native);
        KespBatchClear(batch_);
        return std::string(native ? "native" : "portable") + (bKespBatchesOn ? ", batched" : ", one by one");
    }
    KespBatch* batch_ = nullptr;
};

constexpr int kGeneric = 0x90;
constexpr int kQV6204 = 0x4E;
constexpr int kAbsent = 0x70;

struct Outcome {
    bool ok;
    uint16_t value;
    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) { *os << (o.ok ? "ok " : "failed ") << o.value; }

// A mix of every form, a failure in the middle and transactions after it
// that read what the ones before wrote.
void queue_mix(KespBatch* b) {
    KespBatchSMBusWriteWord(b, kGeneric, 0x10, 0xBEEF);
    KespBatchSMBusReadWord(b, kGeneric, 0x10);
    KespBatchSMBusQuick(b, kAbsent);
    KespBatchSMBusReadWord(b, kAbsent, 0x10);
    KespBatchSMBusWriteByte(b, kGeneric, 0x11, 0x5A);
    KespBatchSMBusReadByte(b, kGeneric, 0x11);
    KespBatchSMBusSendByte(b, kGeneric, 0x12);
    KespBatchSMBusReceiveByte(b, kGeneric);
    KespBatchSMBusProcessCall(b, kGeneric, 0x13, 0x1234);
    KespBatchSMBusReadWord(b, kQV6204, 0x8E);
    KespBatchSMBusQuick(b, kGeneric);
}

std::vector<Outcome> outcomes(const KespBatch* b) {
    std::vector<Outcome> v;
    for (unsigned i = 0; i < KespBatchCount(b); ++i) {
        Outcome o{false, 0};
        o.ok = KespBatchResult(b, i, &o.value);
        v.push_back(o);
    }
    return v;
}

// Runs the mix on a fresh board with batches on or off; the outcomes and the trace.
std::vector<Outcome> run_mix(KespBatch* b, bool on, BusTrace* t) {
    bKespBatchesOn = on;
    KespBatchClear(b);
    queue_mix(b);
    *t = trace([&] { KespBatchRun(b); });
    return outcomes(b);
}

TEST_F(BatchSim, SameResultsAsTheSingleCallsInFewerStrings) {
    for (bool native : {true, false}) {
        SCOPED_TRACE(native ? "native" : "portable");
        use_native(native);
        BusTrace single, batched;
        const std::vector<Outcome> one_by_one = run_mix(batch_, false, &single);
        disconnect_sim_board();
        ASSERT_TRUE(connect_sim_board());
        use_native(native);
        const std::vector<Outcome> together = run_mix(batch_, true, &batched);
        EXPECT_EQ(together, one_by_one);
        EXPECT_EQ(single.exchanges.size(), KespBatchCount(batch_));
        ASSERT_EQ(batched.exchanges.size(), 1u);
        EXPECT_EQ(together[1], (Outcome{true, 0xBEEF}));
        EXPECT_FALSE(together[2].ok);
        EXPECT_TRUE(together.back().ok) << "a failure does not stop the transactions after it";

        // The string is the single calls' commands one after the other
        // (native: then the capability query).
        Bytes expected;
        for (const Bytes& s : single.sent()) expected.insert(expected.end(), s.begin(), s.end());
        if (native) expected.insert(expected.end(), {0xA0, 0x02});
        EXPECT_EQ(hex(batched.exchanges[0].sent), hex(expected));
        // Each transaction's call comment, as the single call writes it.
        std::vector<std::string> calls;
        for (const std::string& c : single.comments)
            if (c.find('(') != std::string::npos) calls.push_back(c);
        EXPECT_EQ(batched.comments, calls);
    }
}

TEST_F(BatchSim, FaultsPerTransaction) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(start_round(round));
        queue_mix(batch_);
        EXPECT_FALSE(KespBatchRun(batch_));
        EXPECT_EQ(KespBatchFault(batch_, 0), 0);
        EXPECT_EQ(KespBatchFault(batch_, 2), KESP_FAULT_ADDRESS_NACK);
        EXPECT_EQ(KespBatchFault(batch_, 3), KESP_FAULT_ADDRESS_NACK);
        EXPECT_EQ(KespBatchFault(batch_, 10), 0);
        EXPECT_EQ(KespBatchFault(batch_, 11), KESP_FAULT_INVALID) << "not in the batch";
        EXPECT_EQ(KespLastFault(), KESP_FAULT_ADDRESS_NACK) << "the first fault";
    }
    bKespBatchesOn = true;
    EXPECT_EQ(KespBatchFault(nullptr, 0), KESP_FAULT_INVALID);
    EXPECT_FALSE(KespBatchRun(nullptr));
    EXPECT_EQ(KespBatchSMBusQuick(nullptr, kGeneric), -1);
    uint16_t v = 7;
    KespBatchClear(batch_);
    KespBatchSMBusReadWord(batch_, kGeneric, 0x10);
    EXPECT_FALSE(KespBatchResult(batch_, 0, &v)) << "not run yet";
    EXPECT_EQ(KespBatchFault(batch_, 0), -1);
    EXPECT_EQ(v, 7);
}

// Pin and P8Bus writes and raw strings among SMBus transactions: their
// replies in place, the same with batches off.
TEST_F(BatchSim, PinsP8BusAndRawStringsInTheirPlaces) {
    const uint8_t clock_query[2] = {0xA6, 0x80};  // the SCL clock in force, 0xB6
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "batched" : "one by one");
        bKespBatchesOn = on;
        use_native(true);
        KespBatchClear(batch_);
        const int pin = KespBatchPinWrite(batch_, 3, 1);
        const int p8 = KespBatchP8BusWrite(batch_, 0x12, 0xA5);  // address taken modulo 16
        const int raw = KespBatchCommandString(batch_, clock_query, 2, 2);
        const int word = KespBatchSMBusReadWord(batch_, kGeneric, 0x07);
        const int pin_low = KespBatchPinWrite(batch_, 3, 0);
        const BusTrace t = trace([&] { EXPECT_TRUE(KespBatchRun(batch_)); });
        EXPECT_EQ(t.exchanges.size(), on ? 1u : 5u);
        uint16_t v = 0;
        ASSERT_TRUE(KespBatchResult(batch_, pin, &v));
        EXPECT_EQ(v, 1);
        EXPECT_EQ(KespBatchFault(batch_, p8), 0);
        EXPECT_EQ(sim_board().p8bus_byte(0x02), 0xA5);
        uint8_t reply[4] = {};
        unsigned count = 0;
        EXPECT_FALSE(KespBatchReply(batch_, raw, reply, 1, &count)) << "no room for the whole reply";
        ASSERT_TRUE(KespBatchReply(batch_, raw, reply, sizeof reply, &count));
        EXPECT_EQ(hex(Bytes(reply, reply + count)), "0x30 0xB6");
        ASSERT_TRUE(KespBatchResult(batch_, word, &v));
        EXPECT_EQ(v, 0x0701);
        ASSERT_TRUE(KespBatchResult(batch_, pin_low, &v));
        EXPECT_EQ(v, 0);
        EXPECT_FALSE(sim_board().pin_level(3));
        EXPECT_FALSE(KespBatchReply(batch_, word, reply, sizeof reply, &count)) << "not a raw string";
    }
    // A raw reply that cannot fit the reply buffer is refused unsent.
    bKespBatchesOn = true;
    KespBatchClear(batch_);
    KespBatchCommandString(batch_, clock_query, 2, 200);
    EXPECT_FALSE(KespBatchRun(batch_));
    EXPECT_EQ(KespBatchFault(batch_, 0), KESP_FAULT_INVALID);
    EXPECT_EQ(KespBatchCommandString(batch_, nullptr, 2, 2), -1);
}

// I2C message lists among the others: the native shapes, primitives, and a
// counted read on its own; the same outcomes one by one as batched.
TEST_F(BatchSim, I2CMessageListsGiveWhatKespI2CTransferGives) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(start_round(round));
        uint8_t write[3] = {0x40, 0x11, 0x22}, reg[1] = {0x40}, two[2] = {}, four[4] = {}, block[34] = {};
        uint8_t block_cmd[1] = {0x21};
        KespI2CMessage write_msg[1] = {{0x48, 0, 3, write}};
        KespI2CMessage write_read[2] = {{0x48, 0, 1, reg}, {0x48, KESP_I2C_M_RD, 2, two}};
        // Three messages have no native shape: primitives.
        KespI2CMessage three[3] = {
            {0x48, 0, 1, reg}, {0x48, KESP_I2C_M_RD, 2, four}, {0x48, KESP_I2C_M_RD, 2, four + 2}};
        KespI2CMessage absent[1] = {{0x30, 0, 1, reg}};
        KespI2CMessage counted[2] = {{0x48, 0, 1, block_cmd}, {0x48, KESP_I2C_M_RD | KESP_I2C_M_RECV_LEN, 34, block}};
        const int w = KespBatchI2CTransfer(batch_, write_msg, 1);
        const int wr = KespBatchI2CTransfer(batch_, write_read, 2);
        const int t = KespBatchI2CTransfer(batch_, three, 3);
        const int a = KespBatchI2CTransfer(batch_, absent, 1);
        const int c = KespBatchI2CTransfer(batch_, counted, 2);
        const int after = KespBatchSMBusReadWord(batch_, kGeneric, 0x40);
        const BusTrace trail = trace([&] { KespBatchRun(batch_); });
        EXPECT_EQ(KespBatchFault(batch_, w), KESP_FAULT_NONE);
        EXPECT_EQ(KespBatchFault(batch_, wr), KESP_FAULT_NONE);
        EXPECT_EQ(hex(Bytes(two, two + 2)), "0x11 0x22");
        EXPECT_EQ(KespBatchFault(batch_, t), KESP_FAULT_NONE);
        // The generic device gives its bytes back in order, then the PEC: the second read goes on.
        EXPECT_EQ(four[0], 0x11);
        EXPECT_EQ(four[1], 0x22);
        EXPECT_EQ(KespBatchFault(batch_, a), KESP_FAULT_ADDRESS_NACK);
        EXPECT_EQ(KespBatchFault(batch_, c), KESP_FAULT_NONE);
        EXPECT_EQ(counted[1].len, 34) << "the copy's length is the batch's; the caller's stays";
        EXPECT_EQ(block[0], 0x01) << "command 0x21 holds the block {0x21}";
        EXPECT_EQ(block[1], 0x21);
        uint16_t v = 0;
        ASSERT_TRUE(KespBatchResult(batch_, after, &v));
        EXPECT_EQ(v, 0x2211);
        if (bKespBatchesOn) {
            EXPECT_LT(trail.exchanges.size(), 6u) << "the lists share strings";
        }
    }
    bKespBatchesOn = true;
    EXPECT_EQ(KespBatchI2CTransfer(batch_, nullptr, 1), -1);
}

struct PackCase {
    const char* name;
    bool native;
    int reads;                    // word reads of the generic device
    unsigned max_command;         // gnKespBatchMaxCommandBytes
    std::vector<size_t> strings;  // transactions per string
};

// Native read word: 6 command bytes, 3 reply bytes (+2 and +3 for the
// query at the end); portable: 16 and 10.
const PackCase kPackCases[] = {
    {"NativeRepliesFillTheBuffer", true, 100, 1024, {65, 35}},
    {"PortableRepliesFillTheBuffer", false, 45, 1024, {19, 19, 7}},
    {"CommandLengthSetting", true, 10, 20, {3, 3, 3, 1}},
    {"LongerThanTheSettingGoesAlone", false, 6, 10, {1, 1, 1, 1, 1, 1}},
};

class BatchPacking : public BatchSim, public ::testing::WithParamInterface<PackCase> {};

TEST_P(BatchPacking, StringsWithinTheReplyBufferAndTheCommandSetting) {
    const PackCase& c = GetParam();
    use_native(c.native);
    gnKespBatchMaxCommandBytes = c.max_command;
    for (int i = 0; i < c.reads; ++i) KespBatchSMBusReadWord(batch_, kGeneric, i);
    const BusTrace t = trace([&] { EXPECT_TRUE(KespBatchRun(batch_)); });
    const size_t per_command = c.native ? 6 : 16, trailer = c.native ? 2 : 0;
    std::vector<size_t> strings;
    for (const Exchange& e : t.exchanges) {
        strings.push_back((e.sent.size() - trailer) / per_command);
        EXPECT_LE(e.reply.size(), 199u);
        if (strings.back() > 1) {
            EXPECT_LE(e.sent.size(), c.max_command);
        }
    }
    EXPECT_EQ(strings, c.strings);
    uint16_t v = 0;
    ASSERT_TRUE(KespBatchResult(batch_, 5, &v));
    EXPECT_EQ(v, 0x0501) << "command 5 holds {0x01, 5}";
}

INSTANTIATE_TEST_SUITE_P(Table, BatchPacking, ::testing::ValuesIn(kPackCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BatchSim, LinkFaultsFailWhatWasNotAnswered) {
    // A board that stops answering: no reply, for every transaction of the
    // string and the strings after it.
    for (int i = 0; i < 80; ++i) KespBatchSMBusReadWord(batch_, kGeneric, 0x10);
    sim_board().settings().mute = true;
    EXPECT_FALSE(KespBatchRun(batch_));
    EXPECT_EQ(KespBatchFault(batch_, 0), KESP_FAULT_TIMEOUT);
    EXPECT_EQ(KespBatchFault(batch_, 79), KESP_FAULT_TIMEOUT);

    // Unplugged: the board is gone.
    disconnect_sim_board();
    ASSERT_TRUE(connect_sim_board());
    KespBatchClear(batch_);
    for (int i = 0; i < 80; ++i) KespBatchSMBusReadWord(batch_, kGeneric, 0x10);
    kespsim::standin::unplug(0);
    EXPECT_FALSE(KespBatchRun(batch_));
    EXPECT_EQ(KespBatchFault(batch_, 0), KESP_FAULT_BOARD_GONE);
    EXPECT_EQ(KespBatchFault(batch_, 79), KESP_FAULT_BOARD_GONE);
    EXPECT_EQ(KespLastFault(), KESP_FAULT_BOARD_GONE);
}

TEST_F(BatchSim, ReplyCutShortFailsTheTransactionsItDoesNotHold) {
    // Each command's reply loses its last byte: the portable primitives
    // answer nothing, so the string's reply is empty.
    use_native(false);
    KespBatchSMBusQuick(batch_, kGeneric);
    KespBatchSMBusQuick(batch_, kGeneric);
    sim_board().settings().reply_drop = 1;
    EXPECT_FALSE(KespBatchRun(batch_));
    EXPECT_EQ(KespBatchFault(batch_, 0), KESP_FAULT_TIMEOUT);
    EXPECT_EQ(KespBatchFault(batch_, 1), KESP_FAULT_TIMEOUT);
}

}  // namespace
