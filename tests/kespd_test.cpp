// The board server through a real kespd process, serving a simulated board
// on RFC 2217 from this process: clients in other processes share the board
// transaction by transaction, a batch or a hold keeps it one client's, and
// faults (a client killed, one that stops reading, the board or the server
// going away, bad requests) reach only whom they concern.
#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kespcomm/kespcomm.h"
#include "kespcomm/link/server_protocol.h"
#include "sim/pty_server.h"
#include "sim/rfc2217_server.h"
#include "support/console_runner.h"

using namespace server_protocol;

namespace {

constexpr int kInverting = 0x92;  // the inverting device: answers differ from what is written
constexpr int kChip = 0x4E;       // the QV6204

kespsim::BoardSettings board_settings() {
    kespsim::BoardSettings s;
    s.inverting_addr8 = kInverting;
    return s;
}

// The D2XX library the kespd processes load: none, unless a test serves a USB board.
const char* kespd_d2xx_library = "/nonexistent/libftd2xx.so";

// A kespd process serving `board` on `socket`; its log is collected.
class Kespd {
public:
    Kespd(const std::string& board, const std::string& socket, std::vector<std::string> more = {})
        : Kespd(with_board(board, socket, std::move(more))) {}
    // kespd with these arguments.
    explicit Kespd(std::vector<std::string> arguments) {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) return;
        // Everything the child needs is made before the fork: this process
        // has other threads (the simulated boards' servers), and a child of
        // it may only call what is safe after a fork until it execs.
        std::vector<std::string> args = {KESPD_PATH};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = {std::string("KESPCOMM_D2XX_LIBRARY=") + kespd_d2xx_library};
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "KESPCOMM_D2XX_LIBRARY=", 22) != 0) env.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(pipe_fds[1], 2);
            ::close(pipe_fds[0]);
            ::execve(KESPD_PATH, argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(pipe_fds[1]);
        log_fd_ = pipe_fds[0];
    }
    ~Kespd() {
        kill(SIGKILL);
        if (log_fd_ >= 0) ::close(log_fd_);
    }
    // Reads its log until `text` comes (true) or it ends (false).
    bool wait_for(const std::string& text) {
        while (log_.find(text) == std::string::npos) {
            pollfd p{log_fd_, POLLIN, 0};
            if (::poll(&p, 1, 20000) <= 0) return false;
            char chunk[512];
            const ssize_t n = ::read(log_fd_, chunk, sizeof chunk);
            if (n <= 0) return false;
            log_.append(chunk, static_cast<size_t>(n));
        }
        return true;
    }
    void kill(int signal) {
        if (pid_ <= 0) return;
        ::kill(pid_, signal);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    const std::string& log() const { return log_; }

private:
    static std::vector<std::string> with_board(const std::string& board, const std::string& socket,
                                               std::vector<std::string> more) {
        std::vector<std::string> args = {"--board", board, "--socket", socket};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    pid_t pid_ = -1;
    int log_fd_ = -1;
    std::string log_;
};

// A client that speaks the protocol itself, for what the library never sends.
class RawClient {
public:
    explicit RawClient(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) close();
    }
    ~RawClient() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void send_bytes(const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    void send(Kind kind, uint32_t id, const std::vector<uint8_t>& payload = {}) {
        send_bytes(frame(static_cast<uint16_t>(kind), id, payload));
    }
    // The next frame: its header and payload; nothing when the server closed.
    std::optional<std::pair<Header, std::vector<uint8_t>>> receive() {
        for (;;) {
            Header h;
            if (read_header(in_.data(), in_.size(), h) == HeaderCheck::whole && in_.size() >= kHeaderSize + h.length) {
                std::vector<uint8_t> payload(in_.begin() + kHeaderSize, in_.begin() + kHeaderSize + h.length);
                in_.erase(in_.begin(), in_.begin() + kHeaderSize + h.length);
                return std::make_pair(h, payload);
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20000) <= 0) return std::nullopt;
            uint8_t chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return std::nullopt;
            in_.insert(in_.end(), chunk, chunk + n);
        }
    }
    // One request and its reply's payload.
    std::vector<uint8_t> call(Kind kind, uint32_t id, const std::vector<uint8_t>& payload = {}) {
        send(kind, id, payload);
        auto r = receive();
        if (!r) return {};
        EXPECT_EQ(r->first.kind, static_cast<uint16_t>(kind) | kReplyBit);
        EXPECT_EQ(r->first.id, id);
        return r->second;
    }
    ExchangeReply exchange(uint32_t id, const std::vector<uint8_t>& command, unsigned reply_count) {
        ExchangeRequest e;
        e.command.assign(command.begin(), command.end());
        e.reply_count = static_cast<uint16_t>(reply_count);
        const std::vector<uint8_t> p = call(Kind::exchange, id, encode(e));
        ExchangeReply none;
        none.status = Status::failed;
        return decode_exchange_reply(p.data(), p.size()).value_or(none);
    }

private:
    int fd_ = -1;
    std::vector<uint8_t> in_;
};

