// The SMBus and I2C menu: transcripts of the real program against the
// simulated board, and in-process runs where no board is needed.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "console/input.h"
#include "console/menus.h"
#include "kespcomm/kespcomm.h"
#include "support/bus_sim.h"
#include "support/console_runner.h"
#include "support/menu_runner.h"

namespace {

// Checks the SMBus menu by comparing its printed text with exact expected strings. The in-process
// tests feed typed keys to menu_KespSMBus, with no board, with the simulated board, or with a
// ScriptedLink that holds its replies ready. The transcript tests run the console program as a
// whole and also check its exit code and, in one case, its listing file. The in-process tests
// share the library's global switches and its connection, so a test that connects a board must
// disconnect it for the tests that expect none.
std::vector<std::string> listing_lines;

// Runs the SMBus menu once on the typed keys with no board connected; returns
// what it printed. The listing lines it causes land in listing_lines.
std::string run_menu(const std::string& keys) {
    // Each call replaces the listing of the call before, so a test must look at listing_lines
    // before it runs the menu again.
    MenuRun run = run_menu_in_process(menu_KespSMBus, keys);
    listing_lines = run.listing;
    return run.output;
}

// These are the menu's own lines. The answer to "-" or "+" has a semicolon after the value where
// these have ", use", so counting these lines never counts an answer.
const char* const kPortableLine = "   -) set bKespUseNativeSMBusCommands = false, use slower portable commands\n";
const char* const kNativeLine = "   +) set bKespUseNativeSMBusCommands = true, use fast native commands\n";

// ---- in-process, no board

TEST(SMBusMenu, NativeSwitchShowsAtMostOneLineAndFlips) {
    struct Case {
        bool supported, in_use;
        bool shows_portable, shows_native;
    };
    // A board without native commands gets neither line. One that has them is offered only the
    // mode that is not in use.
    const Case cases[] = {
        {false, false, false, false},
        {true, true, true, false},
        {true, false, false, true},
    };
    for (const Case& c : cases) {
        bKespSupportsNativeSMBusCommands = c.supported;
        bKespUseNativeSMBusCommands = c.in_use;
        std::string out = run_menu(".\n");
        EXPECT_EQ(contains(out, kPortableLine), c.shows_portable) << c.supported << c.in_use;
        EXPECT_EQ(contains(out, kNativeLine), c.shows_native) << c.supported << c.in_use;
    }
    // The second run depends on the first: "-" leaves the switch false, which gives "+" something
    // to turn back on.
    bKespSupportsNativeSMBusCommands = true;
    bKespUseNativeSMBusCommands = true;
    EXPECT_TRUE(contains(run_menu("-\n"), "bKespUseNativeSMBusCommands = false; slower portable commands\n"));
    EXPECT_FALSE(bKespUseNativeSMBusCommands);
    EXPECT_TRUE(contains(run_menu("+\n"), "bKespUseNativeSMBusCommands = true; fast native commands\n"));
    EXPECT_TRUE(bKespUseNativeSMBusCommands);
}

TEST(SMBusMenu, BadNumberReturnsWithoutCallingTheLibrary) {
    // Each entry stops at its bad number, and together they put it in different places: the
    // address, the command byte, the data, a count, or a later data byte as in "3 4e 10 2 aa zz".
    const char* const cases[] = {
        "Q zz\n",     "S 4e x\n",      "1 4e 10 ?\n",       "2 4e 10 -1\n", "5 g\n",       "H 10 zz\n",
        "P 4e 1 q\n", "3 4e 10 two\n", "3 4e 10 2 aa zz\n", "6 4e x\n",     "B 4e many\n", "B 4e 1 1 xx\n",
    };
    for (const char* keys : cases) {
        std::string out = run_menu(keys);
        // No keys follow the bad number, so a menu that went on asking would run out of input
        // here.
        EXPECT_FALSE(contains(out, "<input ended>")) << keys;
        EXPECT_FALSE(contains(out, "command: M")) << keys;
        EXPECT_FALSE(contains(out, "result = ")) << keys;
        // The B command reports with "returns" where the others print "result =", so both texts
        // have to be absent.
        EXPECT_FALSE(contains(out, "returns ")) << keys;
        EXPECT_TRUE(listing_lines.empty()) << keys;
    }
}

TEST(SMBusMenu, OpenCountsAreBoundedByTheBuffersAndSaySo) {
    // Asks for 300 bytes but types only 256 values. The 256 prompts counted below show that the
    // limit is applied before the data is read, not after.
    std::string block = run_menu("3 4e 10 300\n" + repeated(256, "1\n"));
    EXPECT_TRUE(contains(block, " number of data bytes to write(decimal, 0-256?):\ncount limited to 256\n"));
    EXPECT_EQ(occurrences(block, " data(hex,8-bit):"), 256u);
    EXPECT_TRUE(contains(block, "KespSMBusWriteBlock(DeviceAddr8=0x4e, cmd=0x10, count=256) result = 0\n"));

    // A negative count is limited like one that is too large: 999 and -4 both become 256. The last
    // prompt must then be for index 255.
    std::string i2c = run_menu("B 4e 999 -4\n" + repeated(256, "2\n"));
    EXPECT_TRUE(contains(i2c,
                         "\nNumber of command bytes to write:\ncount limited to 256\n"
                         "\nNumber of command bytes to read:\ncount limited to 256\n"));
    EXPECT_TRUE(contains(i2c, "\n\tI2C_WriteBuf[255] (hex):"));
    EXPECT_FALSE(contains(i2c, "I2C_WriteBuf[256]"));
    EXPECT_TRUE(
        contains(i2c, "KespI2CWriteAndReadBytes(I2C_nWrite=256...) returns 0\nKespI2CWriteAndReadBytes failed.\n"));

    // Two zero counts end the command before any library call, so the listing of this last run is
    // empty.
    std::string nothing = run_menu("B 4e 0 0\n");
    EXPECT_TRUE(contains(nothing, "\nNumber of command bytes to read:\nNothing to do.\n"));
    EXPECT_TRUE(listing_lines.empty());
}

TEST(SMBusMenu, SclDialogueReportsAQueryThatCannotBeSent) {
    std::string out = run_menu("@\n");
    EXPECT_TRUE(contains(out, "   .) Exit this menu\nUnable to send clock speed query.\n")) << out;
}

// The clock-speed dialogue's keys, in-process on the simulated board (the SPI
// menu runs the same dialogue with its own command byte).
TEST(SMBusMenu, SclDialogueKeysSetTheBoardsClock) {
    ASSERT_TRUE(connect_sim_board());
    // The high digit of a descriptor picks a decade of the period, starting at 0.01us for 0, and
    // the low digit picks a multiplier. For 0.4 MHz the period is 2.5us, which is digit 2 for 1us
    // and digit 4 for 2.5, so 0x24.
    struct Case {
        const char* keys;
        uint8_t descriptor;  // what the board holds afterwards
        const char* shown;   // the setting line at the end
    } cases[] = {
        {"@ F\n", 0x00, "\nCurrent I2C SCL speed setting = (100MHz)(1.00 x 0.01us)\n"},
        {"@ s\n", 0x79, "\nCurrent I2C SCL speed setting = (1.25 x 1Hz)(8.0 x 0.1s)\n"},
        {"@ M 0.4\n", 0x24, "\nCurrent I2C SCL speed setting = (4.0 x 100KHz)(2.5 x 1us)\n"},
        {"@ K 100\n", 0x30, "\nCurrent I2C SCL speed setting = (100KHz)(1.00 x 0.01ms)\n"},
        {"@ 4\n", 0x24, "(4.0 x 100KHz)(2.5 x 1us)\n"},
        {"@ .\n", 0x24, "(4.0 x 100KHz)(2.5 x 1us)\n"},  // kept: sent again as it was
    };
    // The order of the cases matters, because the board keeps its clock between them. "K 100"
    // leaves 0x30, so "4" has a change to make, and "." then has to find the 0x24 that "4" left.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        const MenuRun run = run_menu_in_process(menu_KespSMBus, c.keys);
        EXPECT_EQ(sim_board().scl_clock(), c.descriptor);
        EXPECT_TRUE(contains(run.output, c.shown)) << run.output;
        EXPECT_FALSE(contains(run.output, "Unable to set clock speed as requested."));
    }
    // A board that holds a slower floor than asked says so.
    sim_board().settings().scl_clock_floor = 0x30;
    // F asks for 0x00, but the floor holds the board at 0x30. The warning therefore comes first
    // and the setting line shows 100KHz.
    MenuRun run = run_menu_in_process(menu_KespSMBus, "@ F\n");
    EXPECT_TRUE(
        contains(run.output, "Unable to set clock speed as requested.\n\nCurrent I2C SCL speed setting = (100KHz)"))
        << run.output;
    // The tests of this process share one connection, and those that expect a failed send need it
    // closed.
    disconnect_sim_board();
}

