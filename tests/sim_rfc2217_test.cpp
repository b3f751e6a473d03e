// kespsim's own RFC 2217 server: the library connects to it as to any
// rfc2217:// board (reset, words of the QV6204 and the generic device,
// replies holding 0xFF); a hand-written Telnet client checks the server's
// side of the protocol (negotiation, confirmations, DTR as the reset line,
// the framing the board answers at, IAC doubling); and the kespsim program
// serves it with --rfc2217.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "kespcomm/library.h"
#include "sim/rfc2217_server.h"
#include "support/sim_setup.h"
#include "kespsim_process.h"

namespace {

constexpr int kGeneric = 0x90;
constexpr int kQV6204 = 0x4E;
const std::string kBanner = "Tavro Kesp simulated board v1.0";

std::string report() {
    std::string text(KespBoardSearchReport(nullptr, 0) + 1, '\0');
    text.resize(KespBoardSearchReport(text.data(), static_cast<unsigned>(text.size())));
    return text;
}

// The library on kespsim's server: everything a board does, through it.
void expect_board_works(const std::string& name) {
    ASSERT_EQ(KespBoardConnectByName(name.c_str()), 1) << report();
    char text[80] = {};
    ASSERT_TRUE(KespBoardGetBanner(text, sizeof text));
    EXPECT_EQ(text, kBanner);
    EXPECT_NE(report().find(name + ": board found at 115200 baud"), std::string::npos) << report();
    ASSERT_TRUE(KespSupportsNativeSMBusCommands());
    for (const bool native : {true, false}) {
        SCOPED_TRACE(native ? "native" : "portable");
        bKespUseNativeSMBusCommands = native;
        uint16_t w = 0;
        ASSERT_TRUE(KespSMBusReadWord(kQV6204, 0xA0, &w));  // TH1: a reply with 0xFF in it
        EXPECT_EQ(w, 0xFFF7);
        ASSERT_TRUE(KespSMBusWriteWord(kQV6204, 0x26, native ? 0x6703 : 0x4502));  // IL1
        ASSERT_TRUE(KespSMBusReadWord(kQV6204, 0xA6, &w));
        EXPECT_EQ(w, native ? 0x67F3 : 0x45F2);
        for (const int word : {0x1234, 0xFFFF, 0xFF00, 0x00FF}) {
            ASSERT_TRUE(KespSMBusWriteWord(kGeneric, 0x21, word)) << word;
            ASSERT_TRUE(KespSMBusReadWord(kGeneric, 0x21, &w)) << word;
            EXPECT_EQ(w, word);
        }
    }
    // A block of 0xFF bytes and bytes around them comes back whole.
    std::vector<uint8_t> block(40, 0xFF);
    for (size_t i = 0; i < block.size(); i += 3) block[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(KespSMBusWriteBlock(kGeneric, 0x62, static_cast<unsigned>(block.size()), block.data()));
    uint8_t count = 0;
    std::vector<uint8_t> back(64, 0);
    ASSERT_TRUE(KespSMBusReadBlock(kGeneric, 0x62, &count, back.data(), static_cast<unsigned>(back.size())));
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + count), block);
}

class OwnServer : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server.start(0, &error)) << error;
        ASSERT_NE(server.port(), 0u);
        use_simulated_board("", {.version_string_ms = 20, .read_idle_ms = 50, .gross_read_ms = 300});
    }
    void TearDown() override {
        KespBoardDisconnect();
        server.stop();
    }
    kespsim::Rfc2217Server server;
};

TEST_F(OwnServer, TheLibraryConnectsResetsAndExchanges) {
    expect_board_works(server.address());
    const kespsim::Rfc2217Server::Line line = server.line();
    EXPECT_EQ(line.rate, 115200u);
    EXPECT_TRUE(line.dtr);
    EXPECT_EQ(line.data_size, 8);

    // The reset goes through DTR and the purge: the board starts afresh and sends its banner.
    server.with_board([](kespsim::Board& b) { b.set_pin_level(3, true); });
    const unsigned before = server.with_board([](kespsim::Board& b) { return b.commands_since_reset(); });
    EXPECT_GT(before, 0u);
    KespBoardReset();
    EXPECT_STREQ(The_RFC2217_Connection.getFirmwareBanner(), kBanner.c_str());
    EXPECT_FALSE(server.with_board([](kespsim::Board& b) { return b.pin_level(3); })) << "a reset sets the pins low";
    KespP8BusWrite(5, 0xFF);
    EXPECT_EQ(server.with_board([](kespsim::Board& b) { return b.p8bus_byte(5); }), 0xFF);
    EXPECT_EQ(KespP8BusRead(5), 0xFF);
}

TEST_F(OwnServer, ABoardThatDoesNotAnswerIsNotFound) {
    server.with_board([](kespsim::Board& b) { b.settings().silent = true; });
    set_silent_board_timings();
    EXPECT_EQ(KespBoardConnectByName(server.address().c_str()), 0);
    EXPECT_NE(report().find(server.address() + ": no banner at 115200, 57600, 19200, 9600 baud"), std::string::npos)
        << report();
}

