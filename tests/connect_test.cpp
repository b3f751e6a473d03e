// Finding and managing the board connection: the search over the stand-in's
// USB devices and pty-served serial ports, and the API around the active link.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kespcomm/library.h"
#include "sim/d2xx_standin.h"
#include "sim/pty_server.h"
#include "support/capture.h"
#include "support/sim_setup.h"

namespace sim = kespsim::standin;

namespace {

// Positions of the parts in text, in the order given; npos for a part missing
// or out of order.
std::vector<size_t> positions_in_order(const std::string& text, const std::vector<std::string>& parts) {
    // Each search starts where the previous match ended, so matches can neither overlap nor go
    // backwards: "b" then "a" in "abc" gives 1 and npos.
    std::vector<size_t> found;
    size_t from = 0;
    for (const std::string& part : parts) {
        size_t at = text.find(part, from);
        found.push_back(at);
        // Stopping here leaves npos as the last entry, so the result may be shorter than parts.
        if (at == std::string::npos) break;
        from = at + part.size();
    }
    return found;
}

// Both conditions are needed: when only the last part is missing, the sizes still agree and the
// npos at the end tells. The parts must not be empty, because back() needs an element.
bool in_order(const std::string& text, const std::vector<std::string>& parts) {
    std::vector<size_t> found = positions_in_order(text, parts);
    return found.size() == parts.size() && found.back() != std::string::npos;
}

// Each test starts from the simulated board that SetUp installs and adds serial boards with
// serve_serial when it needs them.
class Connect : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset is held long enough for the pty server to answer the
        // serial link's opening purge before the reset's own purge clears the line.
        use_simulated_board("", {.hold_reset_ms = 10, .version_string_ms = 2});
    }
    void TearDown() override {
        // The links are closed before the servers are destroyed, so the serial link is not left
        // open on a pty whose server is gone. Unsetting the variable keeps these ports out of the
        // next test's search.
        The_USB_Connection.Close();
        The_RS232_Connection.Close();
        servers.clear();
        unsetenv("KESPCOMM_SERIAL_PORTS");
    }
    // Serves one board per settings entry on its own pty and names them, in
    // order, as the serial ports.
    void serve_serial(const std::vector<kespsim::BoardSettings>& boards) {
        // The paths are joined with colons, and their order decides the port numbers: the second
        // entry of boards becomes serial port 1 and servers[1].
        std::string list;
        for (const kespsim::BoardSettings& settings : boards) {
            servers.push_back(std::make_unique<kespsim::PtyServer>(settings));
            std::string error;
            ASSERT_TRUE(servers.back()->start(&error)) << error;
            list += (list.empty() ? "" : ":") + servers.back()->slave_path();
        }
        setenv("KESPCOMM_SERIAL_PORTS", list.c_str(), 1);
    }
    static kespsim::BoardSettings silent_board() {
        kespsim::BoardSettings settings;
        settings.silent = true;
        return settings;
    }
    // Owns the running servers until TearDown; tests read the pty paths from here to compare them
    // with the listing.
    std::vector<std::unique_ptr<kespsim::PtyServer>> servers;
};

TEST_F(Connect, SearchesUsbDevicesThenSerialPorts) {
    // Both USB devices are listed but hold no board, and the first serial port is silent, so the
    // search has to go through every candidate before it succeeds on the last.
    sim::set_device_count(2);
    sim::set_board_present(0, false);
    sim::set_board_present(1, false);
    serve_serial({silent_board(), {}});

    ListingCapture listing;
    DebugCapture debug;
    EXPECT_EQ(KespBoardConnect(), 1);
    // Other debug lines may stand between these; only their relative order is checked.
    EXPECT_TRUE(in_order(debug.text,
                         {
                             "KespBoardConnect(): FT_ListDevices lists 2 USB devices...",
                             "KespBoardConnect(): checking 2 USB ports...",
                             "USB_Connection::Try_Open_Port(0)...",
                             "USB_Connection::Try_Open_Port(1)...",
                             "KespBoardConnect(): checking 2 RS232 ports...",
                             "RS232_Connection::Try_Open_Port(0)...",
                             "RS232_Connection::Try_Open_Port(1)...",
                             "KespBoardConnect(): Got an RS232 connection.",
                             "KespBoardConnect: Active_Connection->type=1 (ct_KESP232)",
                             "KespBoardConnect() returning 1",
                         }))
        << debug.text;
    EXPECT_EQ(Active_Connection, &The_RS232_Connection);
    EXPECT_EQ(KespBoardConnected(), 1);
    // The port number counts within its own kind: this is serial port 1, although it was the
    // fourth port tried.
    EXPECT_EQ(KespBoardGetPort(), 1);

    // The failed attempts appear in the debug text only. The listing gets a blank line, the call,
    // the port found and the banner.
    ASSERT_EQ(listing.lines.size(), 4u);
    EXPECT_EQ(listing.lines[0], "\r\n");
    EXPECT_NE(listing.lines[1].find("\t--- ! ---     KespBoardConnect()\r\n"), std::string::npos) << listing.lines[1];
    EXPECT_EQ(listing.lines[2], std::string(24, ' ') + "\t" + std::string(14, ' ') + "; found ct_KESP232 on port " +
                                    servers[1]->slave_path() + "\r\n");
    EXPECT_EQ(listing.lines[3], std::string(24, ' ') + "\t" + std::string(14, ' ') +
                                    "; firmware banner \"Tavro Kesp simulated board v1.0\"\r\n");

    // Connected already: nothing is searched and nothing is listed.
    ListingCapture again;
    EXPECT_EQ(KespBoardConnect(), 1);
    EXPECT_TRUE(again.lines.empty());
}

