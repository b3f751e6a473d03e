/*
 * Turns the messages between a client and the board server into bytes and back. frame puts a
 * header with magic, version, kind, id and length before a payload built by an encode function;
 * read_header judges the header at the front of received bytes, and a decode function takes the
 * payload apart. Both directions share one layout, low byte first and texts behind a 16-bit
 * length, so an encode and its decode must keep the same fields in the same order.
 */
#include "link/server_protocol.h"

#include <cstring>

namespace server_protocol {

namespace {
// Built byte by byte, so the machine's own byte order and alignment do not matter: 78 56 34 12
// gives 0x12345678.
uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Bits of the flag byte, one set for requests and one for replies. Encoding and decoding both use
// them, so each needs a bit of its own within its set.
constexpr uint8_t kOutOfStep = 1, kReadOnly = 2, kHold = 4;
constexpr uint8_t kSent = 1, kReplyOutOfStep = 2, kAnsweredWrongly = 4;
}  // namespace

// "whole" speaks of the header only; the caller still compares its byte count with header.length.
// On need_more the header is left untouched. The version is not judged here, but by transact for
// the client.
HeaderCheck read_header(const uint8_t* data, size_t size, Header& header) {
    if (size >= 4 && le32(data) != kMagic) return HeaderCheck::garbage;
    if (size < kHeaderSize) {
        // A partial magic that is already wrong need not be waited for.
        for (size_t i = 0; i < size && i < 4; ++i)
            if (data[i] != static_cast<uint8_t>(kMagic >> (8 * i))) return HeaderCheck::garbage;
        return HeaderCheck::need_more;
    }
    header.magic = le32(data);
    header.version = le16(data + 4);
    header.kind = le16(data + 6);
    header.id = le32(data + 8);
    header.length = le32(data + 12);
    // A length over the limit is refused at once, before a caller waits for a payload that large.
    return header.length > kMaxPayload ? HeaderCheck::garbage : HeaderCheck::whole;
}

// The fields take 4 + 2 + 2 + 4 + 4 bytes, which puts them at the offsets 0, 4, 6, 8 and 12 that
// read_header uses.
std::vector<uint8_t> frame(uint16_t kind, uint32_t id, const std::vector<uint8_t>& payload) {
    Writer w;
    w.u32(kMagic).u16(kVersion).u16(kind).u32(id).u32(static_cast<uint32_t>(payload.size()));
    std::vector<uint8_t> out = w.data();
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Writer& Writer::u8(uint8_t v) {
    data_.push_back(v);
    return *this;
}
// The low byte goes first, 0x1234 as 34 12, to match le16.
Writer& Writer::u16(uint16_t v) { return u8(static_cast<uint8_t>(v)).u8(static_cast<uint8_t>(v >> 8)); }
Writer& Writer::u32(uint32_t v) { return u16(static_cast<uint16_t>(v)).u16(static_cast<uint16_t>(v >> 16)); }
// Data over 65535 bytes is cut to that size, so that the length in front always agrees with what
// follows.
Writer& Writer::bytes(const void* data, size_t size) {
    const size_t n = size > 0xFFFF ? 0xFFFF : size;
    u16(static_cast<uint16_t>(n));
    const auto* p = static_cast<const uint8_t*>(data);
    data_.insert(data_.end(), p, p + n);
    return *this;
}

// The first failure lasts: every later take fails too, so a decoder can read all its fields and
// ask ok() once. Comparing with the bytes left avoids a sum that could overflow. pos_ has moved on
// success, which is why the readers index back from it.
bool Reader::take(size_t n) {
    if (!ok_ || size_ - pos_ < n) {
        ok_ = false;
        return false;
    }
    pos_ += n;
    return true;
}
uint8_t Reader::u8() { return take(1) ? data_[pos_ - 1] : 0; }
uint16_t Reader::u16() { return take(2) ? le16(data_ + pos_ - 2) : 0; }
uint32_t Reader::u32() { return take(4) ? le32(data_ + pos_ - 4) : 0; }
// If the length itself was missing, n is 0, and take(0) still fails because ok_ is already false.
std::string Reader::bytes() {
    const uint16_t n = u16();
    if (!take(n)) return {};
    return std::string(reinterpret_cast<const char*>(data_ + pos_ - n), n);
}

std::vector<uint8_t> encode(const std::string& board_name) { return Writer().text(board_name).data(); }

// A refusal is the status byte alone, and decode_hello_reply accepts a status other than ok only
// in that form.
std::vector<uint8_t> encode(const HelloReply& r) {
    if (r.status != Status::ok) return encode(r.status);
    Writer w;
    w.u8(static_cast<uint8_t>(r.status)).u8(r.link_type).u16(r.native_mask).u8(r.supports_native ? 1 : 0);
    return w.text(r.board).text(r.banner).text(r.port).data();
}

// Out of step with a hold, for example, gives the flag byte 1 | 4 = 5.
std::vector<uint8_t> encode(const ExchangeRequest& r) {
    Writer w;
    w.u8(static_cast<uint8_t>((r.out_of_step ? kOutOfStep : 0) | (r.read_only ? kReadOnly : 0) | (r.hold ? kHold : 0)));
    return w.u16(r.reply_count).u16(r.replies).u32(r.bus_ms).text(r.command).data();
}

std::vector<uint8_t> encode(const ExchangeReply& r) {
    Writer w;
    w.u8(static_cast<uint8_t>(r.status)).u8(static_cast<uint8_t>(r.end));
    w.u8(static_cast<uint8_t>((r.sent ? kSent : 0) | (r.out_of_step ? kReplyOutOfStep : 0) |
                              (r.answered_wrongly ? kAnsweredWrongly : 0)));
    return w.text(r.reply).data();
}

std::vector<uint8_t> encode(Status status) { return Writer().u8(static_cast<uint8_t>(status)).data(); }

// Bytes left over after the text make it invalid, just as missing ones do.
std::optional<std::string> decode_text(const uint8_t* data, size_t size) {
    Reader r(data, size);
    std::string text = r.bytes();
    if (!r.ok() || !r.at_end()) return std::nullopt;
    return text;
}

std::optional<HelloReply> decode_hello_reply(const uint8_t* data, size_t size) {
    Reader r(data, size);
    HelloReply h;
    h.status = static_cast<Status>(r.u8());
    if (h.status != Status::ok) return r.ok() && r.at_end() ? std::optional<HelloReply>(h) : std::nullopt;
    h.link_type = r.u8();
    h.native_mask = r.u16();
    h.supports_native = r.u8() != 0;
    h.board = r.bytes();
    h.banner = r.bytes();
    h.port = r.bytes();
    if (!r.ok() || !r.at_end()) return std::nullopt;
    return h;
}

// Flag bits other than the three known ones are ignored.
std::optional<ExchangeRequest> decode_exchange(const uint8_t* data, size_t size) {
    Reader r(data, size);
    ExchangeRequest e;
    const uint8_t flags = r.u8();
    e.out_of_step = (flags & kOutOfStep) != 0;
    e.read_only = (flags & kReadOnly) != 0;
    e.hold = (flags & kHold) != 0;
    e.reply_count = r.u16();
    e.replies = r.u16();
    e.bus_ms = r.u32();
    e.command = r.bytes();
    if (!r.ok() || !r.at_end()) return std::nullopt;
    return e;
}

std::optional<ExchangeReply> decode_exchange_reply(const uint8_t* data, size_t size) {
    Reader r(data, size);
    ExchangeReply e;
    e.status = static_cast<Status>(r.u8());
    // Accepts the bare status that encode(Status) makes. An ok status alone is not enough: the
    // reads below run out of bytes and the result is nullopt.
    if (e.status != Status::ok && size == 1) return e;
    e.end = static_cast<ReadEnd>(r.u8());
    const uint8_t flags = r.u8();
    e.sent = (flags & kSent) != 0;
    e.out_of_step = (flags & kReplyOutOfStep) != 0;
    e.answered_wrongly = (flags & kAnsweredWrongly) != 0;
    e.reply = r.bytes();
    if (!r.ok() || !r.at_end()) return std::nullopt;
    return e;
}

}  // namespace server_protocol