TEST(SMBusMenu, SclDialogueReportsACommandThatFails) {
    {
        ScriptedLink link({{0x30, 0xB6}, {0x24}});  // the query answers; the command's status is lost
        const MenuRun run = run_menu_in_process(menu_KespSMBus, "@ 4\n");
        EXPECT_TRUE(contains(run.output, "  .) Keep existing speed\nclock speed command failed.\n")) << run.output;
        ASSERT_EQ(link.sent.size(), 2u);
        // The command did go out in full, so the failure reported above comes from the reply and
        // not from sending.
        EXPECT_EQ(hex(link.sent[1]), "0xA6 0x24");
    }
    ScriptedLink link({{0x30, 0xB6}});
    // Only the query's write is accepted. The refused second write must give the "Unable to send"
    // text, which is not the one for a bad reply.
    link.writes_accepted = 1;  // the port goes away after the query
    const MenuRun run = run_menu_in_process(menu_KespSMBus, "@ 4\n");
    EXPECT_TRUE(contains(run.output, "  .) Keep existing speed\nUnable to send clock speed command.\n")) << run.output;
}

// ---- transcripts against the simulated board (QV6204 at 0x4e, a generic
// SMBus device at 0x90 that reads back what was written to each command)

TEST(SMBusTranscript, HuntSclSwitchAndEveryTransaction) {
    // The order of the keys matters: the generic device is written before it is read. "M 1 90 10
    // 5a" stores 0x5a under command 0x10, which "M 4 90 10" and later the raw I2C transfer "M B 90
    // 1 2 10" read back. Each M opens the menu afresh, so the menu text is printed once per
    // command.
    const std::string keys =
        "C\nL L\n"
        "M ?\n"
        "M @ 1\nM @ 4\n"
        "M 5 4e a0\n"
        "M Q 4e\nM Q 22\nM S 90 50\nM R 90\n"
        "M 1 90 10 5a\nM 4 90 10\nM 2 90 20 1234\nM 5 90 20\n"
        "M H 4e 1234\nM P 90 30 abcd\n"
        "M 3 90 40 3 aa bb cc\nM 6 90 40\n"
        "M B 90 1 2 10\n"
        "M -\n"
        "M 5 4e a0\nM 6 90 40\nM +\nM .\n"
        "D\nX\n";
    ConsoleRun run = run_console(keys);
    ASSERT_EQ(run.exit_code, 0);
    const std::string& out = run.output;

    EXPECT_TRUE(contains(out,
                         "\nSearching... Found a device at 0x4e... \nFound a device at 0x90... \n"
                         "\nAddress search complete.\n"));

    const std::string scl_choices =
        "  F) Fastest\n  S) Slowest\n  M) set speed in MHz...\n  K) set speed in KHz...\n"
        "  1) 100KHz\n  4) 400KHz\n  .) Keep existing speed\n";
    EXPECT_TRUE(contains(out, "Current I2C SCL speed setting = (100KHz)(1.00 x 0.01ms)\n" + scl_choices +
                                  "\nCurrent I2C SCL speed setting = (4.0 x 100KHz)(2.5 x 1us)\n"));

    // Word results are shown in hexadecimal, then signed, then unsigned: 0xfff7 is 65527, and
    // 65527 - 65536 = -9. The last text stops at the second byte's "0x", so that byte's value is
    // left open.
    const char* const results[] = {
        " address(hex,8-bit,left-justified): cmd(hex,8-bit):\ncommand: M 5 4e a0\n"
        "KespSMBusReadWord(DeviceAddr8=0x4e, cmd=0xa0) result = 1\n  buffer = 0xfff7 = -9 = 65527\n",
        "\ncommand: M Q 4e\nKespSMBusQuick(DeviceAddr8=0x4e) result = 1\n",
        "\ncommand: M Q 22\nKespSMBusQuick(DeviceAddr8=0x22) result = 0\n",
        "\ncommand: M S 90 50\nKespSMBusSendByte(DeviceAddr8=0x90, cmd=0x50) result = 1\n",
        "\ncommand: M R 90\nKespSMBusReceiveByte(DeviceAddr8=0x90) result = 1\n  buffer = 0x01 = 1 = 1\n",
        " data(hex,8-bit):\ncommand: M 1 90 10 5a\nKespSMBusWriteByte(DeviceAddr8=0x90, cmd=0x10, data=0x5a) result = "
        "1\n",
        "\ncommand: M 4 90 10\nKespSMBusReadByte(DeviceAddr8=0x90, cmd=0x10) result = 1\n  buffer = 0x5a = 90 = 90\n",
        " data(hex,16-bit):\ncommand: M 2 90 20 1234\n"
        "KespSMBusWriteWord(DeviceAddr8=0x90, cmd=0x20, data=0x1234) result = 1\n",
        "\ncommand: M 5 90 20\nKespSMBusReadWord(DeviceAddr8=0x90, cmd=0x20) result = 1\n"
        "  buffer = 0x1234 = 4660 = 4660\n",
        // Host Notify goes to the SMBus host address 0x10, where nobody answers.
        "\n cmd(hex,8-bit): data(hex,16-bit):\ncommand: M H 4e 1234\n"
        "KespSMBusWriteToHost(DeviceCmd8=0x4e, data=0x1234) result = 0\n",
        "\ncommand: M P 90 30 abcd\nKespSMBusProcessCall(DeviceAddr8=0x90, cmd=0x30, data=0xabcd) result = 1\n"
        "  buffer = 0xabcd = -21555 = 43981\n",
        " number of data bytes to write(decimal, 0-256?): data(hex,8-bit): data(hex,8-bit): data(hex,8-bit):\n"
        "command: M 3 90 40 3 aa bb cc\nKespSMBusWriteBlock(DeviceAddr8=0x90, cmd=0x40, count=3) result = 1\n",
        "\ncommand: M 6 90 40\nKespSMBusReadBlock(DeviceAddr8=0x90, cmd=0x40) result = 1, count = 3  0xaa  0xbb  "
        "0xcc\n",
        " address(hex,8-bit,left-justified):\nNumber of command bytes to write:\nNumber of command bytes to read:\n"
        "\tI2C_WriteBuf[0] (hex):\ncommand: M B 90 1 2 10\nKespI2CWriteAndReadBytes(I2C_nWrite=1...) returns 1\n"
        "\treceived_data[0]: 0x5a = 90\n\treceived_data[1]: 0x",
    };
    for (const char* result : results) EXPECT_TRUE(contains(out, result)) << result;

    // The board has native commands and they start in use: each menu shows the
    // switch to portable, until "-", then only the switch to native.
    const std::string switched = "\nbKespUseNativeSMBusCommands = false; slower portable commands\n";
    size_t at = out.find(switched);
    ASSERT_NE(at, std::string::npos);
    const std::string before = out.substr(0, at), after = out.substr(at);
    // The hunt line appears once in each menu, so equal counts mean that no menu lacked the
    // portable line.
    EXPECT_EQ(occurrences(before, kPortableLine), occurrences(before, "   ?) Hunt for active devices\n"));
    EXPECT_EQ(occurrences(before, kNativeLine), 0u);
    // The three menus are those that read "5", "6" and "+". The one that reads "." comes after the
    // switch back.
    EXPECT_EQ(occurrences(after, kNativeLine), 3u);
    // "+" switches back: the last menu offers portable commands again.
    const size_t switched_back = after.find("\nbKespUseNativeSMBusCommands = true; fast native commands\n");
    ASSERT_NE(switched_back, std::string::npos);
    EXPECT_EQ(occurrences(after, kPortableLine), 1u);
    EXPECT_GT(after.find(kPortableLine), switched_back);
    // The portable commands give the same answers.
    EXPECT_TRUE(
        contains(after, "KespSMBusReadWord(DeviceAddr8=0x4e, cmd=0xa0) result = 1\n  buffer = 0xfff7 = -9 = 65527\n"));
    EXPECT_TRUE(
        contains(after, "KespSMBusReadBlock(DeviceAddr8=0x90, cmd=0x40) result = 1, count = 3  0xaa  0xbb  0xcc\n"));

    std::string listing = read_file(run.workdir + "/Test_KespLogListing.lst");
    std::vector<std::string> scl;
    // Eleven characters hold the command byte and its one argument, as in "> 0xA6 0x30"; the rest
    // of the line is dropped.
    for (const std::string& line : sent_lines(listing))
        if (line.rfind("> 0xA6", 0) == 0) scl.push_back(line.substr(0, 11));
    // Each of the two dialogues first sends the query 0x80 and then its setting, 0x30 for 100KHz
    // and 0x24 for 400KHz.
    const std::vector<std::string> expected = {"> 0xA6 0x80", "> 0xA6 0x30", "> 0xA6 0x80", "> 0xA6 0x24"};
    EXPECT_EQ(scl, expected);
    // Both modes print the same results, so only the listing can show that each of them really
    // ran.
    EXPECT_TRUE(contains(listing, "KespSMBusReadWord_native(") && contains(listing, "KespSMBusReadWord_portable("));
}

