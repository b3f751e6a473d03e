// The board's command set without a board: each operation's bytes and the
// judgement of its replies (protocol/), the bus events read back from a
// string, the descriptors; and the executor's packing of plans into strings,
// against a scripted link.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kespcomm/executor.h"
#include "kespcomm/protocol/bus_events.h"
#include "kespcomm/protocol/descriptors.h"
#include "kespcomm/protocol/plan.h"
#include "support/bytes.h"
#include "support/scripted_link.h"

namespace {

using protocol::Plan;
using protocol::Step;

// What a plan's judge makes of a reply: the fault and the result it stored.
struct Judged {
    int fault;
    int result;
};

// One operation: how its plan is made (storing its result in *result), the
// bytes it sends, a reply, and what its judge makes of that reply.
struct Operation {
    const char* name;
    std::function<Plan(int* result)> make;
    const char* sent;
    Bytes reply;
    Judged expected;
};

std::vector<Operation> operations() {
    static uint8_t byte_out;
    static uint16_t word_out;
    const auto byte_result = [](Plan p, int* result) {
        auto judge = p.judge;
        p.judge = [judge, result](const uint8_t* reply) {
            const int f = judge(reply);
            *result = byte_out;
            return f;
        };
        return p;
    };
    const auto p8_read = [=](int* r) { return byte_result(protocol::p8_read(0x12, &byte_out), r); };
    const auto spi = [=](int* r) { return byte_result(protocol::spi_byte(0x5A, &byte_out), r); };
    const auto scl = [=](int* r) { return byte_result(protocol::clock(0xA6, 0x80, &byte_out), r); };
    const auto query = [](int* r) {
        Plan p = protocol::capability_query(&word_out);
        auto judge = p.judge;
        p.judge = [judge, r](const uint8_t* reply) {
            const int f = judge(reply);
            *r = word_out;
            return f;
        };
        return p;
    };
    const auto pin = [](int* r) { return protocol::pin_read(3, r); };
    // A portable read of one byte from 8-bit address 0x90 (the bytes' order of a read byte).
    static uint8_t read_byte;
    const auto portable_read = [](int* r) {
        Plan p = protocol::i2c_steps(
            {{Step::Start, 0}, {Step::SendAddress, 0x91}, {Step::Receive, 0x00, &read_byte}, {Step::Stop, 0}});
        auto judge = p.judge;
        p.judge = [judge, r](const uint8_t* reply) {
            const int f = judge(reply);
            *r = read_byte;
            return f;
        };
        return p;
    };
    const char* const kPortableRead = "0xA0 0x00 0xA1 0x91 0xA2 0x00 0xA3 0x00";
    return {
        {"pin high", pin, "0xE3 0x00", {0x01}, {KESP_FAULT_NONE, 1}},
        {"pin low", pin, "0xE3 0x00", {0x00}, {KESP_FAULT_NONE, 0}},
        {"parallel bus read", p8_read, "0xAC 0x12", {0x9C}, {KESP_FAULT_NONE, 0x9C}},
        {"spi byte", spi, "0xAF 0x5A", {0xC3, 0xBF}, {KESP_FAULT_NONE, 0xC3}},
        {"spi byte, bad status", spi, "0xAF 0x5A", {0xC3, 0xB0}, {KESP_FAULT_BAD_STATUS, 0}},
        {"scl clock query", scl, "0xA6 0x80", {0x30, 0xB6}, {KESP_FAULT_NONE, 0x30}},
        {"capability query", query, "0xA0 0x02", {0xEB, 0x01, 0xB0}, {KESP_FAULT_NONE, 0x01EB}},
        {"capability query, bad status", query, "0xA0 0x02", {0xEB, 0x01, 0xFA}, {KESP_FAULT_BAD_STATUS, 0}},
        {"portable read", portable_read, kPortableRead, {0xB0, 0xB1, 0x6D, 0xB2, 0xB3}, {KESP_FAULT_NONE, 0x6D}},
        {"portable read, address not acknowledged",
         portable_read,
         kPortableRead,
         {0xB0, 0xA1, 0x00, 0xB2, 0xB3},
         {KESP_FAULT_ADDRESS_NACK, 0}},
        // Any status but the acknowledge on a send is no acknowledge.
        {"portable read, address answered 00",
         portable_read,
         kPortableRead,
         {0xB0, 0x00, 0x00, 0xB2, 0xB3},
         {KESP_FAULT_ADDRESS_NACK, 0}},
        {"portable read, receive's status wrong",
         portable_read,
         kPortableRead,
         {0xB0, 0xB1, 0x6D, 0xA2, 0xB3},
         {KESP_FAULT_BAD_STATUS, 0}},
    };
}

TEST(Protocol, EachOperationsBytesAndTheJudgementOfItsReplies) {
    for (const Operation& op : operations()) {
        SCOPED_TRACE(op.name);
        int result = 0;
        Plan plan = op.make(&result);
        EXPECT_EQ(hex(plan.command), op.sent);
        ASSERT_EQ(plan.reply_len, op.reply.size());
        const int fault = plan.judge(op.reply.data());
        EXPECT_EQ(fault, op.expected.fault);
        if (fault == KESP_FAULT_NONE) {
            EXPECT_EQ(result, op.expected.result);
        }
    }
}

// The native SMBus forms: bytes of a read word through write-then-read, and
// its replies (the board's failure reply says no acknowledge).
TEST(Protocol, NativeReadWordBytesAndReplies) {
    namespace smbus = protocol::smbus;
    const smbus::Transaction& t = smbus::row_of(smbus::Form::ReadWord, 0x90);
    const smbus::Request r = smbus::request_of(smbus::Form::ReadWord, 0x90, 0x10, 0);
    const protocol::Capabilities native{true, 0x01EB};
    const smbus::Encoded e = smbus::encode(native, t, r);
    EXPECT_EQ(hex(e.command), "0xA0 0x05 0x01 0x02 0x90 0x10");
    EXPECT_EQ(hex(smbus::encode({false, 0x01EB}, t, r).command),
              "0xA0 0x00 0xA1 0x90 0xA1 0x10 0xA0 0x01 0xA1 0x91 0xA2 0x01 0xA2 0x00 0xA3 0x00");
    const struct {
        Bytes reply;
        int fault;
    } replies[] = {{{0x34, 0x12, 0xB0}, KESP_FAULT_NONE},
                   {{0x00, 0x00, 0xFA}, KESP_FAULT_ADDRESS_NACK},
                   {{0x00, 0x00, 0x11}, KESP_FAULT_BAD_STATUS}};
    for (const auto& c : replies) {
        smbus::Received got{};
        Plan plan = protocol::smbus_row(t, r, e, &got);
        EXPECT_EQ(plan.judge(c.reply.data()), c.fault) << hex(c.reply);
        if (c.fault == KESP_FAULT_NONE) {
            EXPECT_EQ(got.value(), 0x1234);
        }
    }
}

// The bus events read back from a string of a native write-then-read and an
// SPI byte: what a capture draws.
TEST(Protocol, BusEventsOfAString) {
    struct Recorder : protocol::BusEvents {
        std::string events;
        void i2c_start() override { events += "S "; }
        void i2c_byte(uint8_t v, bool ack) override { events += hex(Bytes{v}) + (ack ? "+ " : "- "); }
        void i2c_stop() override { events += "P "; }
        void spi_byte(uint8_t mosi, uint8_t miso) override { events += "spi " + hex(Bytes{mosi, miso}) + " "; }
        void pin_written(int pin, bool level) override {
            events += "K" + std::to_string(pin) + "=" + (level ? "1 " : "0 ");
        }
        void note(const std::string&) override { events += "note "; }
        void scl_clock(int d) override { events += "scl " + std::to_string(d) + " "; }
        void spi_clock(int) override {}
        void spi_config(int) override {}
    } recorder;
    const Bytes sent = {0xA0, 0x05, 0x01, 0x02, 0x90, 0x10, 0xAF, 0x5A, 0xF9, 0x00};
    const Bytes reply = {0x34, 0x12, 0xB0, 0xC3, 0xBF, 0x00};
    const protocol::StringEnd end =
        protocol::decode_string(sent.data(), unsigned(sent.size()), reply.data(), unsigned(reply.size()), recorder);
    EXPECT_FALSE(end.unanswered);
    EXPECT_EQ(recorder.events, "S 0x90+ 0x10+ S 0x91+ 0x34+ 0x12- P spi 0x5A 0xC3 K9=0 ");
    // A reply cut short: the walk stops at the command not answered.
    recorder.events.clear();
    EXPECT_TRUE(protocol::decode_string(sent.data(), unsigned(sent.size()), reply.data(), 2, recorder).unanswered);
    EXPECT_EQ(recorder.events, "");
}

TEST(Protocol, Descriptors) {
    EXPECT_EQ(protocol::descriptor_for_hz(100'000), 0x30);
    EXPECT_EQ(protocol::descriptor_to_hz(0x24), 400'000u);
    EXPECT_EQ(protocol::descriptor_to_hz(0x0A), 0u) << "multiplier code 10 is undefined";
    EXPECT_EQ(protocol::frequency_text(0x24), "(4.0 x 100KHz)");
    EXPECT_EQ(protocol::period_text(0x24), "(2.5 x 1us)");
}

// ---- the executor ----

class Executor : public ::testing::Test {
protected:
    void TearDown() override { restore_initial_state(); }
    // n reads of the parallel bus, each answering one byte (unframed, to
    // show the packing alone).
    static std::vector<Plan> reads(unsigned n, std::vector<uint8_t>& out) {
        out.assign(n, 0);
        std::vector<Plan> plans;
        for (unsigned i = 0; i < n; ++i) {
            plans.push_back(protocol::p8_read(uint8_t(i), &out[i]));
            plans.back().needs_frame = false;
        }
        return plans;
    }
};

// Plans go into one string while their replies fit the reply buffer (less
// the trailer's three bytes); one byte more starts a second string.
TEST_F(Executor, StringsFillTheReplyBufferExactly) {
    const unsigned fit = kMaxReplyBytes - kQueryReplyBytes;
    for (unsigned n : {fit, fit + 1}) {
        SCOPED_TRACE(n);
        Bytes reply(n <= fit ? n : fit, 0x42);
        const Bytes trailer = {0xEB, 0x01, 0xB0};
        reply.insert(reply.end(), trailer.begin(), trailer.end());
        ScriptedLink link({reply, {0x43, 0xEB, 0x01, 0xB0}});
        std::vector<uint8_t> out;
        std::vector<Plan> plans = reads(n, out);
        std::vector<int> faults(n);
        executor::Options o;
        o.trailer = true;
        EXPECT_TRUE(executor::execute(current_board(), plans.data(), n, faults.data(), o));
        ASSERT_EQ(link.sent.size(), n <= fit ? 1u : 2u);
        EXPECT_EQ(link.sent[0].size(), 2 * size_t{fit} + 2);
        EXPECT_EQ(out[n - 1], n <= fit ? 0x42 : 0x43);
    }
}

// A reply longer than its string's may hold another command's bytes:
// nothing of it is taken, and the plans after it still go out.
TEST_F(Executor, AReplyTooLongFailsItsStringOnly) {
    ScriptedLink link({{0x11, 0x22, 0x33}, {0x44}});
    std::vector<uint8_t> out;
    std::vector<Plan> plans = reads(3, out);
    std::vector<int> faults(3);
    executor::Options o;
    o.max_command_bytes = 4;  // two plans a string
    EXPECT_FALSE(executor::execute(current_board(), plans.data(), 3, faults.data(), o));
    EXPECT_EQ(faults, (std::vector<int>{KESP_FAULT_BAD_REPLY, KESP_FAULT_BAD_REPLY, KESP_FAULT_NONE}));
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0x44}));
    EXPECT_EQ(KespLastFault(), KESP_FAULT_BAD_REPLY);
}

// Stopping at a failure leaves the strings after the failed one unsent; a
// trailer answered wrongly fails its whole string.
TEST_F(Executor, StopAtFailureAndAWrongTrailer) {
    ScriptedLink link({{0x11, 0x22, 0xEB, 0x01, 0x00}});
    std::vector<uint8_t> out;
    std::vector<Plan> plans = reads(3, out);
    std::vector<int> faults(3);
    executor::Options o;
    o.trailer = true;
    o.max_command_bytes = 6;  // two plans and the trailer
    o.stop_at_failure = true;
    EXPECT_FALSE(executor::execute(current_board(), plans.data(), 3, faults.data(), o));
    EXPECT_EQ(faults, (std::vector<int>{KESP_FAULT_BAD_REPLY, KESP_FAULT_BAD_REPLY, executor::kNotRun}));
    EXPECT_EQ(link.sent.size(), 1u);
}

}  // namespace
