// The serial link against the simulated board on a pseudo-terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "kespcomm/library.h"
#include "kespcomm/platform/clock.h"
#include "sim/pty_server.h"
#include "support/capture.h"
#include "support/menu_runner.h"
#include "support/sim_setup.h"

namespace {

class SerialLink : public ::testing::Test {
protected:
    void SetUp() override {
        kespcomm_lazy_init();
        // Long enough for the server to answer the opening purge before the
        // reset's own purge clears the line.
        set_link_timings({.hold_reset_ms = 10, .version_string_ms = 2, .read_idle_ms = 40, .gross_read_ms = 120});
    }
    void TearDown() override {
        link.Close();
        server.reset();
        unsetenv("KESPCOMM_SERIAL_PORTS");
    }
    // Serves a board with these settings as the only serial port.
    void serve(const kespsim::BoardSettings& settings) {
        link.Close();
        server = std::make_unique<kespsim::PtyServer>(settings);
        std::string error;
        ASSERT_TRUE(server->start(&error)) << error;
        setenv("KESPCOMM_SERIAL_PORTS", server->slave_path().c_str(), 1);
    }
    bool open_with_debug() {
        DebugCapture capture;
        bool opened = link.Try_Open_Port(0);
        debug = capture.text;
        return opened;
    }

    std::unique_ptr<kespsim::PtyServer> server;
    RS232_Connection& link = The_RS232_Connection;
    std::string debug;
};

TEST_F(SerialLink, PortNamesComeFromTheListOrDefault) {
    unsetenv("KESPCOMM_SERIAL_PORTS");
    EXPECT_EQ(serial_port_count(), 2);
    EXPECT_EQ(serial_port_name(0), "/dev/ttyS0");
    EXPECT_EQ(serial_port_name(1), "/dev/ttyS1");
    setenv("KESPCOMM_SERIAL_PORTS", "/dev/a::/dev/b:/dev/c", 1);
    EXPECT_EQ(serial_port_count(), 3);
    EXPECT_EQ(serial_port_name(1), "/dev/b");
    EXPECT_EQ(serial_port_name(3), "");
    setenv("KESPCOMM_SERIAL_PORTS", "", 1);
    EXPECT_EQ(serial_port_count(), 0);
}

TEST_F(SerialLink, MissingPortSaysWhy) {
    setenv("KESPCOMM_SERIAL_PORTS", "/nonexistent/ttyKESP", 1);
    EXPECT_FALSE(open_with_debug());
    EXPECT_NE(debug.find("Try_Open_Port(0) CreateFile failed."), std::string::npos);
    EXPECT_NE(debug.find("/nonexistent/ttyKESP: Error 2: No such file or directory"), std::string::npos) << debug;
    EXPECT_STREQ(link.getPortName(), "/nonexistent/ttyKESP");
    EXPECT_FALSE(link.IsConnected());
}

// Also for root, for whom exclusive use alone does not hold: the port's lock does.
TEST_F(SerialLink, BusyPortIsRefused) {
    serve({});
    ASSERT_TRUE(link.Try_Open_Port(0));
    RS232_Connection second;
    DebugCapture capture;
    EXPECT_FALSE(second.Try_Open_Port(0));
    EXPECT_NE(capture.text.find(server->slave_path() + ": Error 16: Device or resource busy"), std::string::npos)
        << capture.text;
    EXPECT_FALSE(second.IsConnected());
    EXPECT_TRUE(link.IsConnected());
}

// A forked child that ends normally runs the library's exit routine, which
// closes the child's copy of the link: the parent keeps its port as it has
// it (raw at its rate, exclusive and locked) and goes on talking to the board.
TEST_F(SerialLink, ForkedChildThatEndsLeavesTheParentsPortAlone) {
    serve({});
    ASSERT_TRUE(link.Try_Open_Port(0));
    ASSERT_TRUE(link.Write("\xA6\x80", 2, 2));
    ASSERT_EQ(link.getReadCount(), 2u);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) std::exit(0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(link.Write("\xA6\x80", 2, 2));
        EXPECT_EQ(link.getReadCount(), 2u) << "the line is still raw at the link's rate";
    }
    RS232_Connection second;
    EXPECT_FALSE(second.Try_Open_Port(0)) << "the port is still the parent's alone";
}

