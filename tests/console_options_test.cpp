// demo6204's command line, run as the real program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sim/pty_server.h"
#include "support/console_runner.h"
#include "support/menu_runner.h"

namespace {

// Checks the command line of demo6204 by starting the real program with different options and
// environment variables. Options that only inform (--help, --version, --list) print their text and
// end with 0, a wrong option ends with 2 and the usage, and a listing or capture file that cannot
// be made ends with 1. The remaining tests type keys to see an option at work in the menus or in
// the choice of a board. Most runs start from kNoBoards, so attached hardware plays no part, while
// the others add a simulated USB board or a pseudo-terminal.
const EnvList kNoBoards = {{"KESPCOMM_D2XX_LIBRARY", "/nonexistent/libftd2xx.so"},
                           {"KESPCOMM_SERIAL_PORTS", "/nonexistent/ttyX"}};

const char* const kUsageHead = "Usage: demo6204 [options]\n";
// Each text is searched for anywhere in the help, so its order and layout may change freely. A new
// option is checked only once it is added here.
const char* const kOptionsAndVariables[] = {"--simulate",
                                            "--port PATH",
                                            "--list",
                                            "--listing FILE",
                                            "--version",
                                            "--help",
                                            "KESPCOMM_D2XX_LIBRARY",
                                            "KESPCOMM_SERIAL_PORTS",
                                            "--capture FILE",
                                            "--servo-trace FILE"};

TEST(ConsoleOptions, HelpPrintsUsageOptionsAndVariablesAndEndsWithZero) {
    const ConsoleRun r = run_console("", {"--help"}, kNoBoards);
    EXPECT_EQ(r.exit_code, 0);
    // rfind() with position 0 can match only at the very start, so this is a prefix test: the
    // usage must come before anything else.
    EXPECT_EQ(r.output.rfind(kUsageHead, 0), 0u) << r.output;
    for (const char* item : kOptionsAndVariables) EXPECT_TRUE(contains(r.output, item)) << item;
    EXPECT_FALSE(contains(r.output, "main menu")) << "the program must not start";
}

TEST(ConsoleOptions, WrongOptionsSayWhatIsWrongAndEndWithTwo) {
    // Every message is followed by an empty line and the usage. A value missing at the end, empty
    // after "=" or given as an empty argument yields the same message. The colon is refused
    // because it separates the paths in a port list, and --board counts as given twice even when
    // its two spellings are mixed.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--simulat"}, "demo6204: unknown option --simulat\n"},
        {{"--simulate", "-x"}, "demo6204: unknown option -x\n"},
        {{"board"}, "demo6204: unexpected argument board\n"},
        {{"--port"}, "demo6204: option --port needs the path of a serial port\n"},
        {{"--port="}, "demo6204: option --port needs the path of a serial port\n"},
        {{"--port", ""}, "demo6204: option --port needs the path of a serial port\n"},
        {{"--port", "/dev/a:/dev/b"}, "demo6204: a port path holding ':' cannot be searched: /dev/a:/dev/b\n"},
        {{"--listing"}, "demo6204: option --listing needs a file name\n"},
        {{"--capture"}, "demo6204: option --capture needs a file name\n"},
        {{"--servo-trace"}, "demo6204: option --servo-trace needs a file name\n"},
        {{"--board"}, "demo6204: option --board needs a board name\n"},
        {{"--board", "usb:A", "--board=usb:B"},
         "demo6204: option --board is given once: demo6204 works with one board\n"},
        {{"--board", "usb:A", "--port", "/dev/ttyS0"}, "demo6204: options --board and --port exclude each other\n"},
    };
    for (const auto& c : cases) {
        // If an option were accepted by mistake, the x would end the program from its main menu
        // with 0, so an exit code of 2 shows that it never got there.
        const ConsoleRun r = run_console("x\n", c.args, kNoBoards);
        EXPECT_EQ(r.exit_code, 2) << c.message;
        EXPECT_EQ(r.output.rfind(std::string(c.message) + "\n" + kUsageHead, 0), 0u) << r.output;
        EXPECT_FALSE(contains(r.output, "main menu")) << c.message;
    }
}