// A Telnet client of its own, speaking raw bytes.
class Client {
public:
    // `buffer`: the socket's send and receive buffer sizes (0: the system's).
    explicit Client(unsigned port, int buffer = 0) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        for (int option : {SO_RCVBUF, SO_SNDBUF})
            if (buffer > 0) setsockopt(fd_, SOL_SOCKET, option, &buffer, sizeof buffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        connected = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { close(fd_); }
    void send(const std::string& bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    }
    // As much of `bytes` as the socket takes now, without waiting: the count, or -1.
    long send_some(const std::string& bytes) {
        return static_cast<long>(::send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT));
    }
    // Bytes until `count` have come or `ms` have passed; "" plus eof when the server closed.
    std::string receive(size_t count, int ms = 1000) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got.size() < count) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[4096];
            const ssize_t n = recv(fd_, buf, std::min(sizeof buf, count - got.size()), 0);
            if (n <= 0) {
                eof = true;
                break;
            }
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
    bool connected = false, eof = false;

private:
    int fd_ = -1;
};

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s;
}
// IAC SB COM-PORT-OPTION code value IAC SE, the value as given (escaped by the caller).
std::string sub(int code, const std::string& value) { return bytes({255, 250, 44, code}) + value + bytes({255, 240}); }

TEST_F(OwnServer, TheServersSideOfTheProtocol) {
    Client c(server.port());
    ASSERT_TRUE(c.connected);
    EXPECT_EQ(c.receive(9), bytes({255, 251, 0, 255, 253, 0, 255, 251, 3})) << "offers binary both ways, no go-ahead";

    // Options: the COM port accepted from the client, others refused, agreed ones not answered again.
    c.send(bytes({255, 251, 44, 255, 251, 24, 255, 253, 1, 255, 253, 0, 255, 251, 0}));
    EXPECT_EQ(c.receive(9), bytes({255, 253, 44, 255, 254, 24, 255, 252, 1}));

    const struct {
        const char* what;
        std::string request, answer;
    } cases[] = {
        {"rate set", sub(1, bytes({0, 0, 0xE1, 0})), sub(101, bytes({0, 0, 0xE1, 0}))},
        {"rate asked", sub(1, bytes({0, 0, 0, 0})), sub(101, bytes({0, 0, 0xE1, 0}))},
        {"rate with 0xFF, doubled both ways", sub(1, bytes({0, 1, 0, 255, 255})), sub(101, bytes({0, 1, 0, 255, 255}))},
        {"rate of a wrong size: no answer", sub(1, bytes({0, 1})) + sub(1, bytes({0, 0, 0xE1, 0})),
         sub(101, bytes({0, 0, 0xE1, 0}))},
        {"data size asked", sub(2, bytes({0})), sub(102, bytes({8}))},
        {"parity set even", sub(3, bytes({3})), sub(103, bytes({3}))},
        {"parity out of range: the one in force", sub(3, bytes({9})), sub(103, bytes({3}))},
        {"parity none", sub(3, bytes({1})), sub(103, bytes({1}))},
        {"stop size asked", sub(4, bytes({0})), sub(104, bytes({1}))},
        {"flow control asked", sub(5, bytes({0})), sub(105, bytes({1}))},
        {"DTR asked", sub(5, bytes({7})), sub(105, bytes({8}))},
        {"RTS off", sub(5, bytes({12})), sub(105, bytes({12}))},
        {"break asked", sub(5, bytes({4})), sub(105, bytes({6}))},
        {"signature asked", sub(0, ""), sub(100, "kespsim")},
        {"modem state mask", sub(11, bytes({0xFF, 0xFF})), sub(111, bytes({0xFF, 0xFF}))},
        {"purge of both: with DTR on, the board is reset", sub(12, bytes({3})), sub(112, bytes({3})) + kBanner},
        {"unknown request and a too long one: no answer",
         sub(50, "x") + sub(1, std::string(500, 'y')) + sub(2, bytes({0})), sub(102, bytes({8}))},
        {"a command and NOP between requests", bytes({255, 241}) + sub(2, bytes({0})), sub(102, bytes({8}))},
    };
    for (const auto& k : cases) {
        c.send(k.request);
        EXPECT_EQ(c.receive(k.answer.size()), k.answer) << k.what;
    }
    EXPECT_EQ(server.line().rate, 57600u);
    EXPECT_FALSE(server.line().rts);
    EXPECT_EQ(c.receive(1, 50), "") << "nothing more was said";
}

