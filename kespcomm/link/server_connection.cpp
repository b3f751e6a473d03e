/*
 * Carries commands and replies for a board as request and answer frames over a local socket. Write
 * and Read lead to exchange, which packs the command with the link's state, has transact send it
 * and wait for the answer, and copies the reply into the inherited read buffer. transact is the
 * one reader of the socket and keeps unfinished frames in received_ between calls. Try_Open_Server
 * has to succeed first; after that, a request that gets no usable answer closes the link through
 * lose_server. The call counter and held_ decide when the board is asked for and when end_call
 * gives it back.
 */
#include "link/server_connection.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"

using namespace server_protocol;

namespace {
// A hello, a hold or a release is answered at once unless another client
// holds the board: a batch of its own takes at most this long.
constexpr unsigned kRequestTimeoutMs = 30'000;

const char* kServerName = "kespd";

// How long an exchange may wait, beyond its own time, for other clients'
// calls on the board (a long batch holds it): a server that answers nothing
// for longer is taken as gone.
constexpr uint64_t kWaitForOthersMs = 10'000;
}  // namespace

Server_Connection::Server_Connection() : Connection(ct_None) {}

// The index is only recorded; the address is the one the last Try_Open_Server stored.
bool Server_Connection::Try_Open_Port(int index) {
    port_index = index;
    return Try_Open_Server(socket_path_, board_);
}

// Connects, then sends a hello that names the board. Closing first drops the old socket along with
// its unread bytes and queued strings, so that nothing of them reaches the new connection. The
// link type, capabilities, banner and port come from the hello's answer and are set only when its
// status is ok.
bool Server_Connection::Try_Open_Server(const std::string& socket_path, const std::string& board) {
    Close();
    socket_path_ = socket_path;
    board_ = board;
    name_ = board.empty() ? kServerName : std::string(kServerName) + ":" + board;
    outcome_begin(name_ + " (" + (socket_path.empty() ? "no socket" : socket_path) + ")");
    std::snprintf(szPortName, sizeof szPortName, "%s", socket_path.c_str());
    if (!socket_.connect(socket_path)) {
        outcome_open_failed("the board server's socket: " + socket_.last_error_text());
        return false;
    }
    std::vector<uint8_t> reply;
    if (!transact(Kind::hello, encode(board), kRequestTimeoutMs, reply)) {
        outcome_open_failed("the board server did not answer");
        return false;
    }
    const std::optional<HelloReply> hello = decode_hello_reply(reply.data(), reply.size());
    if (!hello || hello->status != Status::ok) {
        outcome_open_failed(hello && hello->status == Status::no_board
                                ? "the board server serves no board " + (board.empty() ? "at all" : board)
                            : hello && hello->status == Status::board_gone
                                ? "the board server's board " + board + " is gone (unplugged?)"
                                : "the board server refused the board");
        socket_.close();
        return false;
    }
    // The server's name for the board replaces the one asked for: asked for "a" and answered "b",
    // the link is "kespd:b". Opened without a board, it stays plain "kespd".
    if (!board.empty() && hello->board != board) name_ = std::string(kServerName) + ":" + hello->board;
    // The type is a number from the wire, so it is checked against the enum's range before the
    // cast; one out of range becomes ct_None.
    type = hello->link_type < Num_Connection_Types ? static_cast<Connection_Type_t>(hello->link_type) : ct_None;
    native_mask_ = hello->native_mask;
    supports_native_ = hello->supports_native;
    std::snprintf(szFirmwareBanner, sizeof szFirmwareBanner, "%s", hello->banner.c_str());
    std::snprintf(szPortName, sizeof szPortName, "%s", hello->port.c_str());
    replies_out_of_step = false;
    connected = true;
    return true;
}

// Bytes left in received_ would be read as the start of the next connection's first frame. calls_
// stays as it is, because the calls under way will still end with end_call.
void Server_Connection::Close() {
    socket_.close();
    held_ = false;
    connected = false;
    ahead_.clear();
    received_.clear();
}