// The whole output is compared, so the revision 0x10148 written here has to change together with
// the library's. KESPCOMM_TEST_VERSION must be a string literal, as it is joined to its neighbours
// by the compiler.
TEST(ConsoleOptions, VersionNamesTheLibraryRevisionAndVersions) {
    const ConsoleRun r = run_console("", {"--version"}, kNoBoards);
    EXPECT_EQ(r.output, "demo6204 with kespcomm revision 0x10148\ndemo6204 " KESPCOMM_TEST_VERSION
                        ", kespcomm library " KESPCOMM_TEST_VERSION "\n");
    EXPECT_EQ(r.exit_code, 0);
}

TEST(ConsoleOptions, ListShowsTheSimulatedUsbBoard) {
    const ConsoleRun r = run_console("", {"--simulate", "--list"}, {{"KESPCOMM_SERIAL_PORTS", "/nonexistent/ttyX"}});
    EXPECT_EQ(r.exit_code, 0);
    // The comparison stops after "Serial ports present:" because the ports that follow depend on
    // the machine running the test.
    EXPECT_EQ(r.output.rfind("USB: the D2XX library " KESPSIM_D2XX_PATH " is loaded and lists 1 device\n"
                             "  USB:0  \"Kesp simulated board\"  S/N KSIM1000  VID 0x0403 PID 0x6001\n"
                             "Serial ports present:\n",
                             0),
              0u)
        << r.output;
    EXPECT_TRUE(contains(r.output,
                         "Serial ports key C searches (KESPCOMM_SERIAL_PORTS):\n"
                         "  /nonexistent/ttyX  (no such device)\n"))
        << r.output;
}

TEST(ConsoleOptions, ListShowsThePortsNamedWithPort) {
    kespsim::PtyServer server;
    ASSERT_TRUE(server.start());
    // Both spellings of --port are used and add up to one list in the order given. The heading
    // names --port as its source although kNoBoards also sets KESPCOMM_SERIAL_PORTS, so the option
    // takes precedence over the variable.
    const ConsoleRun r =
        run_console("", {"--list", "--port", server.slave_path(), "--port=/nonexistent/ttyY"}, kNoBoards);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(contains(r.output, "USB: the D2XX library /nonexistent/libftd2xx.so is not loaded")) << r.output;
    EXPECT_TRUE(contains(r.output, "Serial ports key C searches (--port):\n  " + server.slave_path() +
                                       "\n  /nonexistent/ttyY  (no such device)\n"))
        << r.output;
}

// --port: key C searches that port alone, even with a USB board present.
TEST(ConsoleOptions, PortIsTheOnlyPlaceSearched) {
    kespsim::PtyServer server;
    ASSERT_TRUE(server.start());
    // The simulated USB board and the port in the variable are both decoys: a search that ignored
    // --port would find the first or report the second.
    const ConsoleRun r =
        run_console("C\nD\nX\n", {"--simulate", "--port", server.slave_path(), "--listing", "traffic.lst"},
                    {{"KESPCOMM_SERIAL_PORTS", "/nonexistent/ttyX"}});
    EXPECT_TRUE(contains(r.output, "\nBoard connected.\n")) << r.output;
    const std::string listing = read_file(r.workdir + "/traffic.lst");
    // The listing shows which search ran and where it ended, which "Board connected." alone would
    // not tell.
    EXPECT_TRUE(contains(listing, "KespBoardConnectAnyRS232()")) << listing;
    EXPECT_TRUE(contains(listing, "; found ct_KESP232 on port " + server.slave_path())) << listing;
}

