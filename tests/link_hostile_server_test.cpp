// Network servers that misbehave: each a thread on 127.0.0.1 that takes the
// connection and then does one wrong thing without end. Every connect to one
// of them fails at the library's own time-outs, with the server's fault in
// the search report; a session whose server floods Telnet commands in place
// of a reply ends at once; and a board whose server goes away mid-session is
// gone, for that call and the next.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "kespcomm/library.h"
#include "sim/rfc2217_server.h"
#include "support/sim_setup.h"

namespace {

std::string report() {
    std::string text(KespBoardSearchReport(nullptr, 0) + 1, '\0');
    text.resize(KespBoardSearchReport(text.data(), static_cast<unsigned>(text.size())));
    return text;
}

// A server on a loopback port of its own, serving one client on a thread
// of its own (serve_client) until the test ends.
class LoopbackServer {
public:
    LoopbackServer() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener_, 1);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
    }
    virtual ~LoopbackServer() { close(listener_); }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    std::string name() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

protected:
    // Starts serving; the derived class's constructor calls it last.
    void start() {
        thread_ = std::thread([this] { serve(); });
    }
    // Stops serving; the derived class's destructor calls it first.
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Serves the client until it leaves or stopped() becomes true.
    virtual void serve_client(int client) = 0;
    bool stopped() const { return stop_; }

private:
    void serve() {
        pollfd listening{listener_, POLLIN, 0};
        while (!stop_ && poll(&listening, 1, 20) <= 0) {
        }
        if (stop_) return;
        const int client = accept(listener_, nullptr, nullptr);
        serve_client(client);
        close(client);
    }

    int listener_ = -1;
    unsigned port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Accepts one client, drains what it sends, and sends `pattern` over and