// The error text is logged before Close touches the socket. The zero count keeps an earlier reply
// from being taken for this one's.
void Server_Connection::lose_server(const char* why) {
    log().debug("\nkespcomm.dll.Server_Connection: %s: %s", why, socket_.last_error_text().c_str());
    Close();
    port_failure = true;
    dwReadCount = 0;
}

// Sends one frame and reads until the answer with the same id is whole. After a false, exchange
// and simple_request drop the link: an answer that came late would meet the next request and fail
// its id check.
bool Server_Connection::transact(Kind kind, const std::vector<uint8_t>& payload, unsigned timeout_ms,
                                 std::vector<uint8_t>& reply) {
    const uint32_t id = next_id_++;
    const std::vector<uint8_t> request = frame(static_cast<uint16_t>(kind), id, payload);
    if (!socket_.send_all(request.data(), request.size(), timeout_ms)) return false;
    // The clock starts after the sending, which has had the same time-out for itself, so a call
    // can last about twice timeout_ms.
    const uint32_t start = tick_count_ms();
    for (;;) {
        Header header;
        const HeaderCheck check = read_header(received_.data(), received_.size(), header);
        if (check == HeaderCheck::garbage) return false;
        if (check == HeaderCheck::whole && received_.size() >= kHeaderSize + header.length) {
            // Tested before the general check, which would end the link over it. With a release
            // sent as id 7 and an exchange as id 8, the answer to 7 is dropped and the loop looks
            // at the bytes behind it.
            if (header.kind == (static_cast<uint16_t>(Kind::release) | kReplyBit) && header.id != id) {
                // The answer to a release end_call sent.
                received_.erase(received_.begin(), received_.begin() + static_cast<long>(kHeaderSize + header.length));
                continue;
            }
            if (header.version != kVersion || header.id != id ||
                (header.kind != (static_cast<uint16_t>(kind) | kReplyBit)))
                return false;
            reply.assign(received_.begin() + kHeaderSize, received_.begin() + kHeaderSize + header.length);
            received_.erase(received_.begin(), received_.begin() + static_cast<long>(kHeaderSize + header.length));
            return true;
        }
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // gives 32 ms.
        const uint32_t waited = tick_count_ms() - start;
        if (waited > timeout_ms) return false;
        socket_.wait_readable(timeout_ms - waited + 1);
        uint8_t chunk[512];
        // Limits received_ to one frame of the largest size. There is room left at this point,
        // since a frame that filled it would be whole and already handled above.
        const size_t room = std::min(sizeof chunk, kHeaderSize + kMaxPayload - received_.size());
        const long got = socket_.receive(chunk, room);
        if (got < 0) return false;
        received_.insert(received_.end(), chunk, chunk + got);
    }
}

unsigned Server_Connection::exchange_timeout_ms() const {
    // The server's own read, a resynchronisation before it, and the time
    // waiting for other clients' calls.
    const Link_Settings s = settings();
    // Computed in 64 bits so that long bus times cannot wrap. With a gross time-out of 1000 ms, an
    // idle time-out of 100 ms, one reply and no bus time, this is 1100, and the result 4 * 1100 +
    // 10000 = 14400 ms.
    const uint64_t one =
        uint64_t{s.read_gross_timeout_ms} + next_bus_ms_ + uint64_t{next_replies_} * s.read_idle_timeout_ms;
    return static_cast<unsigned>(std::min<uint64_t>(4 * one + kWaitForOthersMs, UINT32_MAX / 2));
}

