// Keeping replies in step with their commands: after a fault that may leave a
// reply on its way, the next command first resynchronises (the SCL clock
// query twice, everything up to its answer dropped), shown in the listing and
// the debug output; replies that are well formed, "not acknowledged" ones
// included, cost nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kespcomm/library.h"
#include "sim/d2xx_standin.h"
#include "support/bus_sim.h"
#include "support/capture.h"
#include "support/sim_setup.h"

namespace {

constexpr int kGeneric = 0x90;
constexpr int kAbsent = 0x50;
const char* const kQuery = "0xA6 0x80 0xA6 0x80";
uint16_t word_of(uint8_t command) { return static_cast<uint16_t>(command << 8 | 0x01); }

class Resync : public SimBus {
protected:
    void SetUp() override {
        SimBus::SetUp();
        // The generic device answers a read-word of command c with c, 0x01.
        for (unsigned c = 0x10; c < 0x20; ++c) sim_board().generic_device().set_stored(uint8_t(c), {0x01, uint8_t(c)});
    }
    static size_t resyncs(const BusTrace& t) {
        size_t n = 0;
        for (const Bytes& sent : t.sent()) n += hex(sent) == kQuery;
        return n;
    }
};

// A raw command string whose reply is longer than the count asked: the next
// command resynchronises and gets its own reply; the listing says so.
TEST_F(Resync, RawCommandWithALongerReplyLeavesTheNextCommandItsOwnReply) {
    for (bool native : {true, false}) {
        SCOPED_TRACE(native ? "native" : "portable");
        bKespUseNativeSMBusCommands = native;
        // Its reply byte by byte: the raw read ends with the first.
        sim_board().settings().reply_piece_bytes = 1;
        sim_board().settings().reply_piece_gap_us = 3'000;
        const uint8_t raw[2] = {0xA0, 0x02};  // the capability query: three bytes back
        EXPECT_TRUE(KespCommStringWrite(raw, 2, 1));
        DebugCapture debug;
        uint16_t word = 0;
        BusTrace t = trace([&] { EXPECT_TRUE(KespSMBusReadWord(kGeneric, 0x12, &word)); });
        EXPECT_EQ(word, word_of(0x12));
        ASSERT_GE(t.exchanges.size(), 2u);
        EXPECT_EQ(hex(t.exchanges[0].sent), kQuery);
        EXPECT_NE(std::find(t.comments.begin(), t.comments.end(),
                            "resynchronising: the replies may be out of step with the commands"),
                  t.comments.end());
        EXPECT_NE(std::find_if(t.comments.begin(), t.comments.end(),
                               [](const std::string& c) { return c.rfind("in step again; ", 0) == 0; }),
                  t.comments.end());
        EXPECT_NE(debug.text.find("resynchronising..."), std::string::npos);
        EXPECT_NE(debug.text.find("in step again;"), std::string::npos);
        sim_board().settings() = {};
        for (uint8_t cmd = 0x13; cmd < 0x18; ++cmd) {
            EXPECT_TRUE(KespSMBusReadWord(kGeneric, cmd, &word));
            EXPECT_EQ(word, word_of(cmd));
        }
    }
}

// Replies that are whole and well formed leave nothing to resynchronise: a
// bus scan whose probes are not acknowledged, raw commands with the right
// count, the block read whose reply is read in parts.
TEST_F(Resync, WellFormedRepliesCostNothing) {
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"quick, absent, native", [] { KespSMBusQuick_native(kAbsent); }},
        {"quick, absent, portable", [] { KespSMBusQuick_portable(kAbsent); }},
        {"read word, absent, native",
         [] {
             uint16_t w;
             KespSMBusReadWord_native(kAbsent, 0x10, &w);
         }},
        {"read word, absent, portable",
         [] {
             uint16_t w;
             KespSMBusReadWord_portable(kAbsent, 0x10, &w);
         }},
        {"block read, native",
         [] {
             uint8_t count, data[40];
             KespSMBusReadBlock_native(kGeneric, 0x30, &count, data, sizeof data);
         }},
        {"raw pin read", [] { KespComm2ByteWrite(0xE3, 0x00, 1); }},
        {"raw SCL query",
         [] {
             const uint8_t q[2] = {0xA6, 0x80};
             KespCommStringWrite(q, 2, 2);
         }},
    };
    const uint8_t block[3] = {1, 2, 3};
    ASSERT_TRUE(KespSMBusWriteBlock_native(kGeneric, 0x30, 3, block));
    for (const auto& entry : calls) {
        SCOPED_TRACE(entry.first);
        BusTrace t = trace([&] {
            entry.second();
            uint16_t w = 0;
            EXPECT_TRUE(KespSMBusReadWord(kGeneric, 0x11, &w));
        });
        EXPECT_EQ(resyncs(t), 0u);
    }
}

