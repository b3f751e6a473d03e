// Slow, late and chunked replies on both links and both SMBus forms: a call
// may fail while the board is late, but no call may return another
// command's data, and calls succeed again once the board is timely.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kespcomm/library.h"
#include "sim/d2xx_standin.h"
#include "sim/pty_server.h"
#include "support/capture.h"
#include "support/sim_setup.h"

namespace {

constexpr int kGeneric = 0x90;
// The generic device answers a read-word of command c with c in the high byte
// and 0x01 in the low one, so each command's word is its own.
constexpr uint8_t kFirstCommand = 0x10;
constexpr int kReads = 8;
uint16_t word_of(uint8_t command) { return static_cast<uint16_t>(command << 8 | 0x01); }

std::string hex_text(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

enum class Link { usb, serial };
enum class Form { native, portable };

// The board's reply delay holds back the reply of each I2C primitive of a
// command string: a portable read-word (eight primitives) comes in eight
// pieces, one delay apart.
struct TimingFault {
    const char* name;
    LinkTimings timings;
    std::function<void(kespsim::BoardSettings&)> apply;
    bool calls_succeed;    // the link must still take every reply whole
    bool serial_portable;  // also for the portable form on the serial link
};

const std::vector<TimingFault>& timing_faults() {
    static const std::vector<TimingFault> faults = {
        // The idle time-out runs only once a reply has begun. (The serial
        // link ends a read at a gap longer than the idle time-out, so its
        // portable form, whose pieces have such gaps, is left out.)
        {"ReplyLaterThanTheIdleTimeout",
         {.read_idle_ms = 10, .gross_read_ms = 150},
         [](kespsim::BoardSettings& s) { s.reply_delay_us = 15'000; },
         true,
         false},
        // (The call after a failed one drains the late reply, all its pieces
        // and then the idle time-out: the delays are short for that.)
        {"ReplyLaterThanTheGrossTimeout",
         {.read_idle_ms = 30, .gross_read_ms = 12},
         [](kespsim::BoardSettings& s) { s.reply_delay_us = 15'000; },
         false,
         true},
        // As the timing menu allows: a gross time-out far below the idle one.
        {"ReplyLaterThanAShortGrossTimeout",
         {.read_idle_ms = 50, .gross_read_ms = 5},
         [](kespsim::BoardSettings& s) { s.reply_delay_us = 7'000; },
         false,
         true},
        // The serial read ends at the gap before the status byte; USB waits for it.
        {"StatusByteLaterThanTheIdleTimeout",
         {.read_idle_ms = 10, .gross_read_ms = 40},
         [](kespsim::BoardSettings& s) { s.last_byte_delay_us = 15'000; },
         false,
         true},
        // The idle time-out counts from the last byte, not from the start of
        // the read: a portable reply's eight pieces take longer in all than
        // the idle time-out, each gap well under it.
        {"ReplyLongerInAllThanTheIdleTimeout",
         {.read_idle_ms = 40, .gross_read_ms = 600},
         [](kespsim::BoardSettings& s) { s.reply_delay_us = 12'000; },
         true,
         true},
        // One command late, the others timely: its reply comes after the
        // read has given up, ahead of the next command's. Late by more than
        // both time-outs, by several times that, and by more than the
        // resynchronisation waits (the board then counts as silent for a call).
        {"OneCommandLaterThanBothTimeouts",
         {.read_idle_ms = 10, .gross_read_ms = 20},
         [](kespsim::BoardSettings& s) {
             s.slow_command = kFirstCommand + 2;
             s.slow_command_delay_us = 45'000;
         },
         false,
         true},
        {"OneCommandFarLaterThanBothTimeouts",
         {.read_idle_ms = 10, .gross_read_ms = 20},
         [](kespsim::BoardSettings& s) {
             s.slow_command = kFirstCommand + 2;
             s.slow_command_delay_us = 130'000;
         },
         false,
         true},
        // The board restarts on a command and sends its banner, byte by byte.
        {"BoardRestartsAndSendsItsBanner",
         {.read_idle_ms = 10, .gross_read_ms = 40},
         [](kespsim::BoardSettings& s) {
             s.restart_at_command = 5;
             s.reply_piece_bytes = 1;
             s.reply_piece_gap_us = 200;
         },
         false,
         true},
        // (Under the idle time-out with room for a busy machine's delays.)
        {"OneBytePiecesWithGapsUnderTheIdleTimeout",
         {.read_idle_ms = 50, .gross_read_ms = 600},
         [](kespsim::BoardSettings& s) {
             s.reply_piece_bytes = 1;
             s.reply_piece_gap_us = 20'000;
         },
         true,
         true},
    };
    return faults;
}

using Param = std::tuple<Link, Form, size_t>;

std::string param_name(const ::testing::TestParamInfo<Param>& info) {
    const auto [link, form, fault] = info.param;
    return std::string(link == Link::usb ? "Usb" : "Serial") + (form == Form::native ? "Native" : "Portable") +
           timing_faults()[fault].name;
}

class TimingFaults : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        const auto [link, form, fault_index] = GetParam();
        usb = link == Link::usb;
        fault = &timing_faults()[fault_index];
        if (usb) {
            use_simulated_board("");
            ASSERT_EQ(KespBoardConnectAnyUSB(), 1);
        } else {
            server = std::make_unique<kespsim::PtyServer>();
            std::string error;
            ASSERT_TRUE(server->start(&error)) << error;
            use_simulated_board(server->slave_path().c_str(), {.hold_reset_ms = 10, .version_string_ms = 2});
            ASSERT_EQ(KespBoardConnectAnyRS232(), 1);
        }
        bKespUseNativeSMBusCommands = form == Form::native;
        bKespSupportsNativeSMBusCommands = true;
        nKespNativeSMBusCommandsBitmask = 0x01EB;
    }
    void TearDown() override {
        KespBoardDisconnect();
        server.reset();
    }
    void change_board(const std::function<void(kespsim::BoardSettings&)>& change) {
        if (usb)
            change(kespsim::standin::board(0).settings());
        else
            server->with_board([&](kespsim::Board& board) { change(board.settings()); });
    }

    // Reads the word of each command in turn; the texts of the calls that
    // returned another word, the number that succeeded and the first that failed (-1: none).
    std::vector<std::string> read_words(int& succeeded, int* first_failed = nullptr) {
        std::vector<std::string> wrong;
        succeeded = 0;
        if (first_failed) *first_failed = -1;
        for (int i = 0; i < kReads; ++i) {
            const uint8_t command = static_cast<uint8_t>(kFirstCommand + i);
            uint16_t word = 0;
            if (!KespSMBusReadWord(kGeneric, command, &word)) {
                if (first_failed && *first_failed < 0) *first_failed = i;
                continue;
            }
            ++succeeded;
            if (word != word_of(command)) wrong.push_back(hex_text(command) + " gave " + hex_text(word));
        }
        return wrong;
    }

    bool usb = true;
    const TimingFault* fault = nullptr;
    std::unique_ptr<kespsim::PtyServer> server;
};

TEST_P(TimingFaults, NoCallReturnsAnotherCommandsWordAndTimelyRepliesWorkAgain) {
    int succeeded = 0;
    set_link_timings(fault->timings);
    change_board(fault->apply);
    {
        DebugCapture capture;
        int first_failed = -1;
        EXPECT_EQ(read_words(succeeded, &first_failed), std::vector<std::string>{});
        if (fault->calls_succeed) {
            EXPECT_EQ(succeeded, kReads);
        }
        // The call after a failed one resynchronises first, and says so.
        if (first_failed >= 0 && first_failed < kReads - 1) {
            EXPECT_NE(capture.text.find("the replies may be out of step with the commands; resynchronising..."),
                      std::string::npos);
        }
    }

    change_board([](kespsim::BoardSettings& s) { s = kespsim::BoardSettings{}; });
    // Timely replies, with time-outs that leave a loaded machine room (the
    // fault's own may be a few milliseconds): every call succeeds again.
    set_link_timings({.read_idle_ms = 50, .gross_read_ms = 1000});
    // The first call after the fault may still meet its remnants.
    uint16_t word = 0;
    KespSMBusReadWord(kGeneric, 0x30, &word);
    EXPECT_EQ(read_words(succeeded), std::vector<std::string>{});
    EXPECT_EQ(succeeded, kReads);
}

// The native block read takes its final status byte off the line, also when
// it comes a little after the data, so the next reply starts clean.
using NativeBlockRead = TimingFaults;

TEST_P(NativeBlockRead, LateStatusByteIsNotTakenForTheNextReply) {
    // The status byte comes well within the idle time-out, which leaves a
    // loaded machine room: a read that stopped at the data would leave it.
    set_link_timings({.read_idle_ms = 150, .gross_read_ms = 1000});
    const uint8_t block[3] = {0x11, 0x22, 0x33};
    ASSERT_TRUE(KespSMBusWriteBlock_native(kGeneric, 0x40, 3, block));
    change_board([](kespsim::BoardSettings& s) { s.last_byte_delay_us = 20'000; });
    uint8_t count = 0;
    uint8_t data[8] = {};
    ASSERT_TRUE(KespSMBusReadBlock_native(kGeneric, 0x40, &count, data, sizeof data));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(std::vector<uint8_t>(data, data + 3), std::vector<uint8_t>(block, block + 3));
    ListingCapture listing;
    uint16_t word = 0;
    EXPECT_TRUE(KespSMBusReadWord(kGeneric, 0x12, &word));
    EXPECT_EQ(word, word_of(0x12));
    EXPECT_EQ(listing.all().find("resynchronising"), std::string::npos) << "nothing was left on the line";
}

std::vector<Param> params() {
    std::vector<Param> list;
    for (Link link : {Link::usb, Link::serial})
        for (Form form : {Form::native, Form::portable})
            for (size_t fault = 0; fault < timing_faults().size(); ++fault)
                if (link == Link::usb || form == Form::native || timing_faults()[fault].serial_portable)
                    list.emplace_back(link, form, fault);
    return list;
}

INSTANTIATE_TEST_SUITE_P(BothLinksBothForms, TimingFaults, ::testing::ValuesIn(params()), param_name);
INSTANTIATE_TEST_SUITE_P(BothLinks, NativeBlockRead,
                         ::testing::Values(Param{Link::usb, Form::native, 0}, Param{Link::serial, Form::native, 0}),
                         param_name);

}  // namespace