// No devices on the bus, but one pending alert (answered by 0x9c, once); the
// hunt runs after the alert is over.
TEST(SMBusTranscript, AlertResponseThenHuntOnABusWithNoDevices) {
    // With both devices set to "none", the only answer on the bus is the alert. The first A takes
    // it and the second gets result 0, which leaves the hunt with nothing to find.
    ConsoleRun run =
        run_console("C\nM A\nM A\nM ?\nD\nX\n", {"--simulate"},
                    {{"KESPSIM_QV6204_ADDR", "none"}, {"KESPSIM_GENERIC_ADDR", "none"}, {"KESPSIM_ALERT_FROM", "9c"}});
    ASSERT_EQ(run.exit_code, 0);
    const std::string& out = run.output;
    EXPECT_TRUE(contains(out,
                         "   .) Exit this menu\n\ncommand: M A\n"
                         "KespSMBusAlertResponse() result = 1, DeviceAddrBuf8 = 0x9c\n"));
    EXPECT_TRUE(contains(out, "   .) Exit this menu\n\ncommand: M A\nKespSMBusAlertResponse() result = 0\n"));
    EXPECT_TRUE(contains(out,
                         "   .) Exit this menu\n\nSearching... Check SCL/SDA connection; no devices found.\n"
                         "\nAddress search complete.\n"))
        << out;
}

}  // namespace