TEST_F(OwnServer, DtrIsTheResetLineAndTheBoardAnswersAt8N1Only) {
    Client c(server.port());
    c.send(bytes({255, 251, 44}) + sub(1, bytes({0, 1, 0xC2, 0})));  // 115200
    const std::string dtr_off = sub(5, bytes({9})), dtr_on = sub(5, bytes({8}));
    const std::string off_answer = sub(105, bytes({9})), on_answer = sub(105, bytes({8}));
    EXPECT_EQ(c.receive(9 + 3 + 10).size(), 22u);

    // At 7 data bits the board's banner does not come through, nor do the host's bytes.
    c.send(sub(2, bytes({7})) + dtr_off + dtr_on);
    EXPECT_EQ(c.receive(7 + 2 * 7, 200), sub(102, bytes({7})) + off_answer + on_answer);
    EXPECT_EQ(c.receive(1, 100), "");
    c.send(bytes({0xF2, 0x01}));  // set pin 2 high: the board never sees it
    EXPECT_EQ(c.receive(1, 100), "");
    EXPECT_FALSE(server.with_board([](kespsim::Board& b) { return b.pin_level(2); }));

    // At 8N1 releasing the reset brings the banner; held, the board takes nothing.
    c.send(sub(2, bytes({8})) + dtr_off);
    EXPECT_EQ(c.receive(14), sub(102, bytes({8})) + off_answer);
    EXPECT_TRUE(server.with_board([](kespsim::Board& b) { return b.in_reset(); }));
    c.send(dtr_on);
    EXPECT_EQ(c.receive(7 + kBanner.size()), on_answer + kBanner);

    // 0xFF doubled in the data both ways: pin 15 set (0xFF 0x01), P8Bus byte 5
    // written 0xFF (0xAB 0x05 0xFF) and read back (0xAC 0x05).
    c.send(bytes({0xFF, 0xFF, 0x01, 0xAB, 0x05, 0xFF, 0xFF, 0xAC, 0x05}));
    EXPECT_EQ(c.receive(4), bytes({0x01, 0xBB, 0xFF, 0xFF}));
    EXPECT_TRUE(server.with_board([](kespsim::Board& b) { return b.pin_level(15); }));
    EXPECT_EQ(server.with_board([](kespsim::Board& b) { return b.p8bus_byte(5); }), 0xFF);

    // A receive purge while DTR is on resets the board too, as on its pty; the
    // purge's confirmation comes before the banner.
    server.with_board([](kespsim::Board& b) { b.set_pin_level(2, true); });
    c.send(sub(12, bytes({1})));
    EXPECT_EQ(c.receive(7 + kBanner.size()), sub(112, bytes({1})) + kBanner);
    EXPECT_FALSE(server.with_board([](kespsim::Board& b) { return b.pin_level(2); }));
}

// A client that writes and does not read: the server stops taking its bytes
// at its bound, and once the client reads every reply comes, none lost.
TEST_F(OwnServer, AClientThatDoesNotReadHoldsTheServerUpAndLosesNothing) {
    Client c(server.port(), 16 * 1024);
    c.send(bytes({255, 251, 44}));
    EXPECT_EQ(c.receive(12).size(), 12u);
    std::string reads;  // read pin 0 (0xE0 0x00): a reply of one byte 0x00 each
    for (int i = 0; i < 2048; ++i) reads += bytes({0xE0, 0x00});
    size_t sent = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < end && sent < (32u << 20)) {
        const long n = c.send_some(reads.substr(sent % 2));  // on from where the last send stopped
        if (n > 0)
            sent += static_cast<size_t>(n);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(sent, 4 * kespsim::BoardService::kMaxUnread) << "the sockets' buffers hold some";
    EXPECT_LT(sent, 32u << 20) << "the server stopped taking bytes";
    EXPECT_LE(server.unread_bytes(), kespsim::BoardService::kMaxUnread + 512);
    std::string replies;
    while (replies.size() < sent / 2) {
        const std::string more = c.receive(sent / 2 - replies.size(), 1000);
        if (more.empty()) break;
        replies += more;
    }
    EXPECT_EQ(replies.size(), sent / 2) << "a command cut in half by the last send is not answered";
    EXPECT_EQ(replies.find_first_not_of('\0'), std::string::npos);
}

TEST_F(OwnServer, ANewConnectionReplacesTheOneBefore) {
    Client first(server.port());
    ASSERT_TRUE(first.connected);
    EXPECT_EQ(first.receive(9).size(), 9u);
    expect_board_works(server.address());
    EXPECT_EQ(first.receive(1), "");
    EXPECT_TRUE(first.eof);
}

// The kespsim program with --rfc2217 0: its first line names the board.
TEST(KespsimProgram, ServesRfc2217OnTheLoopbackPortItPrints) {
    use_simulated_board("", {.version_string_ms = 20, .read_idle_ms = 50, .gross_read_ms = 300});
    KespsimProcess kespsim;
    const std::string line = kespsim.start({"--rfc2217", "0"});
    EXPECT_EQ(line.rfind("rfc2217://127.0.0.1:", 0), 0u) << line;
    expect_board_works(line);
    KespBoardDisconnect();
    EXPECT_TRUE(kespsim.stop());
}

TEST(KespsimProgram, RefusesAPortThatIsNone) {
    for (const char* port : {"70000", "x", "-1", ""}) {
        const std::string command = std::string(KESPSIM_PATH) + " --rfc2217 '" + port + "' 2>/dev/null";
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << port;
    }
}

}  // namespace