// --listing FILE is the listing the debug and log menus name, close and open again.
TEST(ConsoleOptions, ListingFileIsTheOneTheMenusNameAndClose) {
    // The first keys use the debug menu, the second the log menu, and both return to the main menu
    // after an item. The option has opened the listing before the first key, so the menus offer
    // Close, then Open after the first toggle, then Close again.
    for (const char* keys : {"D\nL\nD\nL\nD\n.\nX\n", "L\nL\nL\nL\nL\n.\nX\n"}) {
        const ConsoleRun d = run_console(keys, {"--listing", "t.lst"}, kNoBoards);
        EXPECT_TRUE(contains(d.output, " L) Close Comm Log Listing File t.lst\n")) << keys << d.output;
        EXPECT_TRUE(contains(d.output, " L) Open Comm Log Listing File t.lst\n")) << keys << d.output;
        EXPECT_FALSE(contains(d.output, "Test_KespLogListing.lst")) << keys << d.output;
        // The default name must not turn up on disk either, or a toggle would have opened a second
        // listing beside t.lst.
        EXPECT_FALSE(std::filesystem::exists(d.workdir + "/Test_KespLogListing.lst")) << keys;
        EXPECT_TRUE(std::filesystem::exists(d.workdir + "/t.lst")) << keys;
    }
    // Without the option the menu falls back to the default name and the listing starts closed.
    const ConsoleRun plain = run_console("D\n.\nX\n", {}, kNoBoards);
    EXPECT_TRUE(contains(plain.output, " L) Open Comm Log Listing File Test_KespLogListing.lst\n")) << plain.output;
}

TEST(ConsoleOptions, ListingOrCaptureThatCannotBeMadeEndsWithOne) {
    const ConsoleRun bad = run_console("X\n", {"--listing", "/nonexistent/dir/t.lst"}, kNoBoards);
    // The comparison covers the whole output, so it also shows that no menu appeared before the
    // program gave up.
    EXPECT_EQ(bad.output, "The listing file /nonexistent/dir/t.lst could not be opened.\n");
    // The first name fails because its directory does not exist, the second because of its ending,
    // before any question of the path. Both pairs deduce to two const char pointers, which gives
    // the list the single element type it needs.
    for (const auto& [name, why] : {std::pair{"/nonexistent/dir/t.vcd", "No such file or directory"},
                                    std::pair{"t.txt", "its name ends in .vcd or .pcap"}}) {
        const ConsoleRun c = run_console("X\n", {"--capture", name}, kNoBoards);
        EXPECT_EQ(c.output, std::string("The capture file ") + name + " could not be made (" + why + ").\n");
        EXPECT_EQ(c.exit_code, 1);
    }
    EXPECT_EQ(bad.exit_code, 1);
}

// --board and KESPCOMM_BOARD: key C connects to the board named, and the line
// after "Board connected." says which board answered.
TEST(ConsoleOptions, BoardNamesTheBoardKeyCConnectsTo) {
    // Two simulated devices are present, with the serial numbers KSIM1000 and KSIM1001, and the
    // variable names the first. All three runs share this environment.
    const EnvList named = {
        {"KESPSIM_USB_DEVICES", "2"}, {"KESPCOMM_SERIAL_PORTS", ""}, {"KESPCOMM_BOARD", "usb:KSIM1000"}};
    const ConsoleRun by_variable = run_console("C\nD\nX\n", {"--simulate"}, named);
    EXPECT_TRUE(contains(by_variable.output, "\nBoard connected.\nBoard: usb:KSIM1000\n")) << by_variable.output;
    // The option names the other device than the variable does, so connecting to KSIM1001 proves
    // that the option wins.
    const ConsoleRun by_option = run_console("C\nD\nX\n", {"--simulate", "--board", "usb:KSIM1001"}, named);
    EXPECT_TRUE(contains(by_option.output, "\nBoard connected.\nBoard: usb:KSIM1001\n")) << by_option.output;
    // A serial number that no device has must not lead to another board, even with two free. The
    // reason lists the numbers that could have been named.
    const ConsoleRun none = run_console("C\nX\n", {"--simulate", "--board=usb:KS1234"}, named);
    EXPECT_TRUE(contains(none.output,
                         "  usb:KS1234: no USB device has this serial number\n"
                         "  usb: the serial numbers of the USB devices free now: KSIM1000, KSIM1001\n"))
        << none.output;
}

}  // namespace
