// Replies that cannot be mistaken: a board that restarts and sends its
// banner in pieces, or sends a stray byte after each reply that arrives only
// once the next command is out, never makes a call return a value it was
// not answered with; calls whose own reply is whole succeed.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "kespcomm/kespcomm.h"
#include "kespcomm/library.h"
#include "kespcomm/protocol/commands.h"
#include "support/bus_sim.h"
#include "support/capture.h"

namespace {

constexpr int kGeneric = 0x90;  // command c answers the word 0x01 | c << 8
constexpr uint8_t kP8Addr = 0x0A, kP8Byte = 0x5C;

class Framing : public SimBus {
protected:
    void use_native(bool native) {
        KespSupportsNativeSMBusCommands();
        bKespUseNativeSMBusCommands = native;
    }
    // Whatever the faults left on its way has arrived and is waiting.
    static void let_the_line_settle() { std::this_thread::sleep_for(std::chrono::milliseconds(120)); }
};

// One read: whether it succeeded and whether its value is the right one.
struct Read {
    const char* name;
    bool native;
    bool (*run)(bool& right);
};

// The pin stays low (a restart would make it low anyway): a banner byte would read high.
bool read_pin(bool& right) {
    right = KespPinRead(7) == 0;
    return KespLastFault() == KESP_FAULT_NONE;
}
bool read_p8(bool& right) {
    right = KespP8BusRead(kP8Addr) == kP8Byte;
    return KespLastFault() == KESP_FAULT_NONE;
}
bool read_word(bool& right) {
    uint16_t word = 0;
    const bool ok = KespSMBusReadWord(kGeneric, 0x12, &word);
    right = word == 0x1201;
    return ok;
}

const Read kReads[] = {
    {"pin, portable", false, read_pin},         {"pin, native", true, read_pin},         {"P8Bus", false, read_p8},
    {"SMBus word, portable", false, read_word}, {"SMBus word, native", true, read_word},
};

struct Fault {
    const char* name;
    std::function<void(kespsim::BoardSettings&)> on;
};

const Fault kFaults[] = {
    {"restarts with the banner in pieces 1 ms apart",
     [](kespsim::BoardSettings& s) {
         s.restart_every_commands = 23;
         s.restart_banner_gap_us = 1000;
     }},
    {"a surplus byte 20 ms after each reply",
     [](kespsim::BoardSettings& s) {
         s.reply_surplus = 1;
         s.reply_surplus_delay_us = 20'000;
     }},
};

TEST_F(Framing, NoWrongValueFromABoardThatRestartsOrSendsLateSurplus) {
    for (const Fault& fault : kFaults) {
        for (const Read& read : kReads) {
            SCOPED_TRACE(std::string(read.name) + "; " + fault.name);
            use_native(read.native);
            KespP8BusWrite(kP8Addr, kP8Byte);
            kespsim::BoardSettings saved = sim_board().settings();
            fault.on(sim_board().settings());
            unsigned wrong = 0, succeeded = 0;
            for (int i = 0; i < 200; ++i) {
                bool right = false;
                if (read.run(right)) {
                    ++succeeded;
                    wrong += right ? 0 : 1;
                }
            }
            EXPECT_EQ(wrong, 0u) << succeeded << " of 200 succeeded";
            sim_board().settings() = saved;
            let_the_line_settle();
            for (int i = 0; i < 3; ++i) {
                bool right = false;
                EXPECT_TRUE(read.run(right)) << "once the line is quiet: " << KespFaultText(KespLastFault());
                EXPECT_TRUE(right);
            }
        }
    }
}

// A stray byte that arrives ahead of a reply beginning with a status byte
// (a portable SMBus transaction's start) is dropped, and the reply behind it
// taken; one ahead of a reply that begins with data fails the call.
void expect_surplus_ahead_dropped_when_anchored(bool native) {
    KespSupportsNativeSMBusCommands();
    bKespUseNativeSMBusCommands = native;
    kespsim::BoardSettings& s = sim_board().settings();
    s.reply_surplus = 1;
    s.reply_surplus_times = 1;
    s.reply_surplus_before_next = true;
    ListingCapture listing;
    KespPinWrite(3, 1);  // its reply's surplus goes out ahead of the next reply
    uint16_t word = 0;
    const bool ok = KespSMBusReadWord(kGeneric, 0x11, &word);
    if (native) {
        EXPECT_FALSE(ok) << listing.all();
        EXPECT_EQ(KespLastFault(), KESP_FAULT_BAD_REPLY);
    } else {
        EXPECT_TRUE(ok) << KespFaultText(KespLastFault());
        EXPECT_EQ(word, 0x1101);
        EXPECT_NE(listing.all().find("1 surplus byte(s) of an earlier reply before this one: 0x01; dropped"),
                  std::string::npos)
            << listing.all();
    }
    s.reply_surplus = 0;
    s.reply_surplus_before_next = false;
    ASSERT_TRUE(KespSMBusReadWord(kGeneric, 0x11, &word)) << KespFaultText(KespLastFault());
    EXPECT_EQ(word, 0x1101);
}

TEST_F(Framing, SurplusAheadOfAPortableReplyIsDropped) { expect_surplus_ahead_dropped_when_anchored(false); }
TEST_F(Framing, SurplusAheadOfANativeReplyFailsTheCall) { expect_surplus_ahead_dropped_when_anchored(true); }

// Wherever the banner of a restart falls in a string's reply, the call
// fails with no value, the listing says the board started afresh, and the
// next call is answered.
TEST_F(Framing, ARestartIsRecognisedWhereverItsBannerFalls) {
    // A portable read word is a string of seven commands.
    for (unsigned k = 1; k <= 7; ++k) {
        SCOPED_TRACE(k);
        kespsim::BoardSettings& s = sim_board().settings();
        s.restart_banner_gap_us = 300;
        s.restart_at_command = sim_board().commands_since_reset() + k;
        ListingCapture listing;
        uint16_t word = 0;
        EXPECT_FALSE(KespSMBusReadWord(kGeneric, 0x13, &word));
        EXPECT_EQ(word, 0u);
        uint16_t next = 0;
        EXPECT_TRUE(KespSMBusReadWord(kGeneric, 0x13, &next)) << KespFaultText(KespLastFault());
        EXPECT_EQ(next, 0x1301);
        EXPECT_NE(listing.all().find("the board's banner came unasked: the board started afresh"), std::string::npos)
            << listing.all();
    }
}

// A pin read whose frame came back out of place is tried once more, after
// the link has resynchronised, and gives the level then.
TEST_F(Framing, APinReadIsTriedOnceMoreAfterAByteOutOfPlace) {
    sim_board().set_pin_level(9, true);
    // The next reply is the banner of a restart: the pin read's reply is lost.
    sim_board().settings().restart_at_command = sim_board().commands_since_reset() + 1;
    ListingCapture listing;
    EXPECT_EQ(KespPinRead(9), 0) << "the restart set the pins low";
    EXPECT_EQ(KespLastFault(), KESP_FAULT_NONE) << KespFaultText(KespLastFault());
    EXPECT_NE(listing.all().find("the read is tried once more"), std::string::npos) << listing.all();
    EXPECT_EQ(KespCommResultCharCount(), 1u) << "the caller sees the pin's own reply";
}

}  // namespace

namespace {

// The trailer's answer is checked against the mask the board reported, not
// against the mask setting, which a program may narrow by hand.
TEST_F(Framing, ATrailerIsCheckedAgainstTheBoardsOwnMask) {
    ASSERT_TRUE(KespSupportsNativeSMBusCommands());
    nKespNativeSMBusCommandsBitmask = kMaskBasicPrimitives | (1u << kWriteThenReadSub);
    KespBatch* batch = KespBatchCreate();
    for (uint8_t command = 0x10; command < 0x14; ++command) KespBatchSMBusReadWord(batch, kGeneric, command);
    EXPECT_TRUE(KespBatchRun(batch)) << KespFaultText(KespLastFault());
    uint16_t value = 0;
    ASSERT_TRUE(KespBatchResult(batch, 3, &value));
    EXPECT_EQ(value, 0x1301);
    KespBatchDestroy(batch);
}

}  // namespace
