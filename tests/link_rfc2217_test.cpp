// The network serial link (rfc2217://) through Debian's ser2net, started here
// on 127.0.0.1 in front of a board served on a pty: connect, reset, words
// read and written, replies holding 0xFF (doubled on the wire), and the
// places that do not answer. Skipped where ser2net is not installed.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "kespcomm/library.h"
#include "sim/pty_server.h"
#include "support/sim_setup.h"

namespace {

std::string ser2net_program() {
    for (const char* path : {"/usr/sbin/ser2net", "/usr/bin/ser2net"})
        if (access(path, X_OK) == 0) return path;
    return "";
}

// A loopback port nothing listens on now.
unsigned free_port() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
    close(s);
    return ntohs(a.sin_port);
}

bool accepts(unsigned port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// ser2net serving `device` with RFC 2217 on 127.0.0.1:port, for the test's life.
class Ser2net {
public:
    bool start(const std::string& device, std::string& error) {
        port = free_port();
        config = std::string(TEST_BINARY_DIR) + "/ser2net_" + std::to_string(getpid()) + ".yaml";
        std::ofstream(config) << "connection: &board\n"
                                 "  accepter: telnet(rfc2217),tcp,127.0.0.1,"
                              << port << "\n  connector: serialdev," << device
                              << ",115200n81,local\n  options:\n    kickolduser: true\n";
        const std::string program = ser2net_program();
        pid = fork();
        if (pid == 0) {
            execl(program.c_str(), program.c_str(), "-n", "-d", "-u", "-c", config.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 200; ++i) {
            if (accepts(port)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        error = "ser2net did not listen on port " + std::to_string(port);
        return false;
    }
    ~Ser2net() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (!config.empty()) std::remove(config.c_str());
    }
    std::string name() const { return "rfc2217://127.0.0.1:" + std::to_string(port); }
    unsigned port = 0;

private:
    pid_t pid = -1;
    std::string config;
};

std::string report() {
    std::string text(KespBoardSearchReport(nullptr, 0) + 1, '\0');
    text.resize(KespBoardSearchReport(text.data(), static_cast<unsigned>(text.size())));
    return text;
}

constexpr int kGeneric = 0x90;  // the generic device's 8-bit address

class OverSer2net : public ::testing::Test {
protected:
    void SetUp() override {
        if (ser2net_program().empty()) GTEST_SKIP() << "ser2net is not installed (apt-get install ser2net)";
        std::string error;
        ASSERT_TRUE(board.start(&error)) << error;
        ASSERT_TRUE(server.start(board.slave_path(), error)) << error;
        // ser2net's own purges (on opening the pty, on a rate change) reset the
        // pty's board too; the reset is held until that banner has passed,
        // also on the realistic link, before the link's own purge. The read
        // time-outs leave room for ser2net's own delays on a loaded machine.
        use_simulated_board("",
                            {.hold_reset_ms = 50, .version_string_ms = 5, .read_idle_ms = 100, .gross_read_ms = 600});
    }
    void TearDown() override { KespBoardDisconnect(); }
    kespsim::PtyServer board;
    Ser2net server;
};

TEST_F(OverSer2net, ConnectsResetsAndAnswersAsOnItsPty) {
    ASSERT_EQ(KespBoardConnectByName(server.name().c_str()), 1) << report();
    char text[80] = {};
    ASSERT_TRUE(KespBoardGetBanner(text, sizeof text));
    EXPECT_STREQ(text, "Tavro Kesp simulated board v1.0");
    ASSERT_TRUE(KespBoardGetName(text, sizeof text));
    EXPECT_EQ(text, server.name());
    EXPECT_NE(report().find(server.name() + ": board found at 115200 baud"), std::string::npos) << report();

    // The reset goes through the protocol's purge: the board sends its banner again.
    board.with_board([](kespsim::Board& b) { b.set_pin_level(3, true); });
    KespBoardReset();
    EXPECT_STREQ(The_RFC2217_Connection.getFirmwareBanner(), "Tavro Kesp simulated board v1.0");
    EXPECT_FALSE(board.with_board([](kespsim::Board& b) { return b.pin_level(3); })) << "a reset sets the pins low";

    KespSupportsNativeSMBusCommands();
    for (const bool native : {true, false}) {
        bKespUseNativeSMBusCommands = native;
        for (const int word : {0x1234, 0xFFFF, 0xFF00, 0x00FF}) {
            ASSERT_TRUE(KespSMBusWriteWord(kGeneric, 0x21, word)) << native << " " << word;
            EXPECT_EQ(board.with_board([](kespsim::Board& b) { return b.generic_device().stored(0x21); }),
                      (std::vector<uint8_t>{static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)}));
            uint16_t read = 0;
            ASSERT_TRUE(KespSMBusReadWord(kGeneric, 0x21, &read)) << native;
            EXPECT_EQ(read, word) << native;
        }
    }
    // Bytes 0xFF both ways in one exchange: the P8Bus write of 0xFF and its read.
    KespP8BusWrite(5, 0xFF);
    EXPECT_EQ(board.with_board([](kespsim::Board& b) { return b.p8bus_byte(5); }), 0xFF);
    EXPECT_EQ(KespP8BusRead(5), 0xFF);
    EXPECT_EQ(KespCommResultCharCount(), 1u);
}

TEST_F(OverSer2net, ABoardThatDoesNotAnswerAndAPortNobodyServes) {
    board.with_board([](kespsim::Board& b) { b.settings().silent = true; });
    set_silent_board_timings();
    EXPECT_EQ(KespBoardConnectByName(server.name().c_str()), 0);
    EXPECT_NE(report().find(server.name() + ": no banner at 115200, 57600, 19200, 9600 baud"), std::string::npos)
        << report();
    const std::string nobody = "rfc2217://127.0.0.1:" + std::to_string(free_port());
    EXPECT_EQ(KespBoardConnectByName(nobody.c_str()), 0);
    EXPECT_NE(report().find(nobody + ": cannot connect (Connection refused)"), std::string::npos) << report();
    EXPECT_FALSE(KespBoardConnected());
}

}  // namespace
