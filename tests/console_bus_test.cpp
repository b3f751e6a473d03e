// The bus exercise menus: pins, the parallel bus, SPI with its clock-speed
// dialogue, and the raw command write. Transcripts of the real program against
// the simulated board, and in-process runs where no board is needed.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "console/input.h"
#include "console/menus.h"
#include "kespcomm/kespcomm.h"
#include "support/console_runner.h"
#include "support/menu_runner.h"

namespace {

std::vector<std::string> listing_lines;

// Runs one menu function once on the typed keys with no board connected;
// returns what it printed. The listing lines it causes land in listing_lines.
std::string run_menu(void (*menu)(), const std::string& keys) {
    MenuRun run = run_menu_in_process(menu, keys);
    listing_lines = run.listing;
    return run.output;
}

bool sent(const std::string& listing, const std::string& bytes) {
    for (const std::string& line : sent_lines(listing))
        if (line.rfind("> " + bytes, 0) == 0) return true;
    return false;
}

// ---- in-process, no board

TEST(BusMenus, BadNumberReturnsWithoutCallingTheLibrary) {
    struct Case {
        void (*menu)();
        const char* keys;
        const char* call;
    };
    const Case cases[] = {
        {menu_KespPin, "R x\n", "KespPinRead("},
        {menu_KespPin, "W 3 high\n", "KespPinWrite("},
        {menu_KespP8Bus, "C fast\n", "KespP8BusConfigure("},
        {menu_KespP8Bus, "R ?\n", "KespP8BusRead("},
        {menu_KespP8Bus, "W 1 z\n", "KespP8BusWrite("},
        {menu_KespSpi, "T many\n", "KespSpiTransfer("},
        {menu_KespSpi, "T 2 1 b\n", "KespSpiTransfer("},
        {command_stringwrite, "2 a0 zz\n", "KespCommStringWrite("},
        {command_stringwrite, "-x\n", "KespCommStringWrite("},
    };
    for (const Case& c : cases) {
        std::string out = run_menu(c.menu, c.keys);
        EXPECT_FALSE(contains(out, c.call)) << c.keys << "\n" << out;
        EXPECT_FALSE(contains(out, "<input ended>")) << c.keys;
        EXPECT_TRUE(listing_lines.empty()) << c.keys;
    }
}

TEST(BusMenus, CountZeroCancelsAndCount300AsksFor256Values) {
    std::string cancelled = run_menu(menu_KespSpi, "T 0\n");
    EXPECT_FALSE(contains(cancelled, "mosi["));
    EXPECT_TRUE(listing_lines.empty());
    EXPECT_TRUE(run_menu(command_stringwrite, "0\n").find("str_buf[") == std::string::npos);

    std::string spi = run_menu(menu_KespSpi, "T 300\n" + repeated(256, "7\n"));
    EXPECT_TRUE(contains(spi, "\n\tmosi[255] (decimal):"));
    EXPECT_FALSE(contains(spi, "mosi[256]"));
    // No board: the transfer fails and says so.
    EXPECT_TRUE(contains(spi, "\nKespSpiTransfer(byte_count=256...) returns 0\n\nKespSpiTransfer failed.\n"));

    std::string raw = run_menu(command_stringwrite, "300\n" + repeated(256, "ff\n"));
    EXPECT_TRUE(contains(raw, "\n\tstr_buf[255] (hex):"));
    EXPECT_FALSE(contains(raw, "str_buf[256]"));
    EXPECT_TRUE(contains(raw, "\nKespCommStringWrite(byte_count=256...) returns 0\n\nKespCommStringWrite failed.\n"));
}

TEST(BusMenus, ClockSpeedDialogueReportsAQueryThatCannotBeSent) {
    std::string out = run_menu(menu_KespSpi, "@\n");
    EXPECT_TRUE(contains(out, "   .) Exit this menu\nUnable to send clock speed query.\n")) << out;
    EXPECT_FALSE(contains(out, "Fastest"));
}

// ---- transcripts against the simulated board

// The keys after connecting: open the listing from the log menu, then one
// action per menu pass; D disconnects and X ends the program.
std::string connected_session(const std::string& actions) { return "C\nL L\n" + actions + "D\nX\n"; }

TEST(BusTranscript, PinsParallelBusAndRawCommands) {
    ConsoleRun run =
        run_console(connected_session("P W 3 1\nP R 3\nP R 12\nP R x\n"
                                      "8 C 36\n8 W 10 92\n8 R 10\n"
                                      "$ 2 e3 00\n$ 3 ab 0a 5c\n$ 0\n"));
    ASSERT_EQ(run.exit_code, 0);
    const std::string& out = run.output;
    EXPECT_TRUE(contains(out, "\n   R) KespPinRead\n   W) KespPinWrite\n   .) Exit this menu\n"));
    EXPECT_TRUE(contains(out, " pinID(0-15): value(0-1):\nKespPinWrite(PinID=3, value=1);\n"));
    EXPECT_TRUE(contains(out, " pinID(0-15):\nKespPinRead(PinID=3) returns 1\n"));
    EXPECT_TRUE(contains(out, " pinID(0-15):\nKespPinRead(PinID=12) returns 0\n"));
    EXPECT_TRUE(contains(out,
                         "\n   C) KespP8BusConfigure\n   R) KespP8BusRead\n   W) KespP8BusWrite\n"
                         "   .) Exit this menu\n"));
    EXPECT_TRUE(contains(out, " cycle time descriptor(0-128):\nKespP8BusConfigure(config=36) returns 1\n"));
    EXPECT_TRUE(contains(out, " addr(0-15): value(0-255):\nKespP8BusWrite(addr=10, value=92);\n"));
    EXPECT_TRUE(contains(out, " addr(0-15):\nKespP8BusRead(addr=10) returns 92);\n"));
    // The board answers a pin read with the level; the P8Bus write with its status.
    EXPECT_TRUE(
        contains(out,
                 "\nNumber of command bytes to write(0 to cancel):\n\n\tstr_buf[0] (hex):\n\tstr_buf[1] (hex):\n"
                 "KespCommStringWrite(byte_count=2...) returns 1\n\n\tKespCommResultChar(0): 0x1 = 1"));
    EXPECT_TRUE(contains(out, "KespCommStringWrite(byte_count=3...) returns 1\n\n\tKespCommResultChar(0): 0xbb = 187"));

    std::string listing = read_file(run.workdir + "/Test_KespLogListing.lst");
    for (const char* bytes : {"0xF3 0x01", "0xE3 0x00", "0xEC 0x00", "0xAA 0x24", "0xAB 0x0A", "0xAC 0x0A"})
        EXPECT_TRUE(sent(listing, bytes)) << bytes;
    // The bad pin number sent nothing more: three pin reads and writes in all,
    // counting the raw 0xE3 command.
    int pin_commands = 0;
    for (const std::string& line : sent_lines(listing))
        pin_commands += line.rfind("> 0xE", 0) == 0 || line.rfind("> 0xF", 0) == 0;
    EXPECT_EQ(pin_commands, 4);
}

// A board that restarts now and then, its banner arriving in pieces: no
// pin or parallel-bus read in the menus shows a banner byte as its value
// (a read that failed shows 0).
TEST(BusTranscript, ReadsOfARestartingBoardShowNoWrongValue) {
    ConsoleRun run =
        run_console(connected_session("8 W 10 92\n8 W 10 92\n8 W 10 92\n" + repeated(100, "P R 7\n8 R 10\n")),
                    {"--simulate"}, {{"KESPSIM_RESTART_EVERY", "41"}, {"KESPSIM_RESTART_BANNER_GAP_US", "1000"}});
    ASSERT_EQ(run.exit_code, 0);
    const std::string& out = run.output;
    const size_t low = occurrences(out, "KespPinRead(PinID=7) returns 0\n");
    const size_t right = occurrences(out, "KespP8BusRead(addr=10) returns 92);\n");
    const size_t failed = occurrences(out, "KespP8BusRead(addr=10) returns 0);\n");
    EXPECT_EQ(low, 100u) << "the pin is low; a banner byte would read high";
    EXPECT_EQ(right + failed, 100u);
    EXPECT_GT(right, 0u);
}

TEST(BusTranscript, SpiItemsAndClockSpeedDialogue) {
    // The simulated board takes no SPI clock faster than descriptor 0x20.
    ConsoleRun run = run_console(connected_session("S A\nS T 2 18 52\nS N\n"
                                                   "S @ K 400\nS @ M 0\nS @ F\nS @ .\n"
                                                   "S T 300\n" +
                                                   repeated(256, "1\n")),
                                 {"--simulate"}, {{"KESPSIM_SPI_CLOCK_FLOOR", "20"}});
    ASSERT_EQ(run.exit_code, 0);
    const std::string& out = run.output;
    EXPECT_TRUE(contains(out,
                         "\n   @) SPI SCLK Speed\n   A) KespSpiCsAssert\n   T) KespSpiTransfer\n"
                         "   N) KespSpiCsNegate\n   .) Exit this menu\n"));
    EXPECT_TRUE(contains(out, "\nKespSpiCsAssert()\n"));
    EXPECT_TRUE(
        contains(out,
                 "Number of bytes to transfer via SPI (0 to cancel):\n\n\tmosi[0] (decimal):\n\tmosi[1] (decimal):\n"
                 "KespSpiTransfer(byte_count=2...) returns 1\n\n\tmiso_buf[0]: 0x"));
    EXPECT_TRUE(contains(out, "\nKespSpiCsNegate()\n"));

    const std::string choices =
        "  F) Fastest\n  S) Slowest\n  M) set speed in MHz...\n  K) set speed in KHz...\n  .) Keep existing speed\n";
    EXPECT_TRUE(contains(out, "   .) Exit this menu\nCurrent SPI SCLK speed setting = (1MHz)(1.00 x 1us)\n" + choices +
                                  " speed in KHz:\n\nCurrent SPI SCLK speed setting = (4.0 x 100KHz)(2.5 x 1us)\n"));
    EXPECT_TRUE(contains(out, " speed in MHz:\n\nCurrent SPI SCLK speed setting = (undefined)(undefined)\n"));
    // Fastest is refused by the board: its own setting is shown, then kept.
    EXPECT_TRUE(contains(out, choices + "Unable to set clock speed as requested.\n\n"
                                        "Current SPI SCLK speed setting = (1MHz)(1.00 x 1us)\n"));
    // A count of 300 asks for 256 values; so long a transfer cannot get its
    // whole reply back (the link's reply buffer holds 199 bytes).
    EXPECT_TRUE(contains(
        out, "\n\tmosi[255] (decimal):\nKespSpiTransfer(byte_count=256...) returns 0\n\nKespSpiTransfer failed.\n"));
    EXPECT_FALSE(contains(out, "mosi[256]"));

    std::string listing = read_file(run.workdir + "/Test_KespLogListing.lst");
    std::vector<std::string> clock;
    for (const std::string& line : sent_lines(listing))
        if (line.rfind("> 0xAD", 0) == 0) clock.push_back(line.substr(0, 11));
    const std::vector<std::string> expected = {"> 0xAD 0x80", "> 0xAD 0x24", "> 0xAD 0x80", "> 0xAD 0x7F",
                                               "> 0xAD 0x80", "> 0xAD 0x00", "> 0xAD 0x80", "> 0xAD 0x20"};
    EXPECT_EQ(clock, expected);
    EXPECT_TRUE(sent(listing, "0xF9 0x00"));
    EXPECT_TRUE(sent(listing, "0xAF 0x12"));
    EXPECT_TRUE(sent(listing, "0xF9 0x01"));
}

}  // namespace