TEST_F(Connect, ConnectsAtUsbZeroThroughTheStandIn) {
    ListingCapture listing;
    EXPECT_EQ(KespBoardConnect(), 1);
    EXPECT_EQ(Active_Connection, &The_USB_Connection);
    // The initial text would survive a call that returned true without writing the name.
    char name[16] = "untouched";
    EXPECT_TRUE(KespBoardGetPortName(name, sizeof name));
    EXPECT_STREQ(name, "USB:0");
    EXPECT_NE(listing.all().find("; found ct_KESPUSB on port USB:0\r\n"), std::string::npos);
    EXPECT_EQ(KespBoardGetBaud(), 921600);
}

TEST_F(Connect, WithoutD2xxTheSearchTriesUsbZeroThenSerial) {
    // A path that does not exist makes the fresh binding installed next fail to find the D2XX
    // library.
    setenv("KESPCOMM_D2XX_LIBRARY", "/nonexistent/libftd2xx.so", 1);
    FTDI_DLL* saved = replace_d2xx_binding(new FTDI_DLL());
    serve_serial({{}});
    DebugCapture debug;
    EXPECT_EQ(KespBoardConnect(), 1);
    // The swap returns the binding it displaces, so the saved one is back in place before the
    // temporary one is deleted.
    delete replace_d2xx_binding(saved);
    EXPECT_TRUE(in_order(debug.text,
                         {
                             "\nkespcomm.dll.KespBoardConnect FT_ListDevices failed",
                             "KespBoardConnect(): checking 1 USB ports...",
                             "USB_Connection::Try_Open_Port(0) Missing file FTD2XX.dll",
                             "KespBoardConnect(): checking 1 RS232 ports...",
                             "Got an RS232 connection.",
                         }))
        << debug.text;
    // With no device count to go by, only USB port 0 is tried before the search moves to serial.
    EXPECT_EQ(debug.text.find("USB_Connection::Try_Open_Port(1)"), std::string::npos);
    EXPECT_EQ(Active_Connection, &The_RS232_Connection);
}

TEST_F(Connect, NoBoardAnywhereKeepsTheActiveLink) {
    // No serial port is served either, so the search has nothing to find and the null link stays
    // active.
    sim::set_board_present(0, false);
    DebugCapture debug;
    ListingCapture listing;
    EXPECT_EQ(KespBoardConnect(), 0);
    EXPECT_NE(debug.text.find("KespBoardConnect(): Unable to connect to any suitable boards."), std::string::npos);
    EXPECT_EQ(Active_Connection, &The_Null_Connection);
    EXPECT_TRUE(listing.lines.empty());
}

TEST_F(Connect, SingleKindSearches) {
    serve_serial({{}});
    DebugCapture debug;
    EXPECT_EQ(KespBoardConnectAnyRS232(), 1);
    EXPECT_EQ(Active_Connection, &The_RS232_Connection);
    // A board is present on USB 0 as well, so the absence of "USB" shows that this search never
    // looked there. The check must come before the USB search, which writes to the same capture.
    EXPECT_EQ(debug.text.find("USB"), std::string::npos);
    EXPECT_NE(debug.text.find("KespBoardConnectAnyRS232(): checking 1 RS232 ports..."), std::string::npos);
    // The second search has to start unconnected: KespBoardConnect, for one, returns at once while
    // a link is open.
    KespBoardDisconnect();

    ListingCapture listing;
    EXPECT_EQ(KespBoardConnectAnyUSB(), 1);
    EXPECT_EQ(Active_Connection, &The_USB_Connection);
    EXPECT_NE(debug.text.find("KespBoardConnectAnyUSB(): checking 1 USB ports..."), std::string::npos);
    EXPECT_NE(listing.all().find("KespBoardConnectAnyUSB()\r\n"), std::string::npos);
}

