/*
 * Serves one simulated board on a loopback TCP port as a Telnet serial line with RFC 2217 control.
 * The thread in run() polls a wake pipe, the listening socket and a single client. take_bytes()
 * splits what the client sends into board data, option offers and port requests. Protocol replies
 * gather in wire_ and board output in out_, and write_output() merges the second into the first as
 * the socket drains. mutex_ covers the protocol and board state while the thread runs, and stop()
 * joins the thread before closing its descriptors.
 */
#include "sim/rfc2217_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kespsim {
namespace {

// Telnet (RFC 854) and its options.
constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
constexpr uint8_t kBinary = 0, kSuppressGoAhead = 3, kComPort = 44;
// COM-PORT-OPTION requests (client to server); the server answers with the code + 100.
constexpr uint8_t kSignature = 0, kSetBaudRate = 1, kSetDataSize = 2, kSetParity = 3, kSetStopSize = 4, kSetControl = 5,
                  kFlowSuspend = 8, kFlowResume = 9, kLineStateMask = 10, kModemStateMask = 11, kPurgeData = 12;
// A baud rate request, code 1, is answered with code 101.
constexpr uint8_t kServerOffset = 100;
constexpr uint8_t kPurgeReceive = 1, kPurgeBoth = 3;

// A data byte of 0xFF must be doubled or the peer takes it for the start of a command: 41 FF 42
// goes out as 41 FF FF 42.
void append_escaped(std::string& out, const std::string& data) {
    for (char c : data) {
        out += c;
        if (static_cast<uint8_t>(c) == kIac) out += c;
    }
}

// 115200 is 0x0001C200 and becomes 00 01 C2 00.
std::string be32(uint32_t value) {
    return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                       static_cast<char>(value)};
}

// The -1 makes a second call harmless, and for client_ it also means that nobody is connected.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

Rfc2217Server::Rfc2217Server(BoardSettings settings) : BoardService(std::move(settings)) {}

Rfc2217Server::~Rfc2217Server() { stop(); }

std::string Rfc2217Server::address() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

// Port 0 lets the system choose a free one. A call while the thread runs returns true and ignores
// the port given.
bool Rfc2217Server::start(unsigned port, std::string* error) {
    auto fail = [&](const char* what) {
        // The text is built before stop(), whose own calls may change errno.
        if (error) *error = std::string(what) + ": " + std::strerror(errno);
        stop();
        return false;
    };
    if (thread_.joinable()) return true;
    if (port > 65535) {
        // No system call has failed here, so errno is set by hand for the message in fail().
        errno = EINVAL;
        return fail("port");
    }
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_ < 0) return fail("socket");
    int on = 1;
    // Lets a restarted server bind the same port while old connections are still in TIME_WAIT.
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return fail("bind");
    if (listen(listen_, 4) != 0) return fail("listen");
    socklen_t size = sizeof a;
    // Reads back the port in use, which differs from the argument when that was 0.
    if (getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &size) != 0) return fail("getsockname");
    port_ = ntohs(a.sin_port);
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return fail("pipe");
    stopping_ = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Gives the board a rate and sets framed_ before the first byte can come in.
        update_line_rate();
    }
    thread_ = std::thread([this] { run(); });
    return true;
}

// The flag is set before the wake byte, so the woken thread sees it and leaves its loop. Also
// serves a start() that failed halfway: unopened descriptors are -1 and are skipped.
void Rfc2217Server::stop() {
    stopping_ = true;
    if (thread_.joinable()) {
        char c = 0;
        (void)!::write(wake_[1], &c, 1);
        thread_.join();
    }
    for (int* fd : {&listen_, &client_, &wake_[0], &wake_[1]}) close_fd(*fd);
}

// Call with mutex_ held after a change to serial_. framed_ is true only for 8 data bits, no parity
// (code 1) and one stop bit.
void Rfc2217Server::update_line_rate() {
    board_.set_line_rate(serial_.rate);
    // At another framing than the board's the bytes both ways are garbled:
    // here they are lost.
    framed_ = serial_.data_size == 8 && serial_.parity == 1 && serial_.stop_size == 1;
}