TEST_F(SerialLink, RateSearchFindsTheBoardsRate) {
    kespsim::BoardSettings settings;
    settings.answer_rates = {19200};
    serve(settings);
    ASSERT_TRUE(open_with_debug()) << debug;
    EXPECT_TRUE(link.IsConnected());
    EXPECT_EQ(link.Get_BaudRate(), 19200);
    EXPECT_EQ(occurrences(debug, " baud"), 3u);
    EXPECT_NE(debug.find("try 57600 baud"), std::string::npos);
    EXPECT_EQ(debug.find("try 9600 baud"), std::string::npos);
    EXPECT_STREQ(link.getFirmwareBanner(), "Tavro Kesp simulated board v1.0");
    EXPECT_EQ(link.getPortName(), server->slave_path());
}

// A pty has no low-latency setting (a USB-serial adapter has): it is used as it is.
TEST_F(SerialLink, PortWithoutLowLatencySettingIsUsedAsItIs) {
    serve({});
    ASSERT_TRUE(open_with_debug()) << debug;
    EXPECT_NE(debug.find("Try_Open_Port(0) " + server->slave_path() + " has no low-latency setting (Error "),
              std::string::npos)
        << debug;
    EXPECT_TRUE(link.Write("\xF3\x01", 2, 1));
    EXPECT_EQ(link.getReadCount(), 1u);
}

// On the wire the banner's first four bytes are in well before the rest.
TEST_F(SerialLink, BannerOnASlowLineIsReadWholeAndLeavesNothingBehind) {
    kespsim::BoardSettings settings;
    settings.wire_time = true;
    settings.answer_rates = {19200};
    gAutoBaudFlag = false;
    gnREAD_IDLE_TIMEOUT_msec = 200;  // a busy machine may hold the server's bytes back a while
    // The banner the opening purge brings (16 ms at this rate) is over before
    // the reset's own purge, which must not meet its last bytes on the way.
    gnDELAY_HOLDING_RESET_msec = 60;
    serve(settings);
    ASSERT_TRUE(open_with_debug()) << debug;
    EXPECT_STREQ(link.getFirmwareBanner(), "Tavro Kesp simulated board v1.0");
    EXPECT_TRUE(link.Write("\xF3\x01", 2, 1));
    EXPECT_EQ(link.getReadCount(), 1u);
    EXPECT_EQ(link.getReadBuffer(0), 1);
}

TEST_F(SerialLink, ForcedRateTriesExactlyOne) {
    kespsim::BoardSettings settings;
    settings.answer_rates = {19200};
    serve(settings);
    // A reset and read time-outs that leave a loaded machine room: for the
    // server to answer the opening purge, and for the banner's 16 ms on the
    // wire at 19200 baud.
    set_link_timings({.hold_reset_ms = 100, .version_string_ms = 2, .read_idle_ms = 200, .gross_read_ms = 1000});
    gAutoBaudFlag = false;
    struct Case {
        int rate;
        bool found;
    } cases[] = {{19200, true}, {115200, false}};
    for (const Case& c : cases) {
        gForcedBaudRate = c.rate;
        EXPECT_EQ(open_with_debug(), c.found) << c.rate;
        EXPECT_EQ(occurrences(debug, " baud"), 1u);
        EXPECT_NE(debug.find("use " + std::to_string(c.rate) + " baud"), std::string::npos);
        EXPECT_EQ(link.IsConnected(), c.found);
        link.Close();
    }
}

TEST_F(SerialLink, SilentBoardFailsAfterEveryRate) {
    kespsim::BoardSettings settings;
    settings.silent = true;
    serve(settings);
    EXPECT_FALSE(open_with_debug());
    for (int rate : {115200, 57600, 19200, 9600})
        EXPECT_NE(debug.find("try " + std::to_string(rate) + " baud"), std::string::npos) << rate;
    EXPECT_EQ(occurrences(debug, "no firmware banner."), 4u);
    EXPECT_NE(debug.find("Try_Open_Port(0) failed."), std::string::npos);
    EXPECT_FALSE(link.IsConnected());
    // Closed: the link refuses to write.
    EXPECT_FALSE(link.Write("\xE0\x00", 2, 1));
}