TEST_F(Connect, DisconnectThenReopenWithoutSearch) {
    sim::set_device_count(2);
    // Emptying device 0 puts the board on port 1, so a remembered port can be told from the
    // default 0.
    sim::set_board_present(0, false);
    ASSERT_EQ(KespBoardConnect(), 1);
    EXPECT_EQ(KespBoardGetPort(), 1);

    ListingCapture listing;
    KespBoardDisconnect();
    EXPECT_EQ(KespBoardConnected(), 0);
    // Disconnecting closes the link but keeps it active with its port number, which is what the
    // reopening below relies on.
    EXPECT_EQ(KespBoardGetPort(), 1);
    EXPECT_EQ(Active_Connection, &The_USB_Connection);
    ASSERT_EQ(listing.lines.size(), 2u);
    EXPECT_NE(listing.lines[1].find("--- ! ---     KespBoardDisconnect()"), std::string::npos);

    char banner[8] = "keep";
    EXPECT_FALSE(KespBoardGetBanner(banner, sizeof banner));
    EXPECT_STREQ(banner, "keep");

    EXPECT_EQ(KespBoardAutoPort(0x100), 1);  // low byte 0: no search
    EXPECT_FALSE(bAutoPortFlag);
    DebugCapture debug;
    EXPECT_EQ(KespBoardConnect(), 1);
    EXPECT_NE(debug.text.find("KespBoardConnect: re-opening ct_KESPUSB 1..."), std::string::npos);
    // The search would have begun at port 0; its absence shows that the remembered port was opened
    // directly.
    EXPECT_EQ(debug.text.find("Try_Open_Port(0)"), std::string::npos);
    EXPECT_EQ(KespBoardGetPort(), 1);
}

TEST_F(Connect, ReopenWithoutSearchFailsOnTheNullLink) {
    // Without a search only the active link is tried. Here that is still the null link, so
    // connecting fails even though USB 0 has a board.
    KespBoardAutoPort(0);
    DebugCapture debug;
    EXPECT_EQ(KespBoardConnect(), 0);
    EXPECT_NE(debug.text.find("re-opening ct_None 0..."), std::string::npos);
}

TEST_F(Connect, BannerAndPortNameCopiesFitTheBuffer) {
    sim::board(0).settings().banner = "Tavro " + std::string(44, 'x');  // 50 characters
    ASSERT_EQ(KespBoardConnect(), 1);
    char banner[40];
    // The fill character would show through if the copy were not terminated. Of the 50 characters,
    // 39 fit beside the terminator in 40 bytes; likewise "USB:0" is cut to "US" in 3 bytes.
    std::memset(banner, '#', sizeof banner);
    EXPECT_TRUE(KespBoardGetBanner(banner, sizeof banner));
    EXPECT_EQ(std::string(banner), ("Tavro " + std::string(44, 'x')).substr(0, 39));
    char name[3] = "##";
    EXPECT_TRUE(KespBoardGetPortName(name, sizeof name));
    EXPECT_STREQ(name, "US");
    // With size 0 there is no room even for a terminator, so the call reports failure.
    EXPECT_FALSE(KespBoardGetPortName(name, 0));
}

TEST_F(Connect, ResetListsAndKeepsTheLink) {
    ASSERT_EQ(KespBoardConnect(), 1);
    // The captures start after connecting, so the two lines counted below belong to the reset
    // alone.
    ListingCapture listing;
    DebugCapture debug;
    KespBoardReset();
    EXPECT_NE(debug.text.find("Connection::Reset()..."), std::string::npos);
    EXPECT_EQ(KespBoardConnected(), 1);
    ASSERT_EQ(listing.lines.size(), 2u);
    EXPECT_NE(listing.lines[1].find("--- ! ---     KespBoardReset()"), std::string::npos);
}