// The result tells whether the command was sent, not whether its reply came; that is why Read
// ignores it and looks at port_failure.
bool Server_Connection::exchange(const std::string& command, unsigned reply_count, bool read_only) {
    port_failure = false;
    answered_wrongly = false;
    clear_read_buffer();
    if (!socket_.is_open()) {
        port_failure = true;
        connected = false;
        return false;
    }
    ExchangeRequest request;
    request.out_of_step = replies_out_of_step;
    request.read_only = read_only;
    // The hold is asked for once per outermost call, with its first exchange. Outside a call each
    // exchange stands alone.
    request.hold = calls_ > 0 && !held_;
    // The field has 16 bits: 70000 is sent as 65535, where a bare cast would make it 4464.
    request.reply_count = static_cast<uint16_t>(std::min(reply_count, 0xFFFFu));
    request.replies = static_cast<uint16_t>(std::min(next_replies_, 0xFFFFu));
    request.bus_ms = next_bus_ms_;
    request.command = command;
    // Has to come before the three resets, as it reads next_replies_ and next_bus_ms_. Those
    // settings serve one exchange and return to their defaults even when it fails.
    const unsigned timeout_ms = exchange_timeout_ms();
    next_replies_ = 1;
    next_bus_ms_ = 0;
    next_read_followed_ = false;
    std::vector<uint8_t> payload;
    if (!transact(Kind::exchange, encode(request), timeout_ms, payload)) {
        lose_server("the board server went away");
        return false;
    }
    // Noted before the reply is judged, so that end_call sends the release even when the exchange
    // itself failed.
    held_ = held_ || request.hold;
    const std::optional<ExchangeReply> reply = decode_exchange_reply(payload.data(), payload.size());
    if (!reply) {
        lose_server("the board server's reply is malformed");
        return false;
    }
    // Only the board has failed, so the socket stays open, and the out-of-step mark goes to the
    // server with the next exchange.
    if (reply->status != Status::ok) {
        port_failure = true;  // the board is gone; the server reopens it when it returns
        replies_out_of_step = true;
        return false;
    }
    const size_t count = std::min<size_t>(reply->reply.size(), kMaxReadCount);
    std::memcpy(sbReadBuffer, reply->reply.data(), count);
    dwReadCount = static_cast<uint32_t>(count);
    port_failure = reply->end == ReadEnd::port_failed || reply->end == ReadEnd::board_gone;
    replies_out_of_step = reply->out_of_step;
    answered_wrongly = reply->answered_wrongly;
    return reply->sent;
}

// While sending ahead, nothing goes out yet: true means only that the socket is open, and a
// failure shows at the Read.
bool Server_Connection::Write(const char* str, unsigned bytecount_tx, unsigned bytecount_rx) {
    if (sending_ahead_) {
        // Goes out with the Read that takes its reply, as one exchange.
        ahead_.emplace_back(str, bytecount_tx);
        port_failure = !socket_.is_open();
        dwReadCount = 0;
        return socket_.is_open();
    }
    ahead_.clear();  // strings sent ahead whose reply was never read
    return exchange(std::string(str, bytecount_tx), bytecount_rx, false);
}

// Takes the oldest queued string first, so replies come in the order of the Writes. With none
// queued it asks for a read without a command.
bool Server_Connection::Read(unsigned requested_count) {
    if (!ahead_.empty()) {
        const std::string command = std::move(ahead_.front());
        ahead_.pop_front();
        exchange(command, requested_count, false);
    } else {
        exchange(std::string(), requested_count, true);
    }
    return !port_failure;
}

// For requests answered by a status alone. A refusal returns false and keeps the link; only a
// missing answer closes it.
bool Server_Connection::simple_request(Kind kind, const std::vector<uint8_t>& payload) {
    if (!socket_.is_open()) return false;
    std::vector<uint8_t> reply;
    if (!transact(kind, payload, kRequestTimeoutMs, reply)) {
        lose_server("the board server went away");
        return false;
    }
    return reply.size() == 1 && reply[0] == static_cast<uint8_t>(Status::ok);
}

// Only the end of the outermost call releases the board: with two calls nested, the inner end
// leaves the count at 1 and the hold in place.
void Server_Connection::end_call() {
    if (calls_ > 0) --calls_;
    if (calls_ > 0 || !held_) return;
    held_ = false;
    // Its answer is not waited for: transact passes over it.
    const std::vector<uint8_t> release = frame(static_cast<uint16_t>(Kind::release), next_id_++, {});
    if (socket_.is_open() && !socket_.send_all(release.data(), release.size(), kRequestTimeoutMs))
        lose_server("the board server went away");
}

bool Server_Connection::Capture(const std::string& path, bool start) {
    return simple_request(start ? Kind::capture_start : Kind::capture_stop, encode(path));
}

bool Server_Connection::Listing(const std::string& path, bool start) {
    return simple_request(start ? Kind::listing_start : Kind::listing_stop, encode(path));
}