// An opening returns what it found; the link writes no search report (the
// connection search does, from this).
TEST_F(SerialLink, OpeningReturnsItsOutcomeAndWritesNoReport) {
    setenv("KESPCOMM_SERIAL_PORTS", "/nonexistent/ttyKESP", 1);
    EXPECT_FALSE(link.Try_Open_Port(0));
    EXPECT_EQ(link.Last_Outcome().place, "/nonexistent/ttyKESP");
    EXPECT_EQ(link.Last_Outcome().open_failure, "no such device");
    EXPECT_TRUE(link.Last_Outcome().rates.empty());

    kespsim::BoardSettings settings;
    settings.banner = "Other board v2";
    settings.answer_rates = {57600};
    serve(settings);
    EXPECT_FALSE(link.Try_Open_Port(0));
    const Open_Outcome& refused = link.Last_Outcome();
    EXPECT_EQ(refused.place, server->slave_path());
    EXPECT_EQ(refused.open_failure, "");  // the earlier port's failure is not carried over
    EXPECT_EQ(refused.rates, (std::vector<int>{115200, 57600, 19200, 9600}));
    EXPECT_EQ(refused.banner, "Other board v2");
    EXPECT_EQ(refused.banner_rate, 57600);

    // A place that is no port (an empty name) leaves no outcome of one.
    EXPECT_FALSE(link.Try_Open_Named(0, ""));
    EXPECT_EQ(link.Last_Outcome().place, "");
    EXPECT_EQ(KespBoardSearchReport(nullptr, 0), 0u);
}

TEST_F(SerialLink, LeadingNullBanners) {
    struct Case {
        std::string banner;
        bool found;
        const char* stored;
    } cases[] = {
        {"Tavro one null", true, "Tavro one null"},
        {std::string("\0Tavro two", 10), false, ""},
    };
    for (const Case& c : cases) {
        kespsim::BoardSettings settings;
        settings.banner = c.banner;
        settings.banner_leading_nul = true;
        settings.answer_rates = {115200};
        serve(settings);
        EXPECT_EQ(open_with_debug(), c.found) << c.stored;
        EXPECT_STREQ(link.getFirmwareBanner(), c.stored);
        link.Close();
    }
}

class OpenSerialLink : public SerialLink {
protected:
    void SetUp() override {
        SerialLink::SetUp();
        serve({});
        ASSERT_TRUE(link.Try_Open_Port(0));
    }
};

TEST_F(OpenSerialLink, ReplyOver199BytesYields199) {
    std::string pin_reads;
    for (int i = 0; i < 250; ++i) pin_reads += std::string("\xE1\x00", 2);
    EXPECT_TRUE(link.Write(pin_reads.data(), static_cast<unsigned>(pin_reads.size()), 250));
    EXPECT_EQ(link.getReadCount(), kMaxReadCount);
    EXPECT_EQ(link.getReadBuffer()[kMaxReadCount], '\0');
}

TEST_F(OpenSerialLink, ShortReplyEndsByIdleTimeOut) {
    // Two one-byte replies where four bytes are asked for. With a gross
    // time-out far away, only the idle time-out can end the read early.
    gnGROSS_READSTRING_TIMEOUT_msec = 5000;
    EXPECT_TRUE(link.Write("\xF3\x01\xE3\x00", 4, 0));
    const uint32_t start = tick_count_ms();
    EXPECT_TRUE(link.Read(4));
    const uint32_t took = tick_count_ms() - start;
    EXPECT_GE(took, gnREAD_IDLE_TIMEOUT_msec) << "the read waits out the idle time-out";
    EXPECT_LT(took, 5000u);
    EXPECT_EQ(link.getReadCount(), 2u);
    EXPECT_EQ(link.getReadBuffer(0), 1);
    EXPECT_EQ(link.getReadBuffer(1), 1);
    EXPECT_TRUE(link.IsConnected());
}

