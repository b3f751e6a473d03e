// A board that goes away in the middle of a session, as the user sees it:
// the real program on a serial board (a pseudo-terminal served from this
// process) that is killed after connecting. Each failing action is followed
// by the line that says the board no longer answers; the device hunt says so
// too; the servo run and the register tests end at once instead of spinning.
#include <gtest/gtest.h>

#include <string>

#include "sim/pty_server.h"
#include "support/console_session.h"
#include "support/menu_runner.h"

namespace {

const std::string kLinkClosed =
    "The board is not answering: its link has closed (unplugged or powered off?). "
    "Check the cable and the power, then disconnect (D) and connect again (C).\n";

TEST(BoardGone, KilledBoardIsNamedAfterEveryActionAndEndsTheServoRunAtOnce) {
    kespsim::PtyServer server;
    ASSERT_TRUE(server.start());
    ConsoleSession console({"--port", server.slave_path(), "--listing", "traffic.lst"},
                           {{"KESPCOMM_D2XX_LIBRARY", "/nonexistent/libftd2xx.so"}});
    ASSERT_TRUE(console.started());
    console.type("A\nR\n1\nA\nV\n1\nC\n");
    ASSERT_TRUE(console.wait_for(" D) Disconnect\n")) << console.output;
    EXPECT_EQ(occurrences(console.output, "The board is not answering"), 0u) << console.output;

    server.stop();  // the board is gone

    console.type("M\n5\n4e\na0\n");
    EXPECT_TRUE(console.wait_for("KespSMBusReadWord(DeviceAddr8=0x4e, cmd=0xa0) result = 0\n" + kLinkClosed))
        << console.output;
    console.type("M\n?\n");
    EXPECT_TRUE(
        console.wait_for("Check SCL/SDA connection; no devices found.\n\nAddress search complete.\n" + kLinkClosed))
        << console.output;

    const std::string listing_path = console.workdir + "/traffic.lst";
    const size_t failed_before = occurrences(read_file(listing_path), "FAILED");
    console.type("T\nS\nR\n");  // a 5 s run
    EXPECT_TRUE(console.wait_for("\ncommand: T S R \nServo run: 1 pass in ")) << console.output;
    EXPECT_TRUE(
        console.wait_for("ended early: the board is not answering; output 0x0300 not written; never "
                         "within the dead band.\n" +
                         kLinkClosed))
        << console.output;
    EXPECT_LE(occurrences(read_file(listing_path), "FAILED") - failed_before, 2u) << "the run goes on failing";

    console.type("T\nVM\nTH1\nffff\n");
    EXPECT_TRUE(console.wait_for("\nTesting register memory: rd_TH1\n\tnattempt=0\tnpass=0\tnfail=0\n\n" + kLinkClosed))
        << console.output;
    console.type("D\nX\n");
    EXPECT_EQ(console.finish(), 0) << console.output;
    EXPECT_NE(console.output.find("\nDisconnected from KESP board.\n"), std::string::npos);
}

// With standard input a terminal, Enter ends a servo run early; the line
// typed is taken by the run, not by the menus.
TEST(ServoOnATerminal, EnterEndsTheRun) {
    ConsoleSession console({"--simulate"}, {{"KESPCOMM_SERIAL_PORTS", ""}}, true);
    ASSERT_TRUE(console.started());
    console.type("C\nT\nS\nM\n60000\nT\nS\nR\n");
    ASSERT_TRUE(console.wait_for("Servo run: press Enter to end it early.\n")) << console.output;
    ASSERT_TRUE(console.wait_for("DeviceDataBuf16=0x")) << console.output;
    console.type("\n");
    EXPECT_TRUE(console.wait_for("\ncommand: T S R \nServo run: ")) << console.output;
    EXPECT_TRUE(console.wait_for(" ended by Enter; last output 0x")) << console.output;
    console.type("D\nX\n");
    // Closing a terminal drops what it holds unread: wait for the keys to be taken.
    EXPECT_TRUE(console.wait_for(" exit...\n")) << console.output;
    EXPECT_EQ(console.finish(), 0) << console.output;
}

}  // namespace