// A pin write and a pin read as the board takes them.
std::vector<uint8_t> pin_write(int pin, bool high) {
    return {static_cast<uint8_t>(0xF0 | pin), static_cast<uint8_t>(high ? 1 : 0)};
}
std::vector<uint8_t> pin_read(int pin) { return {static_cast<uint8_t>(0xE0 | pin), 0}; }

class KespdTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(board_.start());
        dir_ = make_temp_dir();
        socket_ = dir_ + "/kespd.sock";
        ::setenv("KESPCOMM_SERVER", socket_.c_str(), 1);
        start_server();
    }
    void TearDown() override { ::unsetenv("KESPCOMM_SERVER"); }
    void start_server(std::vector<std::string> more = {}) {
        server_.emplace(board_.address(), socket_, std::move(more));
        ASSERT_TRUE(server_->wait_for("serving on")) << server_->log();
    }
    // A board of this process through the server, selected.
    KespBoard* open_served() {
        KespBoard* board = KespBoardOpen("kespd");
        if (board != nullptr) KespBoardSelect(board);
        return board;
    }
    // Process calls on the inverting device at command `cmd`, `count` of
    // them: how many answers were not their own.
    static int wrong_answers(int cmd, int count, int seed) {
        int wrong = 0;
        for (int i = 0; i < count; ++i) {
            const uint16_t sent = static_cast<uint16_t>(seed * 7919 + i * 31);
            uint16_t got = 0;
            if (!KespSMBusProcessCall(kInverting, cmd, sent, &got) || got != static_cast<uint16_t>(~sent)) ++wrong;
        }
        return wrong;
    }

    kespsim::Rfc2217Server board_{board_settings()};
    std::string dir_, socket_;
    std::optional<Kespd> server_;
};

// A child process that runs `work` on its own board through the server and
// exits with its result (0: all well).
pid_t run_client(int (*work)(int), int arg) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        KespBoard* board = KespBoardOpen("kespd");
        if (board == nullptr) ::_exit(100);
        KespBoardSelect(board);
        ::_exit(work(arg));
    }
    return pid;
}

