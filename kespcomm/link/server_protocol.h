// The board server's wire protocol, for kespd and the link that reaches it
// (server_connection.h). Every message, either way, is one frame: a 16-byte
// header (little-endian: the magic "KSPD", the version, the kind, the request
// id, the payload's length) and its payload. A reply carries its request's
// kind with kReplyBit set and the request's id; its payload begins with a
// Status. docs/kespd.md describes each kind's payload.
#ifndef KESPCOMM_SERVER_PROTOCOL_H
#define KESPCOMM_SERVER_PROTOCOL_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace server_protocol {

constexpr uint32_t kMagic = 0x4450534B;  // "KSPD" on the wire
constexpr uint16_t kVersion = 1;
constexpr size_t kHeaderSize = 16;
// No payload is longer: a command string and its reply fit with room to spare.
constexpr uint32_t kMaxPayload = 4096;
constexpr uint16_t kReplyBit = 0x8000;

enum class Kind : uint16_t {
    hello = 1,          // open a board by name
    exchange = 2,       // one command string and its reply
    hold = 3,           // the board is this client's alone until release
    release = 4,        //
    capture_start = 5,  // one capture of all traffic to the board
    capture_stop = 6,   //
    listing_start = 7,  // one listing of all traffic to the board
    listing_stop = 8,   //
    list = 9,           // the boards served and the clients connected
    ping = 10,          // answered at once: a round trip that reaches no board
    error = 0x7FFF,     // only as a reply: a request refused unread
};

enum class Status : uint8_t {
    ok = 0,
    bad_request = 1,  // short, oversized, wrong magic or version, unknown kind
    no_board = 2,     // no board served by that name
    board_gone = 3,   // the board's link failed; the server reopens it when it returns
    no_hello = 4,     // a board request before a board was opened
    failed = 5,       // the server could not do it (a capture file it cannot make)
};

// How the read of an exchange ended.
enum class ReadEnd : uint8_t { count_reached = 0, timed_out = 1, port_failed = 2, board_gone = 3, not_sent = 4 };

struct Header {
    uint32_t magic = kMagic;
    uint16_t version = kVersion;
    uint16_t kind = 0;
    uint32_t id = 0;
    uint32_t length = 0;
};

// What the first bytes of a stream say: a whole header, too few bytes yet,
// or bytes that are no frame of this protocol (wrong magic, a length over
// kMaxPayload): the stream cannot be followed further.
enum class HeaderCheck { whole, need_more, garbage };
HeaderCheck read_header(const uint8_t* data, size_t size, Header& header);

std::vector<uint8_t> frame(uint16_t kind, uint32_t id, const std::vector<uint8_t>& payload);

// Builds a payload.
class Writer {
public:
    Writer& u8(uint8_t v);
    Writer& u16(uint16_t v);
    Writer& u32(uint32_t v);
    Writer& bytes(const void* data, size_t size);  // a u16 count, then the bytes
    Writer& text(const std::string& s) { return bytes(s.data(), s.size()); }
    const std::vector<uint8_t>& data() const { return data_; }

private:
    std::vector<uint8_t> data_;
};

// Reads a payload; every read past the end fails the reader (ok() false)
// and gives 0 or nothing.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    std::string bytes();
    bool ok() const { return ok_; }
    bool at_end() const { return pos_ == size_; }

private:
    bool take(size_t n);
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// ---- The payloads ----

struct HelloReply {
    Status status = Status::ok;
    uint8_t link_type = 0;  // the served link's Connection_Type_t
    uint16_t native_mask = 0;
    bool supports_native = false;
    std::string board;   // the name the board was opened with
    std::string banner;  // its firmware banner
    std::string port;    // its port name
};

struct ExchangeRequest {
    bool out_of_step = false;  // the client found the last reply not its command's
    bool read_only = false;    // no command: a read of what comes
    bool hold = false;         // the board is this client's from this exchange on, until its release
    uint16_t reply_count = 0;
    uint16_t replies = 1;  // allow_for_next_reply
    uint32_t bus_ms = 0;
    std::string command;
};

struct ExchangeReply {
    Status status = Status::ok;
    ReadEnd end = ReadEnd::count_reached;
    bool sent = false;
    bool out_of_step = false;       // the link will resynchronise before the next command
    bool answered_wrongly = false;  // resync_answered_wrongly()
    std::string reply;
};

std::vector<uint8_t> encode(const std::string& board_name);  // hello; also a path for capture/listing
std::vector<uint8_t> encode(const HelloReply& r);
std::vector<uint8_t> encode(const ExchangeRequest& r);
std::vector<uint8_t> encode(const ExchangeReply& r);
std::vector<uint8_t> encode(Status status);  // a reply with nothing more

// Each decoder takes a whole payload: a short one, or one with bytes left
// over, gives nothing.
std::optional<std::string> decode_text(const uint8_t* data, size_t size);
std::optional<HelloReply> decode_hello_reply(const uint8_t* data, size_t size);
std::optional<ExchangeRequest> decode_exchange(const uint8_t* data, size_t size);
std::optional<ExchangeReply> decode_exchange_reply(const uint8_t* data, size_t size);

}  // namespace server_protocol

#endif