// over (nothing when it is empty) until the client leaves.
class HostileServer : public LoopbackServer {
public:
    explicit HostileServer(std::string pattern) : pattern_(std::move(pattern)) { start(); }
    ~HostileServer() override { stop(); }

private:
    void serve_client(int client) override {
        std::string burst;
        while (!pattern_.empty() && burst.size() < 4096) burst += pattern_;
        char sink[4096];
        while (!stopped()) {
            pollfd p{client, static_cast<short>(POLLIN | (burst.empty() ? 0 : POLLOUT)), 0};
            if (poll(&p, 1, 20) <= 0) continue;
            if ((p.revents & POLLIN) != 0 && recv(client, sink, sizeof sink, MSG_DONTWAIT) == 0) break;
            if ((p.revents & (POLLERR | POLLHUP)) != 0) break;
            if ((p.revents & POLLOUT) != 0 && send(client, burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0)
                break;
        }
    }

    std::string pattern_;
};

struct Hostility {
    const char* what;
    std::string pattern;
    const char* reported;
};

class HostileServerTest : public ::testing::TestWithParam<Hostility> {
protected:
    void SetUp() override {
        use_simulated_board("");
        // The library's own time-outs, as a user has them.
        gnDELAY_HOLDING_RESET_msec = 100;
        gnDELAY_VERSION_STRING_msec = 50;
        gnREAD_IDLE_TIMEOUT_msec = 200;
        gnGROSS_READSTRING_TIMEOUT_msec = 500;
    }
    void TearDown() override { KespBoardDisconnect(); }
};

void PrintTo(const Hostility& hostility, std::ostream* out) { *out << hostility.what; }

const std::string kIac = "\xFF";

INSTANTIATE_TEST_SUITE_P(
    EachFault, HostileServerTest,
    ::testing::Values(
        Hostility{"Silent", "", "the server does not answer"},
        Hostility{"SubnegotiationEndsForever", kIac + "\xF0", "the server floods the connection"},
        Hostility{"NopFlood", kIac + "\xF1", "the server floods the connection"},
        Hostility{"WillFlood", kIac + "\xFB\x2C" + kIac + "\xFB\x63", "the server floods the connection"},
        Hostility{"DoFlood", kIac + "\xFD\x18", "the server floods the connection"},
        Hostility{"SubnegotiationWithoutEnd", kIac + "\xFA\x2C" + "\x01", "the server floods the connection"},
        Hostility{"ConfirmationFlood", kIac + "\xFA\x2C\x65\x01" + kIac + "\xF0", "the server floods the connection"},
        Hostility{"DataFlood", "Tavro? no: data without end. ", "the server floods the connection"}),
    [](const ::testing::TestParamInfo<Hostility>& info) { return info.param.what; });

TEST_P(HostileServerTest, ConnectFailsAtTheLinksOwnTimeOuts) {
    HostileServer server(GetParam().pattern);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(KespBoardConnectByName(server.name().c_str()), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    // The bound the link promises (a connect time-out of its own), not a speed figure.
    EXPECT_LT(took, std::chrono::seconds(3)) << report();
    EXPECT_NE(report().find(server.name() + ": the connection failed (" + GetParam().reported + ")"), std::string::npos)
        << report();
    EXPECT_FALSE(KespBoardConnected());
}

// A server that serves a board well enough to connect (it confirms every
// request and sends a banner when DTR goes on), and then answers the first
// command with Telnet NOPs without end.
class FloodingAfterConnect : public LoopbackServer {
public:
    FloodingAfterConnect() { start(); }
    ~FloodingAfterConnect() override { stop(); }

private:
    void serve_client(int client) override {
        std::string in, out;
        bool flooding = false;
        while (!stopped()) {
            pollfd p{client, static_cast<short>(POLLIN | (out.empty() && !flooding ? 0 : POLLOUT)), 0};
            if (poll(&p, 1, 20) <= 0) continue;
            if ((p.revents & (POLLERR | POLLHUP)) != 0) break;
            if ((p.revents & POLLIN) != 0) {
                char buf[512];
                const long n = recv(client, buf, sizeof buf, MSG_DONTWAIT);
                if (n == 0) break;
                if (n > 0) in.append(buf, static_cast<size_t>(n));
                answer(in, out, flooding);
            }
            if ((p.revents & POLLOUT) != 0) {
                if (flooding && out.size() < 4096)
                    for (int i = 0; i < 1024; ++i) out += "\xFF\xF1";
                const long n = send(client, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0) break;
                out.erase(0, static_cast<size_t>(n));
            }
        }
    }
    // Confirms each COM-PORT request (its code + 100, the same value), sends
    // the banner when DTR goes on (SET-CONTROL 8), and floods at the first
    // data byte; option verbs are taken silently.
    static void answer(std::string& in, std::string& out, bool& flooding) {
        for (;;) {
            if (in.empty()) return;
            if (static_cast<uint8_t>(in[0]) != 0xFF) {
                flooding = true;
                in.erase(0, 1);
                continue;
            }
            if (in.size() < 3) return;
            const auto verb = static_cast<uint8_t>(in[1]);
            if (verb != 0xFA) {
                in.erase(0, 3);
                continue;
            }
            const size_t end = in.find("\xFF\xF0");
            if (end == std::string::npos) return;
            std::string request = in.substr(3, end - 3);  // code, value
            in.erase(0, end + 2);
            if (request.empty()) continue;
            out += "\xFF\xFA\x2C";
            out += static_cast<char>(static_cast<uint8_t>(request[0]) + 100);
            out += request.substr(1) + "\xFF\xF0";
            if (request[0] == 5 && request.size() == 2 && request[1] == 8) out += "Tavro hostile server";
        }
    }
};

// Connected, the server floods Telnet commands in place of a reply: the call
// fails at once rather than reading them for its whole time-out, and the
// board is gone for it and the calls after it.
TEST(FloodInASession, TelnetCommandsWithoutEndEndTheLink) {
    FloodingAfterConnect server;
    use_simulated_board("", {.version_string_ms = 20, .read_idle_ms = 200, .gross_read_ms = 2000});
    gAutoBaudFlag = false;
    gForcedBaudRate = 115200;
    ASSERT_EQ(KespBoardConnectByName(server.name().c_str()), 1) << report();
    char banner[64] = {};
    ASSERT_TRUE(KespBoardGetBanner(banner, sizeof banner));
    EXPECT_STREQ(banner, "Tavro hostile server");
    const auto start = std::chrono::steady_clock::now();
    uint8_t pin_read[2] = {0xE3, 0x00};
    EXPECT_FALSE(KespCommStringWrite(pin_read, 2, 1) && KespCommResultCharCount() == 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500))
        << "ended by the flood's bound, not by the 2 s read time-out";
    EXPECT_EQ(KespLastFault(), KESP_FAULT_BOARD_GONE) << KespFaultText(KespLastFault());
    EXPECT_EQ(KespPinRead(3), 0);
    EXPECT_EQ(KespLastFault(), KESP_FAULT_BOARD_GONE) << KespFaultText(KespLastFault());
    gAutoBaudFlag = true;
    KespBoardDisconnect();
}

TEST(ServerGoneTest, CallsAfterTheServerWentAwaySayTheBoardIsGone) {
    kespsim::Rfc2217Server server;
    std::string error;
    ASSERT_TRUE(server.start(0, &error)) << error;
    use_simulated_board("", {.version_string_ms = 20, .read_idle_ms = 50, .gross_read_ms = 300});
    ASSERT_EQ(KespBoardConnectByName(server.address().c_str()), 1) << report();
    uint16_t word = 0;
    ASSERT_TRUE(KespSMBusReadWord(0x90, 0x21, &word));
    server.stop();
    EXPECT_FALSE(KespSMBusReadWord(0x90, 0x21, &word));
    EXPECT_EQ(KespLastFault(), KESP_FAULT_BOARD_GONE) << KespFaultText(KespLastFault());
    EXPECT_FALSE(KespSMBusReadWord(0x90, 0x21, &word));
    EXPECT_EQ(KespLastFault(), KESP_FAULT_BOARD_GONE) << KespFaultText(KespLastFault());
    KespBoardDisconnect();
}

}  // namespace