void Rfc2217Server::accept_client() {
    // Accepting comes before dropping, so a failed accept leaves the present client connected.
    const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    drop_client();
    client_ = fd;
    // Parser, options and unsent output start afresh for the new client. serial_ is kept, so rate,
    // framing and DTR carry over from the one before.
    std::lock_guard<std::mutex> lock(mutex_);
    rx_ = Rx::data;
    us_.fill(false);
    him_.fill(false);
    wire_.clear();
    out_.clear();
    send_option(kWill, kBinary);
    send_option(kDo, kBinary);
    send_option(kWill, kSuppressGoAhead);
}

void Rfc2217Server::drop_client() { close_fd(client_); }

// The state is recorded when the offer is sent, not when it is answered. The client's agreeing
// reply then matches it, and answer_option() stays silent.
void Rfc2217Server::send_option(uint8_t verb, uint8_t option) {
    if (verb == kWill) us_[option] = true;
    if (verb == kDo) him_[option] = true;
    if (verb == kWont) us_[option] = false;
    if (verb == kDont) him_[option] = false;
    wire_ += {static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}

void Rfc2217Server::answer_option(uint8_t verb, uint8_t option) {
    // An option already in the state asked for is not answered again, so
    // that two sides never answer each other's answers for ever.
    const bool ours = option == kBinary || option == kSuppressGoAhead;
    // COM-PORT is accepted from the client's side only: WILL 44 is answered with DO 44, but DO 44
    // with WONT 44.
    const bool theirs = ours || option == kComPort;
    if (verb == kWill) {
        if (!theirs)
            send_option(kDont, option);
        else if (!him_[option])
            send_option(kDo, option);
    } else if (verb == kWont) {
        if (him_[option]) send_option(kDont, option);
    } else if (verb == kDo) {
        if (!ours)
            send_option(kWont, option);
        else if (!us_[option])
            send_option(kWill, option);
    } else if (verb == kDont) {
        if (us_[option]) send_option(kWont, option);
    }
}

// Call with mutex_ held. The data is cleared even when the framing is wrong, so it cannot reach
// the board later.
void Rfc2217Server::flush_data(std::string& data) {
    if (data.empty()) return;
    if (framed_) host_wrote(data.data(), data.size());
    data.clear();
}

// rx_, verb_ and sub_ live across calls, because a command may be split between two reads. FF FD
// at the end of one read and 2C at the start of the next still give answer_option(kDo, 44).
void Rfc2217Server::take_bytes(const unsigned char* bytes, size_t len) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string data;  // a run of data bytes, handed to the board before the next command
    for (size_t i = 0; i < len; ++i) {
        const uint8_t byte = bytes[i];
        switch (rx_) {
        case Rx::data:
            if (byte == kIac)
                rx_ = Rx::iac;
            else
                data += static_cast<char>(byte);
            break;
        case Rx::iac:
            if (byte == kIac) {
                data += static_cast<char>(byte);
                rx_ = Rx::data;
            } else if (byte == kSb) {
                sub_.clear();
                rx_ = Rx::sub;
            } else if (byte == kWill || byte == kWont || byte == kDo || byte == kDont) {
                verb_ = byte;
                rx_ = Rx::verb;
            } else {
                rx_ = Rx::data;  // a command of its own (NOP, GA, ...): nothing to do
            }
            break;
        case Rx::verb:
            answer_option(verb_, byte);
            rx_ = Rx::data;
            break;
        case Rx::sub:
            // Bytes beyond the limit are dropped, but the state still waits for IAC SE, so the
            // parser stays in step with the stream.
            if (byte == kIac)
                rx_ = Rx::sub_iac;
            else if (sub_.size() < kMaxSubnegotiation)
                sub_ += static_cast<char>(byte);
            break;
        case Rx::sub_iac:
            if (byte == kSe) {
                // Bytes sent ahead of a request must meet the board under the old settings; a DTR
                // or framing change handled first would alter their fate.
                flush_data(data);
                end_subnegotiation();
                rx_ = Rx::data;
            } else {
                if (sub_.size() < kMaxSubnegotiation) sub_ += static_cast<char>(byte);  // IAC IAC: one 0xFF
                rx_ = Rx::sub;
            }
            break;
        }
    }
    flush_data(data);
}

