// The console's main, debug-messages and timing menus, run as the real
// program with keys on its standard input.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "sim/pty_server.h"
#include "support/console_runner.h"
#include "support/console_texts.h"

namespace {
// Runs the real console program with typed keys on its standard input and compares what it prints,
// its exit code and its listing file with the expected text. The expected output is pieced
// together from the menu constants and timing_menu(), mostly compared as a whole, so a menu shown
// once too often or a changed space fails a test. The tests named ConsoleMain work without a board
// through run() and kNoBoards. Those named ConsoleConnected reach a simulated board, over the
// simulated USB library or over a pseudo-terminal, and must leave the connected menu before the
// main menu can take the exit key.
const char* const kMainMenu =
    "\nKespComm test program main menu\n"
    " A) adjust timing parameters\n"
    " L) KespLog... functions\n"
    " C) connect\n"
    " D) Debug Messages\n"
    " X) exit\n";

// Builds the timing menu as the program prints it for the given values, in the order R, V, I, G.
// The tests pass 100, 50, 200, 500 for a program whose timing was not touched, so a changed
// default has to be changed in each of those calls.
std::string timing_menu(unsigned reset, unsigned version, unsigned idle, unsigned gross) {
    return "\nAdjust timing parameters:\n"
           " R) gnDELAY_HOLDING_RESET_msec (" +
           std::to_string(reset) +
           " msec)\n"
           " V) gnDELAY_VERSION_STRING_msec (" +
           std::to_string(version) +
           " msec)\n"
           " I) gnREAD_IDLE_TIMEOUT_msec (" +
           std::to_string(idle) +
           " msec)\n"
           " G) gnGROSS_READSTRING_TIMEOUT_msec (" +
           std::to_string(gross) +
           " msec)\n"
           " .) Exit this menu\n";
}

// No hardware anywhere: no D2XX library and a serial port that does not exist.
const EnvList kNoBoards = {{"KESPCOMM_D2XX_LIBRARY", "/nonexistent/libftd2xx.so"},
                           {"KESPCOMM_SERIAL_PORTS", "/nonexistent/ttyX"}};

// Gives the program no options and points both search places at paths that do not exist, so
// hardware attached to the test machine cannot alter the output.
ConsoleRun run(const std::string& keys) { return run_console(keys, {}, kNoBoards); }

// The lower-case x also shows that keys work in either case, since the menu offers X.
TEST(ConsoleMain, ExitPrintsMenuAndEndsWithZero) {
    ConsoleRun r = run("x\n");
    EXPECT_EQ(r.output, std::string(kMainMenu) + " exit...\n");
    EXPECT_EQ(r.exit_code, 0);
}

// Without any key the menu appears once and the " exit...\n" line is absent, because that line
// belongs to the X key.
TEST(ConsoleMain, EndOfInputEndsAtOnce) {
    ConsoleRun r = run("");
    EXPECT_EQ(r.output, kMainMenu);
    EXPECT_EQ(r.exit_code, 0);
    r = run("a i");  // input ends inside a prompt
    EXPECT_EQ(r.exit_code, 0);
}

// The c is used up by leaving the timing menu and is not passed on as the connect key: the
// expected text goes straight to the next main menu, with no "Unable to connect".
TEST(ConsoleMain, KeysOnOneLineAreTakenOneByOne) {
    // a opens the timing menu; c is not one of its keys, so it returns.
    ConsoleRun r = run("a c\nX\n");
    EXPECT_EQ(r.output, std::string(kMainMenu) + timing_menu(100, 50, 200, 500) + kMainMenu + " exit...\n");
}

// The listing has to be opened first (d, l), or the change to 300 would leave no line in it. The
// second a only shows the menu again, to prove that the new value was kept.
TEST(ConsoleMain, TimingValueChangesAndIsLogged) {
    ConsoleRun r = run("d l a I 300 a . x\n");
    EXPECT_NE(r.output.find("\nEnter new value:\n"), std::string::npos);
    EXPECT_NE(r.output.find(timing_menu(100, 50, 300, 500)), std::string::npos);
    std::string listing = read_file(r.workdir + "/Test_KespLogListing.lst");
    EXPECT_NE(listing.find("\t              gnREAD_IDLE_TIMEOUT_msec = 300\r\n"), std::string::npos) << listing;
}

// A wrong number leads back to the main menu, not to the timing menu, so the keys need a fresh A
// to show that the value is still 500.
TEST(ConsoleMain, WrongNumberIsDiscardedWithoutChange) {
    ConsoleRun r = run("a g xyz\nA\n.\nx\n");
    const std::string wrong = "\nWrong number: expected a decimal number of milliseconds.\n";
    EXPECT_EQ(r.output, std::string(kMainMenu) + timing_menu(100, 50, 200, 500) + "\nEnter new value:\n" + wrong +
                            kMainMenu + timing_menu(100, 50, 200, 500) + kMainMenu + " exit...\n");
    // A minus sign makes the number wrong too. Only the tail of the output is compared here, as
    // the first run has covered the beginning.
    r = run("a g -5\na . x\n");
    EXPECT_NE(r.output.find(wrong + kMainMenu + timing_menu(100, 50, 200, 500) + kMainMenu + " exit...\n"),
              std::string::npos);
}

TEST(ConsoleMain, DebugMenuTogglesConsoleMessagesAndTheListing) {
    // Each item returns to the main menu, so every d prints the debug menu anew, showing the state
    // before its key acts. The five pairs d c, d c, d l, d l, d . therefore give five blocks:
    // messages off, on, off, then the listing open, then closed again.
    ConsoleRun r = run("d c d c d l d l d . x\n");
    const std::string head = "\nDebug messages\n";
    const std::string enable = " C) Enable console debug_printf() messages\n";
    const std::string disable = " C) Disable console debug_printf() messages\n";
    const std::string open = " L) Open Comm Log Listing File Test_KespLogListing.lst\n";
    const std::string close = " L) Close Comm Log Listing File Test_KespLogListing.lst\n";
    const std::string exit_item = " .) Exit this menu\n";
    const std::string capture = " B) Open Bus Capture File Test_KespBusCapture.vcd\n";
    std::string expected = kMainMenu;
    expected += head + enable + open + capture + exit_item + kMainMenu;
    expected += head + disable + open + capture + exit_item + kMainMenu;
    expected += head + enable + open + capture + exit_item + kMainMenu;  // the listing switches console messages off
    expected += head + enable + close + capture + exit_item + kMainMenu;
    expected += head + enable + open + capture + exit_item + kMainMenu + " exit...\n";
    EXPECT_EQ(r.output, expected);
}

// B opens the capture named by --capture and closes it again: a VCD with its
// definitions even when no board was connected.
TEST(ConsoleMain, DebugMenuOpensAndClosesTheBusCapture) {
    const std::string vcd = std::string(TEST_BINARY_DIR) + "/debug_menu_capture.vcd";
    // A capture left by an earlier test run would satisfy the checks below even if this run wrote
    // nothing.
    std::remove(vcd.c_str());
    ConsoleRun r = run_console("d b d b d . x\n", {"--capture", vcd}, kNoBoards);
    EXPECT_NE(r.output.find(" B) Close Bus Capture File " + vcd + "\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(" B) Open Bus Capture File " + vcd + "\n"), std::string::npos) << r.output;
    // The file is read only after the program has ended. If it was never made, the text stays
    // empty and the searches below fail.
    std::ifstream in(vcd);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("$scope module kesp $end\n$var wire 1 ! scl $end"), std::string::npos) << "no board yet";
    EXPECT_NE(text.find("$enddefinitions $end"), std::string::npos);
}

// Both places are reported, the USB library before the serial port, and an empty line ends the
// list. The failed connect returns to the main menu, where x from the same input line is still
// taken.
TEST(ConsoleMain, ConnectWithoutAnyBoard) {
    ConsoleRun r = run("c x\n");
    EXPECT_EQ(r.output,
              std::string(kMainMenu) + "\n\nUnable to connect to any KESP board.\n" +
                  "  USB: the D2XX library /nonexistent/libftd2xx.so is not loaded (/nonexistent/libftd2xx.so: "
                  "cannot open shared object file: No such file or directory); KESPCOMM_D2XX_LIBRARY names "
                  "the library to load\n"
                  "  /nonexistent/ttyX: no such device\n\n" +
                  kMainMenu + " exit...\n");
}

// This menu has no exit item, so the tests send d to disconnect before x.
const char* const kConnectedMenu =
    "\n"
    " T) Test the device\n"
    " 8) KespP8Bus... functions\n"
    " A) adjust timing parameters\n"
    " L) KespLog... functions\n"
    " P) KespPin... functions\n"
    " S) KespSpi... functions\n"
    " M) KespSMBus... functions\n"
    " $) KespCommStringWrite list of hex codes\n"
    " R) KespBoardReset\n"
    " D) Disconnect\n";

// The connected menu is expected twice: once after connecting and once after r. The serial port
// list is empty, which leaves the simulated USB device as the board to find.
TEST(ConsoleConnected, FrameOnTheSimulatedBoardAndResetKey) {
    ConsoleRun r = run_console("d l d . c r d x\n", {"--simulate"}, {{"KESPCOMM_SERIAL_PORTS", ""}});
    const std::string connected = std::string("Hardware supports optimized native SMBus commands.\n") +
                                  "\n\nBoard connected.\nBoard: usb:KSIM1000\n" +
                                  "\nGot board banner: Tavro Kesp simulated board v1.0\n" + kChipFoundAfterConnect +
                                  kConnectedMenu + kConnectedMenu + "\nDisconnected from KESP board.\n\n" + kMainMenu +
                                  " exit...\n";
    // The menus printed before the connection are skipped. The assertion must come before
    // substr(), which throws when given npos as its start.
    const size_t at = r.output.find("Hardware supports");
    ASSERT_NE(at, std::string::npos) << r.output;
    EXPECT_EQ(r.output.substr(at), connected);
    EXPECT_EQ(r.exit_code, 0);
    // R resets the board.
    const std::string listing = read_file(r.workdir + "/Test_KespLogListing.lst");
    EXPECT_NE(listing.find("\t--- ! ---     KespBoardReset()\r\n"), std::string::npos) << listing;
}

TEST(ConsoleConnected, OverTheSerialLinkToAPseudoTerminal) {
    kespsim::PtyServer server;
    std::string error;
    // The path of the pseudo-terminal is used below, so a server that did not start ends the test
    // here. The server is a local object and outlives the program run, which needs it to answer.
    ASSERT_TRUE(server.start(&error)) << error;
    // The missing D2XX library rules out a USB board, so the connection can only come from the
    // pseudo-terminal.
    ConsoleRun r = run_console(
        "d l d . c d x\n", {},
        {{"KESPCOMM_D2XX_LIBRARY", "/nonexistent/libftd2xx.so"}, {"KESPCOMM_SERIAL_PORTS", server.slave_path()}});
    // A serial board is named by its port path, where a USB board is named by its serial number,
    // as in usb:KSIM1000.
    EXPECT_NE(r.output.find("\n\nBoard connected.\nBoard: " + server.slave_path() +
                            "\n\nGot board banner: Tavro Kesp simulated board v1.0\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("\nDisconnected from KESP board.\n"), std::string::npos);
    const std::string listing = read_file(r.workdir + "/Test_KespLogListing.lst");
    EXPECT_NE(listing.find("; found ct_KESP232 on port " + server.slave_path()), std::string::npos) << listing;
}
}  // namespace