TEST_F(Connect, PortAndRateSettings) {
    // With only the null link active, setting port 3 has no effect on the port reported, which
    // stays 0.
    EXPECT_EQ(KespBoardSetPort(3), 0);
    EXPECT_EQ(KespBoardGetPort(), 0);
    // Only the low byte counts, as with KespBoardAutoPort: 0x200 has a low byte of 0 and turns the
    // setting off.
    EXPECT_EQ(KespBoardAutoBaud(0x200), 1);
    EXPECT_EQ(KespBoardGetAutoBaud(), 0);
    KespBoardAutoBaud(1);
    // Before a connection the rate is kept in gForcedBaudRate and reported from there; once
    // connected, the 460800 set below reaches the board's line itself.
    EXPECT_EQ(KespBoardSetBaud(9600), 0);
    EXPECT_EQ(gForcedBaudRate, 9600);
    EXPECT_EQ(KespBoardGetBaud(), 9600);  // no real link active
    ASSERT_EQ(KespBoardConnect(), 1);
    EXPECT_EQ(KespBoardSetBaud(460800), 0);
    EXPECT_EQ(KespBoardGetBaud(), 460800);
    EXPECT_EQ(sim::board(0).line_rate(), 460800u);
}

std::string search_report_text() {
    // The first call, with no buffer, gives the length to allocate, with one more byte for the
    // terminator. The second fills the text, and the resize drops that extra byte again.
    std::string text(KespBoardSearchReport(nullptr, 0) + 1, '\0');
    text.resize(KespBoardSearchReport(text.data(), static_cast<unsigned>(text.size())));
    return text;
}

// Each search's report replaces the last one's; a banner refused is reported
// with the rate it was read at (here the third the search tries).
TEST_F(Connect, SearchReportIsTheLastSearchsAndNamesTheBannersRate) {
    sim::set_board_present(0, false);
    kespsim::BoardSettings acme;
    acme.banner = "Acme board v2";
    // The board answers at 19200 only, so the rate named in the report must be the one at which
    // the banner was really read.
    acme.answer_rates = {19200};
    serve_serial({acme});
    KespBoardBannerRequiresPrefix("Tavro");
    EXPECT_EQ(KespBoardConnect(), 0);
    const std::string first = search_report_text();
    EXPECT_NE(first.find(servers[0]->slave_path() +
                         ": banner \"Acme board v2\" at 19200 baud does not begin with \"Tavro\"\n"),
              std::string::npos)
        << first;
    EXPECT_EQ(KespBoardConnect(), 0);
    // An identical text proves replacement: had the second search appended its report, the text
    // would be longer than the first.
    EXPECT_EQ(search_report_text(), first);
}

TEST_F(Connect, BannerPrefix) {
    char buffer[40];
    KespBoardBannerRequiresPrefix("Kesp");
    std::memset(buffer, '#', sizeof buffer);
    KespBoardBanner_GetRequiredPrefix(buffer, sizeof buffer);
    // The explicit length 5 includes the terminator in the comparison; without it the string would
    // end at "Kesp".
    EXPECT_EQ(std::string(buffer, 5), std::string("Kesp\0", 5));
    EXPECT_EQ(buffer[39], '\0');       // padded with zeros
    EXPECT_EQ(KespBoardConnect(), 0);  // "Tavro ..." does not begin with it

    // A 32-character prefix fills the field without a terminator; copying it
    // out reads no further than the field.
    const std::string long_prefix(40, 'P');
    KespBoardBannerRequiresPrefix(long_prefix.c_str());
    std::memset(buffer, '#', sizeof buffer);
    KespBoardBanner_GetRequiredPrefix(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, 32), std::string(32, 'P'));
    EXPECT_EQ(buffer[32], '\0');
    char small[4];
    KespBoardBanner_GetRequiredPrefix(small, sizeof small);
    // A buffer shorter than the prefix is filled completely, with no terminator, so the string has
    // to be built with an explicit length.
    EXPECT_EQ(std::string(small, 4), "PPPP");

    // An empty prefix lifts the requirement, which lets even the silent board connect.
    KespBoardBannerRequiresPrefix("");
    sim::board(0).settings().silent = true;
    EXPECT_EQ(KespBoardConnect(), 1);  // every banner is valid, an empty one too
}

}  // namespace

// Every character of the prefix counts: a banner that differs only in the
// prefix's last character, or stops short of it, is not a Kesp board's.
TEST_F(Connect, BannerMustHoldTheWholePrefix) {
    // No prefix is set in this test, so it relies on the one in force when it starts. The refused
    // banners differ from it in the last character, stop one character short, or lack the first.
    struct Case {
        const char* banner;
        int connects;
    } cases[] = {
        {"Tavro board", 1},
        {"Tavrx board", 0},
        {"Tavr", 0},
        {"avro board", 0},
    };
    for (const Case& c : cases) {
        sim::board(0).settings().banner = c.banner;
        EXPECT_EQ(KespBoardConnect(), c.connects) << c.banner;
        // Needed between cases: while still connected from the first one, KespBoardConnect would
        // return 1 without reading the next banner.
        KespBoardDisconnect();
    }
}