// Whatever the fault, no read returns another command's data (the parallel-bus
// read reads as 0 when it fails), and calls succeed once the board is well.
TEST_F(Resync, NoValueFromAnotherCommandAfterEachFault) {
    struct Case {
        const char* name;
        std::function<void(kespsim::BoardSettings&)> fault;
    } cases[] = {
        {"a status byte no command answers with", [](kespsim::BoardSettings& s) { s.reply_limit = 1; }},
        {"surplus bytes, once", [](kespsim::BoardSettings& s) { s.reply_surplus = 2, s.reply_surplus_times = 1; }},
        {"the board restarts, banner in one piece",
         [](kespsim::BoardSettings& s) { s.restart_at_command = sim_board().commands_since_reset() + 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(KespBoardConnect(), 1);  // afresh: the command count starts again
        sim_board().settings() = {};
        KespP8BusWrite(2, 0x3C);
        c.fault(sim_board().settings());
        for (int round = 0; round < 6; ++round) {
            // The parallel-bus read looks at byte 0 of whatever came back.
            const uint8_t byte = KespP8BusRead(2);
            EXPECT_TRUE(byte == 0x3C || byte == 0) << int(byte);
            for (uint8_t cmd = 0x10; cmd < 0x14; ++cmd) {
                uint16_t word = 0;
                if (KespSMBusReadWord_native(kGeneric, cmd, &word)) {
                    EXPECT_EQ(word, word_of(cmd)) << int(cmd);
                }
            }
        }
        sim_board().settings() = {};
        uint16_t word = 0;
        KespSMBusReadWord_native(kGeneric, 0x10, &word);
        EXPECT_TRUE(KespSMBusReadWord_native(kGeneric, 0x13, &word));
        EXPECT_EQ(word, word_of(0x13));
    }
}

// A write cut by the write time-out (the chip's queue takes no more): the
// board got part of the command string and answers that part. Cut between
// two commands, with the answer to the part coming after the next command
// has gone out, the next call still gets its own reply. Cut inside a command,
// the board's own reading of what follows is out of step as well, so a call
// may fail; none returns another command's data, and calls succeed again.
TEST_F(Resync, AfterAWriteCutByTheWriteTimeoutNoCallTakesAnotherCommandsReply) {
    const struct {
        long room;               // bytes of the command the chip takes
        uint32_t late_reply_us;  // the last byte of the part's reply comes this late
        int succeed_at_least;    // of the four calls after
    } cases[] = {{2, 340'000, 4}, {3, 0, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.room);
        kespsim::standin::set_write_room(0, c.room);
        sim_board().settings().last_byte_delay_us = c.late_reply_us;
        uint16_t word = 0;
        EXPECT_FALSE(KespSMBusReadWord_portable(kGeneric, 0x10, &word));  // cut after 300 ms
        kespsim::standin::set_write_room(0, -1);
        sim_board().settings().last_byte_delay_us = 0;
        int succeeded = 0;
        for (uint8_t cmd = 0x11; cmd < 0x15; ++cmd) {
            if (!KespSMBusReadWord_portable(kGeneric, cmd, &word)) continue;
            ++succeeded;
            EXPECT_EQ(word, word_of(cmd));
        }
        EXPECT_GE(succeeded, c.succeed_at_least);
    }
}

// The board goes silent while the link is out of step: the resynchronisation
// finds no answer, the command is not sent and the call fails; the listing
// and the debug output say so. Once the board answers, calls succeed again.
TEST_F(Resync, SilentBoardFailsTheCallWithoutSendingIt) {
    set_link_timings({.read_idle_ms = 5, .gross_read_ms = 10});
    sim_board().settings().reply_drop = 1;  // a short reply: out of step
    uint16_t word = 0;
    EXPECT_FALSE(KespSMBusReadWord_native(kGeneric, 0x10, &word));
    sim_board().settings() = {};
    sim_board().settings().mute = true;
    DebugCapture debug;
    BusTrace t = trace([&] { EXPECT_FALSE(KespSMBusReadWord_native(kGeneric, 0x11, &word)); });
    ASSERT_EQ(t.exchanges.size(), 2u);
    EXPECT_EQ(hex(t.exchanges[0].sent), kQuery);
    EXPECT_TRUE(t.exchanges[1].reply.empty()) << "no earlier reply is left for the unsent command";
    EXPECT_EQ(KespCommResultCharCount(), 0u);
    EXPECT_NE(std::find(t.comments.begin(), t.comments.end(),
                        "FAILED: no answer to the resynchronising query; the board is silent"),
              t.comments.end());
    EXPECT_NE(debug.text.find("the board is silent; the command is not sent."), std::string::npos);
    EXPECT_EQ(KespLastFault(), KESP_FAULT_TIMEOUT);

    // A board that answers, but every reply cut to one byte: never the answer.
    sim_board().settings().mute = false;
    sim_board().settings().reply_limit = 1;
    t = trace([&] { EXPECT_FALSE(KespSMBusReadWord_native(kGeneric, 0x11, &word)); });
    EXPECT_EQ(KespLastFault(), KESP_FAULT_BAD_REPLY);
    EXPECT_NE(std::find_if(t.comments.begin(), t.comments.end(),
                           [](const std::string& c) {
                               return c.find("bytes came, but not the answer to the resynchronising query") !=
                                      std::string::npos;
                           }),
              t.comments.end());
    sim_board().settings().reply_limit = 0;
    EXPECT_TRUE(KespSMBusReadWord_native(kGeneric, 0x12, &word));
    EXPECT_EQ(word, word_of(0x12));
}

}  // namespace

namespace {

// Replies that come late, after the next command's resynchronisation began:
// the pin reads after them (a one-byte reply with no status byte, nothing
// in it to tell it from another's) must get their own pin's level.
class LateResync : public Resync {
protected:
    void SetUp() override {
        Resync::SetUp();
        set_link_timings({.read_idle_ms = 20, .gross_read_ms = 200});
        sim_board().set_pin_level(3, false);
        sim_board().set_pin_level(4, true);
    }
    // Pin reads once the board is quick again: each fails (while late
    // replies are still on their way) or gives its own pin's level, and
    // once the line is quiet they succeed.
    void expect_pins_read_right() {
        sim_board().settings().reply_delay_us = 0;
        int succeeded = 0;
        for (int i = 0; i < 40 && succeeded < 8; ++i) {
            const int pin = 3 + i % 2;
            const int level = KespPinRead(pin);
            if (KespLastFault() != KESP_FAULT_NONE) continue;
            EXPECT_EQ(level, pin == 4 ? 1 : 0) << "read " << i << " of pin " << pin;
            ++succeeded;
        }
        EXPECT_EQ(succeeded, 8) << "the reads succeed once the line is quiet";
    }
};

// The late answer to the resynchronisation's own query: the query goes
// unanswered within its time, its answer comes later, ahead of the next one's.
TEST_F(LateResync, ALateAnswerToItsOwnQueryIsNotTakenForAReply) {
    uint16_t word = 0;
    ASSERT_TRUE(KespSupportsNativeSMBusCommands());  // one reply a read word
    sim_board().settings().reply_delay_us = 300000;
    KespSMBusReadWord(kGeneric, 0x10, &word);  // late: the link is out of step
    KespSMBusReadWord(kGeneric, 0x11, &word);  // its resynchronisation's answer comes late too
    expect_pins_read_right();
}

// A stale reply that looks like the resynchronisation's answer (a raw clock
// query twice, answered late) arrives after the query was sent: matching it
// must not leave the query's own answer to be taken for the next reply.
TEST_F(LateResync, AStaleTailThatLooksLikeTheAnswerIsNotTheAnswer) {
    const uint8_t clock_queries[4] = {0xA6, 0x80, 0xA6, 0x80};
    sim_board().settings().reply_delay_us = 250000;
    KespCommStringWrite(clock_queries, 4, 4);  // answered late
    // Still slow: the stale answer comes while the resynchronisation waits,
    // its own answer a reply later, while the pin read waits.
    const int level = KespPinRead(3);
    if (KespLastFault() == KESP_FAULT_NONE) {
        EXPECT_EQ(level, 0) << "the query's answer taken for the pin's";
    }
    expect_pins_read_right();
}

}  // namespace
