// The console's menus on a board that fails in the middle of a session: the
// menus keep working and show the failures, the user can leave them, and a
// new connection works once the board is back. The menus run in this process
// (keys from a string, output collected) so that the simulated board can be
// broken between connecting and using it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <string>

#include "console/menus.h"
#include "kespcomm/library.h"
#include "sim/d2xx_standin.h"
#include "support/menu_runner.h"
#include "support/sim_setup.h"

namespace sim = kespsim::standin;

namespace {

// One item of the connected menu per bus, with the line that reports its failure.
const std::string kItems =
    "M\n5\n4e\na0\n"          // SMBus read word
    "T\nR\nTH1\n"             // chip register read
    "P\nR\n3\n"               // pin read
    "S\nT\n1\n5\n"            // SPI transfer
    "M\n@\n"                  // SCL speed query
    "T\nS\nM\n20\nT\nS\nR\n"  // a short servo run
    "T\n?\n";                 // search for the chip

const char* const kFailureLines[] = {
    "KespSMBusReadWord(DeviceAddr8=0x4e, cmd=0xa0) result = 0",
    "ReadWord_HiLo(regAddr=0xa0 rd_TH1) result = 0",
    "KespPinRead(PinID=3) returns 0",
    "KespSpiTransfer failed.",
    "clock speed query",  // "Unable to send ..." or "... failed."
    "command: T S R",
    "Check SCL/SDA connection; device not found.",
};

// The line after a failed action when the board no longer answers.
const std::string kNoReply =
    "The board is not answering: not a single byte came back within the read time-out. "
    "Check the cable and the power, then disconnect (D) and connect again (C).\n";
const std::string kLinkClosed =
    "The board is not answering: its link has closed (unplugged or powered off?). "
    "Check the cable and the power, then disconnect (D) and connect again (C).\n";

const LinkTimings kShortTimings = {.read_idle_ms = 2, .gross_read_ms = 10};

class MenuFault : public ::testing::Test {
protected:
    void SetUp() override {
        use_simulated_board("", kShortTimings);
        ASSERT_EQ(KespBoardConnect(), 1);
        KespPinWrite(3, 1);  // a pin read that gives 0 has then failed
    }
    void TearDown() override { KespBoardDisconnect(); }

    // The connected menu with every item, then D: each item reports its
    // failure, and then the line that says why (`silence`).
    void expect_items_fail(const std::string& silence) {
        const MenuRun run = run_menu_in_process(menu_connected, kItems + "D\n");
        const std::string& out = run.output;
        EXPECT_FALSE(run.input_ended) << "the connected menu must still be left with D";
        for (const char* line : kFailureLines) EXPECT_TRUE(contains(out, line)) << line << "\n" << out;
        EXPECT_FALSE(contains(out, "result = 1")) << out;
        // Once for each item, and once for the chip search on entering the menu.
        EXPECT_EQ(occurrences(out, silence), std::size(kFailureLines) + 1) << out;
        EXPECT_TRUE(contains(out, "ended early: the board is not answering")) << "the servo run";
    }

    // From the main menu: connect, read a chip register, disconnect, exit.
    void expect_reconnect_works() {
        const MenuRun run = run_menu_in_process(menu_main, "C\nT\nR\nTH1\nD\nX\n");
        const std::string& out = run.output;
        EXPECT_FALSE(run.input_ended);
        EXPECT_TRUE(contains(out, "Found QV6204 at 0x4e")) << out;
        EXPECT_TRUE(contains(out, "ReadWord_HiLo(regAddr=0xa0 rd_TH1) result = 1, buffer = 0xf7ff")) << out;
        EXPECT_TRUE(contains(out, " exit...")) << out;
    }
};

TEST_F(MenuFault, BoardThatStopsAnsweringLeavesTheMenusWorking) {
    sim::board(0).settings().mute = true;
    set_silent_board_timings();
    expect_items_fail(kNoReply);
    KespBoardDisconnect();

    EXPECT_TRUE(contains(run_menu_in_process(menu_main, "C\nX\n").output, "Unable to connect to any KESP board."));

    sim::board(0).settings().mute = false;
    set_link_timings(kShortTimings);
    expect_reconnect_works();
}

// A board whose replies come after the read time-out is slow, not silent:
// the line says so rather than that not a single byte came back.
TEST_F(MenuFault, ABoardThatAnswersLateIsCalledLateNotSilent) {
    set_link_timings({.read_idle_ms = 20, .gross_read_ms = 150});
    sim::board(0).settings().reply_delay_us = 250000;
    const MenuRun run = run_menu_in_process(menu_KespPin, "R\n3\n.\n");
    EXPECT_TRUE(contains(run.output, "KespPinRead(PinID=3) returns 0")) << run.output;
    EXPECT_TRUE(contains(run.output,
                         "The board answers too late: its reply came after the read time-out. "
                         "Raise the read time-outs (A in the main menu) and try again.\n"))
        << run.output;
    EXPECT_FALSE(contains(run.output, kNoReply)) << run.output;
}

// Each probe waits out its read time-out: the hunt gives up after its time
// limit (5 s in the program) with the probes it has made.
TEST_F(MenuFault, DeviceHuntOnASilentBoardEndsWithTimeout) {
    sim::board(0).settings().mute = true;
    gnGROSS_READSTRING_TIMEOUT_msec = 50;
    device_hunt_limit_ms = 500;
    const MenuRun run = run_menu_in_process(menu_KespSMBus, "?\n");
    device_hunt_limit_ms = 5000;
    EXPECT_TRUE(contains(run.output,
                         "\nSearching... timeout!\nCheck SCL/SDA connection; no devices found.\n"
                         "\nAddress search complete.\n" +
                             kNoReply))
        << run.output;
}

TEST_F(MenuFault, UnpluggedDeviceLeavesTheMenusWorking) {
    sim::unplug(0);
    expect_items_fail(kLinkClosed);
    KespBoardDisconnect();

    EXPECT_TRUE(contains(run_menu_in_process(menu_main, "C\nX\n").output, "Unable to connect to any KESP board."));

    sim::replug(0);
    expect_reconnect_works();
}

}  // namespace