int exit_code(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int interleaved_work(int n) {
    int wrong = 0;
    for (int i = 0; i < 2000; ++i) {
        const uint16_t sent = static_cast<uint16_t>(n * 40503 + i * 31);
        uint16_t got = 0;
        if (!KespSMBusProcessCall(kInverting, 0x10 + n, sent, &got) || got != static_cast<uint16_t>(~sent)) ++wrong;
    }
    return wrong > 99 ? 99 : wrong;
}

TEST_F(KespdTest, TwoClientProcessesInterleavingOnOneBoardEachGetTheirOwnAnswers) {
    const pid_t a = run_client(interleaved_work, 1);
    const pid_t b = run_client(interleaved_work, 2);
    EXPECT_EQ(exit_code(a), 0);
    EXPECT_EQ(exit_code(b), 0);
    EXPECT_TRUE(server_->wait_for("client 2 opened"));
}

TEST_F(KespdTest, ABoardThroughTheServerIsConnectedAsItsBannerAndNameSay) {
    KespBoard* board = open_served();
    ASSERT_NE(board, nullptr);
    char text[128] = {};
    ASSERT_TRUE(KespBoardGetBanner(text, sizeof text));
    EXPECT_STREQ(text, "Tavro Kesp simulated board v1.0");
    ASSERT_TRUE(KespBoardGetName(text, sizeof text));
    EXPECT_STREQ(text, "kespd");
    EXPECT_EQ(wrong_answers(0x20, 50, 3), 0);
    // By the name it was opened with, too; a name it does not serve is refused.
    KespBoard* by_name = KespBoardOpen(("kespd:" + board_.address()).c_str());
    ASSERT_NE(by_name, nullptr);
    KespBoardClose(by_name);
    EXPECT_EQ(KespBoardOpen("kespd:usb:NOSUCH"), nullptr);
    std::string report(KespBoardSearchReport(nullptr, 0) + 1, '\0');
    KespBoardSearchReport(&report[0], static_cast<unsigned>(report.size()));
    EXPECT_NE(report.find("serves no board usb:NOSUCH"), std::string::npos) << report;
    KespBoardClose(board);
}

// Another client's string waits while a client holds the board: the held
// client's read sees the board as before it, and the string runs on release.
TEST_F(KespdTest, AHoldKeepsTheBoardOneClientsUntilItsRelease) {
    RawClient holder(socket_), other(socket_);
    ASSERT_TRUE(holder.open() && other.open());
    ASSERT_EQ(holder.call(Kind::hello, 1, encode(std::string())).at(0), 0);
    ASSERT_EQ(other.call(Kind::hello, 1, encode(std::string())).at(0), 0);
    ASSERT_EQ(holder.exchange(2, pin_write(3, false), 1).reply, std::string(1, '\0'));
    ASSERT_EQ(holder.call(Kind::hold, 3), encode(Status::ok));

    ExchangeRequest raise;
    const std::vector<uint8_t> high = pin_write(3, true);
    raise.command.assign(high.begin(), high.end());
    raise.reply_count = 1;
    other.send(Kind::exchange, 2, encode(raise));
    // The server has read the other's request once it answers this (it reads
    // every socket that is readable when it wakes).
    holder.call(Kind::list, 4);
    EXPECT_EQ(holder.exchange(5, pin_read(3), 1).reply, std::string(1, '\0')) << "another client's string ran";
    ASSERT_EQ(holder.call(Kind::release, 6), encode(Status::ok));
    const auto raised = other.receive();
    ASSERT_TRUE(raised.has_value());
    EXPECT_EQ(holder.exchange(7, pin_read(3), 1).reply, std::string(1, '\1'));
}

TEST_F(KespdTest, ABatchIsNotSplitByAnotherClient) {
    KespBoard* board = open_served();
    ASSERT_NE(board, nullptr);
    RawClient other(socket_);
    ASSERT_EQ(other.call(Kind::hello, 1, encode(std::string())).at(0), 0);
    ASSERT_EQ(other.call(Kind::hold, 2), encode(Status::ok));
    // The batch waits for the other's hold: while it lasts the batch runs
    // none of its strings, so the other sees pin 5 as it left it.
    ASSERT_EQ(other.exchange(3, pin_write(5, false), 1).reply, std::string(1, '\0'));
    const pid_t batch = ::fork();
    if (batch == 0) {
        KespBoard* own = KespBoardOpen("kespd");
        KespBoardSelect(own);
        KespBatch* b = KespBatchCreate();
        KespBatchPinWrite(b, 5, 1);
        for (int i = 0; i < 40; ++i) KespBatchSMBusProcessCall(b, kInverting, 0x30, i);
        const bool ran = KespBatchRun(b);
        uint16_t value = 0;
        bool right = ran;
        for (unsigned i = 0; i < 40; ++i)
            right = right && KespBatchResult(b, i + 1, &value) && value == static_cast<uint16_t>(~i);
        ::_exit(right ? 0 : 1);
    }
    // Once the batch's hold request is in, its strings cannot have run.
    other.call(Kind::list, 4);
    EXPECT_EQ(other.exchange(5, pin_read(5), 1).reply, std::string(1, '\0'));
    ASSERT_EQ(other.call(Kind::release, 6), encode(Status::ok));
    EXPECT_EQ(exit_code(batch), 0);
    KespBoardClose(board);
}

TEST_F(KespdTest, AClientKilledInTheMiddleOfABatchLeavesTheBoardInStepAndItsHoldReleased) {
    const pid_t killed = ::fork();
    if (killed == 0) {
        RawClient c(socket_);
        c.call(Kind::hello, 1, encode(std::string()));
        c.call(Kind::hold, 2);
        ExchangeRequest e;
        e.command = std::string("\xA0\x00", 2);  // a start: the bus left mid-transfer
        e.reply_count = 1;
        c.exchange(3, {0xA0, 0x00}, 1);
        // Half a request, then gone without reading a reply.
        std::vector<uint8_t> half = frame(static_cast<uint16_t>(Kind::exchange), 4, encode(e));
        half.resize(half.size() / 2);
        c.send_bytes(half);
        ::raise(SIGKILL);
    }
    ASSERT_EQ(exit_code(killed), -1);
    KespBoard* board = open_served();
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(wrong_answers(0x40, 20, 5), 0);
    EXPECT_TRUE(server_->wait_for("disconnected"));
    KespBoardClose(board);
}

TEST_F(KespdTest, AClientThatStopsReadingIsDroppedAndTheOthersGoOn) {
    RawClient stalled(socket_);
    ASSERT_EQ(stalled.call(Kind::hello, 1, encode(std::string())).at(0), 0);
    std::vector<uint8_t> reads;
    for (int i = 0; i < 99; ++i) {
        const std::vector<uint8_t> r = pin_read(i % 16);
        reads.insert(reads.end(), r.begin(), r.end());
    }
    ExchangeRequest e;
    e.command.assign(reads.begin(), reads.end());
    e.reply_count = 99;
    const std::vector<uint8_t> request = frame(static_cast<uint16_t>(Kind::exchange), 9, encode(e));
    // Requests, never a reply read, until the server closes the connection.
    bool dropped = false;
    for (int i = 0; i < 100000 && !dropped; ++i) {
        pollfd p{stalled.fd(), POLLOUT, 0};
        ASSERT_GT(::poll(&p, 1, 20000), 0) << "the server neither reads nor drops the client";
        if (p.revents & (POLLHUP | POLLERR)) break;
        dropped =
            ::send(stalled.fd(), request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN;
    }
    EXPECT_TRUE(server_->wait_for("dropped: it does not read its replies"));
    KespBoard* board = open_served();
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(wrong_answers(0x50, 20, 7), 0);
    KespBoardClose(board);
}

TEST_F(KespdTest, TheBoardGoneGivesBoardGoneAndTheServerReopensItWhenItReturns) {
    KespBoard* board = open_served();
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(wrong_answers(0x60, 5, 9), 0);
    const unsigned port = board_.port();
    board_.stop();
    uint16_t value = 0;
    EXPECT_FALSE(KespSMBusReadWord(kChip, 0xA0, &value)) << value;
    server_->wait_for("is gone");
    EXPECT_EQ(KespLastFault(), KESP_FAULT_BOARD_GONE) << server_->log();
    EXPECT_EQ(KespFaultErrno(KespLastFault()), ENODEV);
    EXPECT_FALSE(KespSMBusReadWord(kChip, 0xA0, &value));
    EXPECT_EQ(KespLastFault(), KESP_FAULT_BOARD_GONE);

    ASSERT_TRUE(board_.start(port));
    ASSERT_TRUE(server_->wait_for("is back"));
    EXPECT_EQ(wrong_answers(0x60, 5, 11), 0);
    KespBoardClose(board);
}

TEST_F(KespdTest, TheServerKilledGivesBoardGoneAtTheNextCall) {
    KespBoard* board = open_served();
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(wrong_answers(0x70, 5, 13), 0);
    server_->kill(SIGKILL);
    uint16_t value = 0;
    EXPECT_FALSE(KespSMBusProcessCall(kInverting, 0x70, 1, &value));
    EXPECT_EQ(KespLastFault(), KESP_FAULT_BOARD_GONE);
    EXPECT_FALSE(KespSMBusReadWord(kChip, 0xA0, &value));
    EXPECT_EQ(KespFaultErrno(KespLastFault()), ENODEV);
    KespBoardClose(board);
}

// Each bad request gets an error reply; a stream that cannot be followed
// further is then closed; the server goes on serving everyone else.
TEST_F(KespdTest, BadRequestsAreRefusedToTheirClientAlone) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool closes;
    };
    Writer oversized;
    oversized.u32(kMagic).u16(kVersion).u16(static_cast<uint16_t>(Kind::exchange)).u32(1).u32(kMaxPayload + 1);
    Writer wrong_version;
    wrong_version.u32(kMagic).u16(kVersion + 1).u16(static_cast<uint16_t>(Kind::list)).u32(1).u32(0);
    const std::vector<Case> cases = {
        {"short exchange", frame(static_cast<uint16_t>(Kind::exchange), 1, {0, 1}), false},
        {"oversized", oversized.data(), true},
        {"wrong magic", {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1', '.', '1', '\r', '\n'}, true},
        {"wrong version", wrong_version.data(), false},
        {"unknown kind", frame(0x123, 1, {}), false},
        {"garbage",
         {0x4B, 0x53, 0x50, 0x44, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         true},
        {"exchange before hello", frame(static_cast<uint16_t>(Kind::exchange), 1, encode(ExchangeRequest{})), false},
    };
    KespBoard* board = open_served();
    ASSERT_NE(board, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawClient raw(socket_);
        const bool before_hello = std::string(c.what) == "exchange before hello";
        if (!before_hello) {
            ASSERT_EQ(raw.call(Kind::hello, 1, encode(std::string())).at(0), 0);
        }
        raw.send_bytes(c.bytes);
        const auto r = raw.receive();
        ASSERT_TRUE(r.has_value());
        if (before_hello) {
            EXPECT_EQ(r->second, encode(Status::no_hello));
        } else {
            EXPECT_EQ(r->first.kind, static_cast<uint16_t>(Kind::error) | kReplyBit);
        }
        if (c.closes) {
            EXPECT_FALSE(raw.receive().has_value());
        } else {
            EXPECT_EQ(raw.call(Kind::hello, 2, encode(std::string())).at(0), 0);
        }
        EXPECT_EQ(wrong_answers(0x11, 3, 17), 0);
    }
    KespBoardClose(board);
}

TEST_F(KespdTest, TheSocketIsPrivateToItsOwnerAndGroup) {
    struct stat st;
    ASSERT_EQ(::stat(socket_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    const group* own = ::getgrgid(::getegid());
    ASSERT_NE(own, nullptr);
    server_.reset();
    start_server({"--group", own->gr_name});
    ASSERT_EQ(::stat(socket_.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, own->gr_gid);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
}

// The SPI configuration is the board's, shared: a client tells the board its
// own again before each transfer, whatever another client told it since.
TEST_F(KespdTest, EachClientsSpiTransferRunsInItsOwnMode) {
    KespBoard* board = open_served();
    ASSERT_NE(board, nullptr);
    const uint8_t out[2] = {0x5A, 0xC3};
    uint8_t in[2] = {};
    ASSERT_TRUE(KespSpiConfigCpolCpha(1, 1));
    ASSERT_TRUE(KespSpiTransfer(2, out, in));
    RawClient other(socket_);
    ASSERT_EQ(other.call(Kind::hello, 1, encode(std::string())).at(0), 0);
    const std::string mine = other.exchange(2, {0xAE, 0x80}, 2).reply;  // the configuration in force
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_NE(mine[0], 0) << "mode 3 leaves bits in the configuration";
    ASSERT_EQ(other.exchange(3, {0xAE, 0x00}, 2).reply.size(), 2u);  // the other's: mode 0
    ASSERT_TRUE(KespSpiTransfer(2, out, in));
    EXPECT_EQ(other.exchange(4, {0xAE, 0x80}, 2).reply, mine);
    KespBoardClose(board);
}

// The server's listing of all traffic to its board, whoever sent it, while
// the client that asked for it (kespd --listing) runs.
TEST_F(KespdTest, TheServersListingHoldsEveryClientsTrafficWhileItsClientRuns) {
    const std::string listing = dir_ + "/all.lst";
    std::optional<Kespd> recorder;
    recorder.emplace(std::vector<std::string>{"--listing", listing, "--socket", socket_});
    ASSERT_TRUE(recorder->wait_for("until interrupted")) << recorder->log();
    const pid_t other = run_client([](int) { return wrong_answers(0x3C, 1, 0); }, 0);
    EXPECT_EQ(exit_code(other), 0);
    recorder->kill(SIGTERM);
    EXPECT_NE(read_file(listing).find("0x92 0x3C"), std::string::npos) << read_file(listing);
    // Its client gone, the listing has ended: nothing more is written.
    const size_t size = read_file(listing).size();
    KespBoard* board = open_served();
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(wrong_answers(0x3D, 1, 0), 0);
    KespBoardClose(board);
    EXPECT_EQ(read_file(listing).size(), size);
}

// A program that tries a port the server holds is told the name to use.
TEST(KespdPort, APortTheServerHoldsIsNamedWithTheBoardNameToUse) {
    kespsim::PtyServer pty;
    ASSERT_TRUE(pty.start());
    const std::string socket = make_temp_dir() + "/kespd.sock";
    ::setenv("KESPCOMM_SERVER", socket.c_str(), 1);
    Kespd server(pty.slave_path(), socket);
    ASSERT_TRUE(server.wait_for("serving on")) << server.log();
    EXPECT_EQ(KespBoardConnectByName(pty.slave_path().c_str()), 0);
    std::string report(KespBoardSearchReport(nullptr, 0) + 1, '\0');
    report.resize(KespBoardSearchReport(&report[0], static_cast<unsigned>(report.size())));
    EXPECT_NE(report.find(pty.slave_path() +
                          " is held by the board server kespd: use the board name kespd:" + pty.slave_path() + "\n"),
              std::string::npos)
        << report;
    ::unsetenv("KESPCOMM_SERVER");
}

// Under systemd's socket activation kespd serves on the socket it is passed
// (LISTEN_PID, LISTEN_FDS: the listening socket is descriptor 3).
TEST(KespdActivated, ServesOnTheSocketItIsPassed) {
    kespsim::PtyServer pty;
    ASSERT_TRUE(pty.start());
    const std::string path = make_temp_dir() + "/activated.sock";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(listener, 3);
        ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
        ::setenv("LISTEN_FDS", "1", 1);
        ::setenv("KESPCOMM_D2XX_LIBRARY", "/nonexistent/libftd2xx.so", 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        // Another socket named: the passed one is served all the same.
        ::execl(KESPD_PATH, KESPD_PATH, "--board", pty.slave_path().c_str(), "--socket", "/nonexistent/kespd.sock",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(listener);
    RawClient client(path);
    ASSERT_TRUE(client.open());
    const std::vector<uint8_t> hello = client.call(Kind::hello, 1, encode(std::string()));
    ASSERT_FALSE(hello.empty());
    EXPECT_EQ(hello[0], static_cast<uint8_t>(Status::ok));
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(::access(path.c_str(), F_OK), 0) << "the socket systemd made is left to systemd";
}

// The shell's output of a command line (its standard error with it).
std::string shell_output(const std::string& command) {
    std::string out;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return out;
    char chunk[512];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
    ::pclose(p);
    return out;
}

#ifdef KESP_RUN_PATH
// i2c-tools under kesp-run reach the board through the server: there is no
// other board to find (no D2XX library, no serial ports).
TEST_F(KespdTest, I2cToolsUnderKespRunUseTheServedBoard) {
    if (::access("/usr/sbin/i2cset", X_OK) != 0) GTEST_SKIP() << "i2c-tools are not installed";
    const std::string run = "KESPCOMM_D2XX_LIBRARY=/nonexistent/libftd2xx.so KESPCOMM_SERIAL_PORTS= " KESP_RUN_PATH " ";
    EXPECT_EQ(shell_output(run + "/usr/sbin/i2cset -y 0 0x49 0x10 0x1234 w"), "");
    EXPECT_EQ(shell_output(run + "/usr/sbin/i2cget -y 0 0x49 0x10 w"), "0xedcb\n");
    EXPECT_EQ(shell_output(run + "/usr/sbin/i2cget -y 0 0x49 0x10 w"), "0xedcb\n");
    EXPECT_TRUE(server_->wait_for("client 3 opened"));
    // With the server turned off kesp-run finds no board at all.
    EXPECT_NE(shell_output("KESPCOMM_SERVER=none " + run + "/usr/sbin/i2cget -y 0 0x49 0x10 w").find("no Kesp board"),
              std::string::npos);
}
#endif

// A USB board unplugged under the server: its client gets the board-gone
// fault (ENODEV); plugged back, the server finds it again by its serial
// number and the same client is answered again.
TEST(KespdUsb, AnUnpluggedBoardIsGoneAndIsServedAgainOnceBack) {
    const std::string dir = make_temp_dir();
    const std::string socket = dir + "/kespd.sock", unplugged = dir + "/unplugged";
    ::setenv("KESPCOMM_SERVER", socket.c_str(), 1);
    ::setenv("KESPSIM_USB_UNPLUGGED_FILE", unplugged.c_str(), 1);  // for the stand-in in kespd
    ::setenv("KESPSIM_INVERTING_ADDR", "92", 1);
    kespd_d2xx_library = KESPSIM_D2XX_PATH;
    Kespd server("usb:", socket);
    ASSERT_TRUE(server.wait_for("serving on")) << server.log();
    KespBoard* board = KespBoardOpen("kespd");
    ASSERT_NE(board, nullptr);
    KespBoardSelect(board);
    uint16_t value = 0;
    ASSERT_TRUE(KespSMBusProcessCall(kInverting, 0x30, 0x1234, &value));
    EXPECT_EQ(value, 0xEDCB);

    std::FILE* file = std::fopen(unplugged.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_FALSE(KespSMBusProcessCall(kInverting, 0x30, 0x1234, &value));
    EXPECT_EQ(KespLastFault(), KESP_FAULT_BOARD_GONE);
    EXPECT_EQ(KespFaultErrno(KespLastFault()), ENODEV);
    EXPECT_TRUE(server.wait_for("is gone")) << server.log();

    std::remove(unplugged.c_str());
    ASSERT_TRUE(server.wait_for("is back")) << server.log();
    value = 0;
    EXPECT_TRUE(KespSMBusProcessCall(kInverting, 0x30, 0x5678, &value)) << KespFaultText(KespLastFault());
    EXPECT_EQ(value, 0xA987);
    KespBoardSelect(nullptr);
    KespBoardClose(board);
    kespd_d2xx_library = "/nonexistent/libftd2xx.so";
    ::unsetenv("KESPSIM_INVERTING_ADDR");
    ::unsetenv("KESPSIM_USB_UNPLUGGED_FILE");
    ::unsetenv("KESPCOMM_SERVER");
}

// Two boards served: while one is slow to answer (mute, so an exchange waits
// for the read time-outs), the other's clients are answered at once.
TEST(KespdBoards, ABoardSlowToAnswerHoldsUpOnlyItsOwnClients) {
    kespsim::Rfc2217Server slow(board_settings()), quick(board_settings());
    ASSERT_TRUE(slow.start());
    ASSERT_TRUE(quick.start());
    const std::string dir = make_temp_dir();
    const std::string socket = dir + "/kespd.sock";
    ::setenv("KESPCOMM_SERVER", socket.c_str(), 1);
    Kespd server(slow.address(), socket, {"--board", quick.address()});
    ASSERT_TRUE(server.wait_for("serving on")) << server.log();
    // The slow board goes mute at its next command, the child's.
    slow.with_board([](kespsim::Board& b) { b.settings().mute_at_command = b.commands_since_reset() + 1; });

    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        KespBoard* board = KespBoardOpen(("kespd:" + slow.address()).c_str());
        if (board == nullptr) ::_exit(100);
        KespBoardSelect(board);
        uint16_t value = 0;
        KespSMBusProcessCall(kInverting, 0x40, 0x1111, &value);  // waits for the read time-outs
        (void)!::write(done[1], "x", 1);
        ::_exit(0);
    }
    ::close(done[1]);
    // Once the slow board has the child's command, the server waits for its
    // reply for the read time-outs (half a second at least).
    for (int i = 0; i < 20000 && !slow.with_board([](kespsim::Board& b) { return b.settings().mute; }); ++i)
        ::usleep(1000);
    ASSERT_TRUE(slow.with_board([](kespsim::Board& b) { return b.settings().mute; }));

    KespBoard* board = KespBoardOpen(("kespd:" + quick.address()).c_str());
    ASSERT_NE(board, nullptr);
    KespBoardSelect(board);
    for (int i = 0; i < 20; ++i) {
        uint16_t value = 0;
        ASSERT_TRUE(KespSMBusProcessCall(kInverting, 0x41, 0x1000 + i, &value)) << i;
        EXPECT_EQ(value, static_cast<uint16_t>(~(0x1000 + i)));
    }
    pollfd p{done[0], POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "the quick board's calls waited for the slow board's exchange";
    KespBoardSelect(nullptr);
    KespBoardClose(board);
    EXPECT_EQ(exit_code(child), 0);
    ::close(done[0]);
    ::unsetenv("KESPCOMM_SERVER");
}

}  // namespace