// Requests count only after the client's WILL COM-PORT has been agreed to. With sub_ holding 2C 01
// 00 01 C2 00, the code is 1 and the value the last four bytes.
void Rfc2217Server::end_subnegotiation() {
    if (sub_.size() < 2 || static_cast<uint8_t>(sub_[0]) != kComPort || !him_[kComPort]) return;
    com_port_request(static_cast<uint8_t>(sub_[1]), sub_.substr(2));
}

// Only the value needs escaping, as the codes passed here stay far below 255. Confirming 115200
// baud gives FF FA 2C 65 00 01 C2 00 FF F0.
void Rfc2217Server::confirm(uint8_t code, const std::string& value) {
    wire_ += {static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kComPort),
              static_cast<char>(code + kServerOffset)};
    append_escaped(wire_, value);
    wire_ += {static_cast<char>(kIac), static_cast<char>(kSe)};
}

// Runs with mutex_ held, from take_bytes(). A setting out of range changes nothing and is answered
// with the value in force, which is also how a client queries it with 0. An empty value counts as
// 0.
void Rfc2217Server::com_port_request(uint8_t code, const std::string& value) {
    const uint8_t v = value.empty() ? 0 : static_cast<uint8_t>(value[0]);
    const auto one = [](uint8_t b) { return std::string(1, static_cast<char>(b)); };
    switch (code) {
    case kSignature:
        // Asked (no text): the server's name. A client's own signature needs no answer.
        if (value.empty()) confirm(code, "kespsim");
        return;
    case kSetBaudRate:
        if (value.size() != 4) return;
        // Each byte passes through uint8_t first: where char is signed, 0xC2 would otherwise
        // extend its sign over the higher bytes. The top byte is widened to 32 unsigned bits
        // before its shift by 24.
        if (const uint32_t rate = static_cast<uint32_t>(static_cast<uint8_t>(value[0])) << 24 |
                                  static_cast<uint8_t>(value[1]) << 16 | static_cast<uint8_t>(value[2]) << 8 |
                                  static_cast<uint8_t>(value[3]))
            serial_.rate = rate;  // 0 asks for the rate in force
        update_line_rate();
        confirm(code, be32(serial_.rate));
        return;
    case kSetDataSize:
        if (v >= 5 && v <= 8) serial_.data_size = v;
        update_line_rate();
        confirm(code, one(serial_.data_size));
        return;
    case kSetParity:
        if (v >= 1 && v <= 5) serial_.parity = v;
        update_line_rate();
        confirm(code, one(serial_.parity));
        return;
    case kSetStopSize:
        if (v >= 1 && v <= 3) serial_.stop_size = v;
        update_line_rate();
        confirm(code, one(serial_.stop_size));
        return;
    case kSetControl: set_control(v); return;
    case kFlowSuspend:
    case kFlowResume: confirm(code, ""); return;
    case kLineStateMask:
    case kModemStateMask:
        // No state changes are reported: the mask is taken as it is.
        confirm(code, one(v));
        return;
    case kPurgeData:
        if (v < 1 || v > 3) return;
        if (v == kPurgeReceive || v == kPurgeBoth) {
            // With the board in reset, the purge only discards output. take_arrived() runs first
            // so that bytes already due are discarded as well.
            if (board_.in_reset()) {
                take_arrived();
                out_.clear();
            } else {
                host_purged();
            }
        }
        // What the client wrote went to the board at once: there is nothing to drop on the way to it.
        confirm(code, one(v));
        return;
    default: return;  // not known: unanswered, as the RFC leaves it
    }
}

