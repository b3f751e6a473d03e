// Boards by name: the names themselves, and KespBoardConnectByName against
// several stand-in devices (by serial number, by index, the first with a
// board, after a re-plug, through a D2XX library without FT_OpenEx) and a
// pty-served serial port.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kespcomm/board_name.h"
#include "kespcomm/library.h"
#include "sim/d2xx_standin.h"
#include "sim/pty_server.h"
#include "support/sim_setup.h"

namespace sim = kespsim::standin;

namespace {

// Schemes are recognised in either case, while what follows is kept as written: "USB:ks#1" gives
// the serial number "ks#1". That row also shows that # marks an index directly after the scheme
// and is an ordinary character later on. "kespdx" merely starts like a scheme and is read as a
// path.
TEST(BoardNameText, EachFormReadsAsItsKind) {
    const struct {
        const char* text;
        BoardName::Kind kind;
        const char* detail;  // serial, path or host
        int number;          // index or port
    } cases[] = {
        {"usb:KSIM1001", BoardName::kUsbSerial, "KSIM1001", 0},
        {"USB:ks#1", BoardName::kUsbSerial, "ks#1", 0},
        {"usb:#2", BoardName::kUsbIndex, "", 2},
        {"usb:", BoardName::kUsbFirst, "", 0},
        {"/dev/serial/by-id/usb-x:y-if00", BoardName::kSerialPath, "/dev/serial/by-id/usb-x:y-if00", 0},
        {"COM3", BoardName::kSerialPath, "COM3", 0},
        {"rfc2217://127.0.0.1:4000", BoardName::kRfc2217, "127.0.0.1", 4000},
        {"RFC2217://lab-host:65535/", BoardName::kRfc2217, "lab-host", 65535},
        {"rfc2217://[::1]:2217", BoardName::kRfc2217, "::1", 2217},
        {"kespd", BoardName::kServer, "", 0},
        {"KESPD:usb:KSIM1000", BoardName::kServer, "usb:KSIM1000", 0},
        {"kespd:/dev/ttyUSB0", BoardName::kServer, "/dev/ttyUSB0", 0},
        {"kespdx", BoardName::kSerialPath, "kespdx", 0},
    };
    for (const auto& c : cases) {
        const BoardName name = parse_board_name(c.text);
        EXPECT_EQ(name.kind, c.kind) << c.text;
        // Picks the field that belongs to the kind found. Kinds without a text, such as kUsbIndex
        // and kUsbFirst, give "", which is what their rows hold.
        const std::string detail = name.kind == BoardName::kServer       ? name.board
                                   : name.kind == BoardName::kUsbSerial  ? name.serial
                                   : name.kind == BoardName::kRfc2217    ? name.host
                                   : name.kind == BoardName::kSerialPath ? name.path
                                                                         : "";
        EXPECT_EQ(detail, c.detail) << c.text;
        EXPECT_EQ(name.kind == BoardName::kRfc2217 ? static_cast<int>(name.port) : name.index, c.number) << c.text;
    }
}

// The ports 0 and 65536 lie just outside the accepted range; 65535 is accepted in the test above.
// "usb:#1x" shows that digits followed by something else are not read as index 1.
TEST(BoardNameText, MalformedNamesSayWhy) {
    const struct {
        const char* text;
        const char* why;
    } cases[] = {
        {"", "no board name"},
        {"usb:#", "usb:# takes a device index"},
        {"usb:#1x", "usb:# takes a device index"},
        {"rfc2217://host", "needs a port"},
        {"rfc2217://:4000", "needs a host"},
        {"rfc2217://host:0", "a number from 1 to 65535"},
        {"rfc2217://host:65536", "a number from 1 to 65535"},
        {"kespd:", "kespd:NAME needs the name"},
        {"rfc2217://[::1]4000", "the port after the bracketed address"},
    };
    for (const auto& c : cases) {
        const BoardName name = parse_board_name(c.text);
        EXPECT_EQ(name.kind, BoardName::kInvalid) << c.text;
        // Looks for a part of the message, so the words around it can change without breaking the
        // test.
        EXPECT_NE(name.error.find(c.why), std::string::npos) << c.text << ": " << name.error;
    }
    // A null name has to come back as kInvalid like any other bad name, without being read.
    EXPECT_EQ(parse_board_name(nullptr).kind, BoardName::kInvalid);
    // A serial number of 65 characters is too long to be accepted. The temporary string lives
    // until the end of the statement, which covers both the parsing and the look at the kind.
    EXPECT_EQ(parse_board_name(("usb:" + std::string(65, 'A')).c_str()).kind, BoardName::kInvalid);
}

// A hint is expected for a bare serial number, a scheme with a letter wrong or digits swapped, and
// a bare tty name. "telnet:" resembles no scheme closely enough for a guess and gets the list of
// them. Names that already look like a path get none, including "C:\\ports\\x", whose drive letter
// must not pass for a scheme.
TEST(BoardNameText, NamesThatLookMistypedGetTheNameMeant) {
    const struct {
        const char* text;
        const char* hint;  // "" for none
    } cases[] = {
        {"KSIM1000", "for the USB device with the serial number KSIM1000, name it usb:KSIM1000"},
        {"usbb:KSIM1000", "usbb: is no scheme of a board name; did you mean usb:KSIM1000?"},
        {"USV:KS1", "USV: is no scheme of a board name; did you mean usb:KS1?"},
        {"usb-KSIM1000", "did you mean usb:KSIM1000?"},
        {"rfc2271://lab:4001", "rfc2271: is no scheme of a board name; did you mean rfc2217://lab:4001?"},
        {"telnet://lab:4001",
         "telnet: is no scheme of a board name; the schemes are usb: (a USB device) and "
         "rfc2217:// (a serial port on the network)"},
        {"ttyUSB0", "a serial port is named by its path: /dev/ttyUSB0"},
        {"/dev/ttyUSB7", ""},
        {"/dev/serial/by-id/usb-FTDI:x-if00", ""},
        {"COM12", ""},
        {"C:\\ports\\x", ""},
        {"build/pty", ""},
    };
    // Compares the whole hint, so a change of wording in board_name_hint has to be made in the
    // table too.
    for (const auto& c : cases) EXPECT_EQ(board_name_hint(c.text), c.hint) << c.text;
}

// Fetches the search report in two calls, first for its length and then for its text. The extra
// character holds the terminating null, and the final resize removes it so that comparisons see
// the text alone.
std::string report() {
    std::string text(KespBoardSearchReport(nullptr, 0) + 1, '\0');
    text.resize(KespBoardSearchReport(text.data(), static_cast<unsigned>(text.size())));
    return text;
}

// Gives "" when the library has no name to report, which lets a test check for "no board" with a
// plain comparison.
std::string board_name() {
    char name[80] = {};
    return KespBoardGetName(name, sizeof name) ? name : "";
}

// Three stand-in devices (serial numbers KSIM1000 to KSIM1002); device 0 has no board.
class ByName : public ::testing::Test {
protected:
    void SetUp() override {
        use_simulated_board();
        sim::set_device_count(3);
        // Device 0 stays plugged in and keeps its serial number but does not answer. That makes
        // "usb:" pass over it to device 1, and makes "usb:KSIM1000" fail for want of a banner and
        // not for want of a device.
        sim::set_board_present(0, false);
        set_silent_board_timings();
        // A device that does not answer is tried at five baud rates before it is given up, so
        // these waits add up. Small values keep the tests that meet device 0 short.
        gnDELAY_VERSION_STRING_msec = 2;
        gnREAD_IDLE_TIMEOUT_msec = 20;
        gnGROSS_READSTRING_TIMEOUT_msec = 60;
    }
    // Also runs when an ASSERT has ended the test early, so a board left connected does not carry
    // over into the next test. After a test that disconnected itself it is a second disconnect.
    void TearDown() override { KespBoardDisconnect(); }
};

TEST_F(ByName, SerialIndexAndFirstReachTheBoardNamed) {
    const struct {
        const char* name;
        // The name reported after connecting is the serial number form, whichever form was asked
        // for: "usb:#2" is answered by "usb:KSIM1002".
        const char* answered;
        unsigned slot;
    } cases[] = {
        {"usb:KSIM1002", "usb:KSIM1002", 2},
        {"usb:KSIM1001", "usb:KSIM1001", 1},
        {"usb:#2", "usb:KSIM1002", 2},
        {"usb:", "usb:KSIM1001", 1},  // device 0 does not answer
    };
    for (const auto& c : cases) {
        ASSERT_EQ(KespBoardConnectByName(c.name), 1) << c.name << "\n" << report();
        EXPECT_EQ(board_name(), c.answered) << c.name;
        EXPECT_TRUE(sim::is_open(c.slot)) << c.name;
        // Disconnecting inside the loop makes each name start without a connection, so a row
        // cannot pass on the board of the row before.
        KespBoardDisconnect();
        EXPECT_FALSE(sim::is_open(c.slot)) << c.name;
    }
}

TEST_F(ByName, TheSameNameFindsTheBoardAtItsNewIndexAfterARePlug) {
    ASSERT_EQ(KespBoardConnectByName("usb:KSIM1002"), 1) << report();
    // Device 2 is the one open, yet the port reads 0, since no index took part in opening it.
    EXPECT_EQ(KespBoardGetPort(), 0) << "opened by serial number";
    KespBoardDisconnect();
    sim::unplug(1);  // device 2 is now index 1
    ASSERT_EQ(KespBoardConnectByName("usb:KSIM1002"), 1) << report();
    EXPECT_TRUE(sim::is_open(2));
    KespBoardDisconnect();
    EXPECT_EQ(KespBoardConnectByName("usb:KSIM1001"), 0);
    EXPECT_NE(report().find("usb:KSIM1001: no USB device has this serial number"), std::string::npos) << report();
}

TEST_F(ByName, ANameThatMatchesNoBoardIsExplained) {
    const struct {
        const char* name;
        // Text that must appear somewhere in the report. Where it holds a line break in the
        // middle, the two lines have to follow each other directly, so a hint must come right
        // after the failure it explains.
        const char* line;
    } cases[] = {
        {"usb:KS1234",
         "usb:KS1234: no USB device has this serial number\n"
         "usb: the serial numbers of the USB devices free now: KSIM1000, KSIM1001, KSIM1002\n"},
        {"usb:KSIM1000", "usb:KSIM1000: no banner at 921600, 625000, 460800, 115200, 19200 baud\n"},
        {"usb:#7", "USB:7: cannot be opened (FT_DEVICE_NOT_FOUND)"},
        {"/nonexistent/ttyQ", "/nonexistent/ttyQ: no such device"},
        {"usb:#x", "\"usb:#x\" is no board name: usb:# takes a device index (0, 1, ...)\n"},
        // A serial number without its scheme, a misspelt scheme: what was meant follows.
        {"KSIM1000",
         "KSIM1000: no such device\n"
         "for the USB device with the serial number KSIM1000, name it usb:KSIM1000\n"},
        {"usbb:KSIM1000", "usbb: is no scheme of a board name; did you mean usb:KSIM1000?\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KespBoardConnectByName(c.name), 0) << c.name;
        EXPECT_NE(report().find(c.line), std::string::npos) << c.name << ":\n" << report();
        // A name that fails must not fall back to another device, although devices 1 and 2 would
        // answer.
        EXPECT_FALSE(KespBoardConnected());
        EXPECT_EQ(board_name(), "");
    }
}

// Connecting again under the name in use succeeds and leaves the device open. Connecting under
// another name closes the first device without a call to KespBoardDisconnect.
TEST_F(ByName, NamingAnotherBoardLeavesTheFirstAndTheSameNameKeepsIt) {
    ASSERT_EQ(KespBoardConnectByName("usb:KSIM1001"), 1);
    ASSERT_EQ(KespBoardConnectByName("usb:KSIM1001"), 1);
    EXPECT_TRUE(sim::is_open(1));
    ASSERT_EQ(KespBoardConnectByName("usb:KSIM1002"), 1);
    EXPECT_FALSE(sim::is_open(1));
    EXPECT_TRUE(sim::is_open(2));
    // The flat API works on the board named.
    KespP8BusWrite(3, 0x5A);
    EXPECT_EQ(KespP8BusRead(3), 0x5A);
    EXPECT_EQ(sim::board(2).p8bus_byte(3), 0x5A);
    EXPECT_EQ(sim::board(1).p8bus_byte(3), 0x00);
}

TEST_F(ByName, WithoutFtOpenExEachDeviceIsAskedItsSerialNumber) {
    restore_initial_state();
    // Set after the return to the initial state and before kespcomm_lazy_init(), so that the
    // library starts over with the D2XX library that has no FT_OpenEx.
    setenv("KESPCOMM_D2XX_LIBRARY", KESPSIM_D2XX_BASIC_PATH, 1);
    kespcomm_lazy_init();
    // With device 0 gone, device 1 is at index 0 and device 2 at index 1. The search for KSIM1002
    // therefore meets KSIM1001 first and has to compare it, close it and go on.
    sim::unplug(0);
    // The timings from SetUp are given again, because restore_initial_state() came after them.
    set_silent_board_timings();
    gnDELAY_VERSION_STRING_msec = 2;
    gnREAD_IDLE_TIMEOUT_msec = 20;
    gnGROSS_READSTRING_TIMEOUT_msec = 60;
    ASSERT_EQ(KespBoardConnectByName("usb:KSIM1002"), 1) << report();
    EXPECT_EQ(KespBoardGetPort(), 1) << "index 1 since device 0 is unplugged";
    EXPECT_TRUE(sim::is_open(2));
    EXPECT_FALSE(sim::is_open(1)) << "the device compared and not taken is closed again";
    KespBoardDisconnect();
    EXPECT_EQ(KespBoardConnectByName("usb:KSIM1000"), 0);
}

TEST(ByNameSerial, ADevicePathIsTheSerialPortItNames) {
    kespsim::PtyServer server;
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    // The path given to the setup does not exist, so a connection has to come from the name passed
    // to KespBoardConnectByName.
    use_simulated_board("/nonexistent/ttyQ", {.hold_reset_ms = 10, .version_string_ms = 2});
    ASSERT_EQ(KespBoardConnectByName(server.slave_path().c_str()), 1) << report();
    EXPECT_EQ(board_name(), server.slave_path());
    EXPECT_EQ(Active_Connection, &The_RS232_Connection);
    EXPECT_FALSE(sim::is_open(0)) << "only the place named is tried";
    // Disconnects while the server is still running; it is a local object and goes away at the end
    // of the test.
    KespBoardDisconnect();
}

}  // namespace