TEST_F(OpenSerialLink, WriteWithoutReplyAndShortCommandTexts) {
    DebugCapture capture;
    EXPECT_TRUE(link.Write("\xF2\x01", 2, 0));
    EXPECT_EQ(link.getReadCount(), 0u);
    EXPECT_NE(capture.text.find("Write(2 bytes: str=0xf2, 0x01, ...)"), std::string::npos);
    // A one-byte command prints its one byte and nothing after it.
    const char one = 0x55;  // no command: the board drops it
    EXPECT_TRUE(link.Write(&one, 1, 0));
    EXPECT_NE(capture.text.find("Write(1 bytes: str=0x55, ...)"), std::string::npos) << capture.text;
    EXPECT_NE(capture.text.find("Write(0x55, ...) done."), std::string::npos);
    // Nothing to send: a zero-byte write fails and the port stays open.
    EXPECT_FALSE(link.Write(&one, 0, 0));
    EXPECT_NE(capture.text.find("Write(0 bytes: str=...)"), std::string::npos);
    // A pin write's reply byte, never collected, is not taken for the next
    // command's reply, whether it has arrived by then or is still on its way.
    EXPECT_TRUE(link.Write("\xF2\x01", 2, 0));
    EXPECT_TRUE(link.Write("\xE2\x00", 2, 2));
    EXPECT_EQ(link.getReadCount(), 1u);
}

// A pseudo-terminal that nothing answers or reads: with no banner prefix
// required, the link opens it as a board that sent an empty banner.
class BarePty : public SerialLink {
protected:
    void SetUp() override {
        SerialLink::SetUp();
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        path = ptsname(master);
        // The test's own handle keeps the terminal's settings between opens.
        slave = open(path.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        setenv("KESPCOMM_SERIAL_PORTS", path.c_str(), 1);
        szRequiredBannerPrefix[0] = '\0';
    }
    void TearDown() override {
        SerialLink::TearDown();
        close(slave);
        close(master);
    }
    int master = -1, slave = -1;
    std::string path;
};

TEST_F(BarePty, ClosePutsBackTheTerminalsSettings) {
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_NE(before.c_lflag & ICANON, 0u) << "a new terminal starts in line mode";
    cfsetospeed(&before, B9600);
    cfsetispeed(&before, B9600);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &before), 0);
    ASSERT_EQ(tcgetattr(slave, &before), 0);

    ASSERT_TRUE(link.Try_Open_Port(0));
    termios open_settings{};
    ASSERT_EQ(tcgetattr(slave, &open_settings), 0);
    EXPECT_EQ(open_settings.c_lflag & ICANON, 0u) << "raw while the link has it";
    EXPECT_EQ(cfgetospeed(&open_settings), B115200);
    link.Close();

    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(cfgetospeed(&after), B9600);
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
}

// A command longer than the terminal's queue, read slowly at the far end:
// the write is taken in parts and goes on from where each part stopped, so
// that the far end gets every byte of the patterned command in order.
TEST_F(BarePty, WriteTakenInPartsGoesOnFromWhereItStopped) {
    ASSERT_TRUE(link.Try_Open_Port(0));
    std::string command(256 * 1024, '\0');
    for (size_t i = 0; i < command.size(); ++i) command[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    std::string received;
    std::thread reader([&] {
        char buffer[4096];
        const uint32_t start = tick_count_ms();
        while (received.size() < command.size() && tick_count_ms() - start < 5000) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) received.append(buffer, static_cast<size_t>(n));
            usleep(100);
        }
    });
    EXPECT_TRUE(link.Write(command.data(), static_cast<unsigned>(command.size()), 0));
    reader.join();
    ASSERT_EQ(received.size(), command.size());
    EXPECT_TRUE(received == command) << "the bytes at the far end are not the command's";
}

// The terminal's queues fill and nothing empties them: the write is taken
// only in part and must not count as sent.
TEST_F(BarePty, WriteTakenOnlyInPartIsNotSent) {
    ASSERT_TRUE(link.Try_Open_Port(0));
    const std::vector<char> command(1 << 20, 0x5A);
    DebugCapture capture;
    EXPECT_FALSE(link.Write(command.data(), static_cast<unsigned>(command.size()), 0));
    EXPECT_NE(capture.text.find(" of 1048576 bytes written before the write time-out"), std::string::npos)
        << capture.text.substr(0, 2000);
    EXPECT_NE(capture.text.find("RS232_Connection::Write failed."), std::string::npos);
    EXPECT_TRUE(link.IsConnected()) << "the port stays open";
}

}  // namespace