// The values form groups: 0 to 3 outbound flow, 4 to 6 break, 7 to 9 DTR, 10 to 12 RTS, 13 to 19
// inbound flow. The lowest of each group only asks, and the answer is the state in force: 7 is
// answered with 8 while DTR is on. Values above 19 get no answer.
void Rfc2217Server::set_control(uint8_t v) {
    std::string answer(1, static_cast<char>(v));
    if (v == 0 || (v >= 1 && v <= 3)) {
        if (v != 0) serial_.outbound_flow = v;
        answer[0] = static_cast<char>(serial_.outbound_flow);
    } else if (v >= 4 && v <= 6) {
        if (v != 4) serial_.brk = v == 5;
        answer[0] = static_cast<char>(serial_.brk ? 5 : 6);
    } else if (v >= 7 && v <= 9) {
        if (v != 7) {
            // Only a change of DTR acts on the board, so a repeated 8 does not release it again
            // and a repeated 9 does not hold it again.
            const bool dtr = v == 8;
            if (dtr && !serial_.dtr) {
                line_.send(board_, board_.release_reset(), Clock::now());
            } else if (!dtr && serial_.dtr) {
                board_.hold_reset();
                line_.drop_unarrived(Clock::now());  // a board in reset sends nothing more
            }
            serial_.dtr = dtr;
        }
        answer[0] = static_cast<char>(serial_.dtr ? 8 : 9);
    } else if (v >= 10 && v <= 12) {
        // RTS, like break and flow control, is only remembered for the answers.
        if (v != 10) serial_.rts = v == 11;
        answer[0] = static_cast<char>(serial_.rts ? 11 : 12);
    } else if (v >= 13 && v <= 19) {
        if (v != 13) serial_.inbound_flow = v;
        answer[0] = static_cast<char>(serial_.inbound_flow);
    } else {
        return;
    }
    confirm(kSetControl, answer);
}

// Call with mutex_ held. A partial send leaves the rest at the front of wire_, and additions go to
// its end, so no Telnet sequence is broken up.
void Rfc2217Server::write_output() {
    if (client_ < 0) {
        out_.clear();  // nobody to send it to
        wire_.clear();
        return;
    }
    // The board's bytes join the Telnet stream only as it drains, so that a
    // purge still finds them in out_.
    if (wire_.size() < 4096 && !out_.empty()) {
        append_escaped(wire_, out_);
        out_.clear();
    }
    while (!wire_.empty()) {
        // Without MSG_NOSIGNAL, sending to a client that has closed would raise SIGPIPE, which by
        // default ends the process.
        const ssize_t n = ::send(client_, wire_.data(), wire_.size(), MSG_NOSIGNAL);
        if (n <= 0) return;  // full (POLLOUT later) or gone (POLLHUP/POLLERR later)
        wire_.erase(0, static_cast<size_t>(n));
        // Matters when wire_ was at 4096 or more on entry: out_ can join as soon as enough has
        // drained.
        if (wire_.size() < 4096 && !out_.empty()) {
            append_escaped(wire_, out_);
            out_.clear();
        }
    }
}

void Rfc2217Server::run() {
    unsigned char bytes[512];
    while (!stopping_) {
        // Without a client the last descriptor is -1, which poll skips, leaving its revents at 0.
        pollfd fds[3] = {{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}, {client_, 0, 0}};
        int timeout_ns;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // POLLOUT is asked for only with something to send, as a writable socket would
            // otherwise end each wait at once.
            if (!wire_.empty() || !out_.empty()) fds[2].events |= POLLOUT;
            // While takes_input() refuses, unread bytes stay in the socket and TCP holds the
            // client back.
            if (takes_input(wire_.size())) fds[2].events |= POLLIN;
            timeout_ns = poll_timeout_ns();
        }
        timespec ts{0, timeout_ns};
        // The lock is not held during the wait. A negative timeout waits without limit until a
        // descriptor is ready.
        int n = ppoll(fds, 3, timeout_ns < 0 ? nullptr : &ts, nullptr);
        if (n < 0 && errno != EINTR) break;
        if (stopping_) break;
        // A new connection is handled alone: accept_client() replaces client_, so the events in
        // fds[2] would belong to the old one.
        if (fds[1].revents & POLLIN)
            accept_client();
        else if (client_ >= 0 && fds[2].revents & POLLIN) {
            // 0 means the client closed its side. EAGAIN and EINTR are no loss of the connection,
            // and the next round tries again.
            const ssize_t got = ::recv(client_, bytes, sizeof bytes, 0);
            if (got > 0)
                take_bytes(bytes, static_cast<size_t>(got));
            else if (got == 0 || (errno != EAGAIN && errno != EINTR))
                drop_client();
        } else if (client_ >= 0 && fds[2].revents & (POLLHUP | POLLERR)) {
            // Reached only when POLLIN is not reported; otherwise recv() takes the remaining bytes
            // first and then finds the end itself.
            drop_client();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        take_arrived();
        // Comes after take_arrived(), so that output due at the wrong framing is dropped now and
        // not sent once the framing is right again.
        if (!framed_) out_.clear();
        write_output();
    }
}

}  // namespace kespsim
