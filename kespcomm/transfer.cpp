// The transfer layer (transfer.h) and the two API entries on it,
// KespI2CTransfer and KespSMBusTransfer.
#include "transfer.h"

#include <cstring>

#include "board_protocol.h"
#include "connection.h"
#include "fault.h"
#include "library.h"
#include "smbus_transaction.h"

namespace transfer {

namespace {

// A native write-then-read carries each count in a byte; its reply (the
// bytes read and the status byte) must fit the reply buffer.
constexpr unsigned kNativeWriteMax = 0xFF;
// One byte of the reply buffer is kept for the status that follows the bytes read.
constexpr unsigned kNativeReadMax = kMaxReadCount - 1;

// Native commands must be switched on and the board's mask must have the bit whose number is the
// sub-command: sub-command 3 needs bit 3.
bool board_has(uint8_t sub) { return *current_board().use_native && ((*current_board().native_mask >> sub) & 1u); }

// Both starts share one code and are told apart by their operand, 0x00 or 0x01. Address and data
// share the send code too, but stay separate kinds so that a failure can be reported as an address
// or a data fault.
uint8_t code_of(Step::Kind kind) {
    switch (kind) {
    case Step::Start:
    case Step::RepeatedStart: return kI2CStartCode;
    case Step::SendAddress:
    case Step::SendData: return kI2CTxCode;
    case Step::Receive: return kI2CRxCode;
    case Step::Stop: return kI2CStopCode;
    }
    return 0;
}

uint8_t operand_of(const Step& s) {
    switch (s.kind) {
    case Step::Start:
    case Step::Stop: return 0x00;
    case Step::RepeatedStart: return 0x01;
    default: return s.operand;
    }
}

// A receive is answered by the byte and then its status, every other step by its status alone.
unsigned step_reply_length(const Step& s) { return s.kind == Step::Receive ? 2 : 1; }

// The fault of a step whose status byte is not its success status. The board
// answers a send that was not acknowledged with the send's own code; any
// status but the acknowledge is read so, as the presence test reads it.
int fault_of_status(const Step& s) {
    if (s.kind == Step::SendAddress) return KESP_FAULT_ADDRESS_NACK;
    if (s.kind == Step::SendData) return KESP_FAULT_DATA_NACK;
    return KESP_FAULT_BAD_STATUS;
}

// Points into the connection's own buffer without a copy, so a reply has to be judged before the
// next exchange.
const uint8_t* reply_buffer() { return reinterpret_cast<const uint8_t*>(Active_Connection->getReadBuffer()); }

// Silence counts as a timeout; a reply that started but is incomplete counts as a bad reply.
int short_reply_fault(unsigned reply_count) { return reply_count == 0 ? KESP_FAULT_TIMEOUT : KESP_FAULT_BAD_REPLY; }

}  // namespace

// A message list in the listing: "addr=0x50 W2 R1, ...".
void comment_messages(const KespI2CMessage* messages, unsigned count) {
    if (!listing_enabled()) return;
    char text[200];
    int n = std::snprintf(text, sizeof text, "KespI2CTransfer(count=%u", count);
    // snprintf returns the length it wanted to write, so n can pass the size of text. Testing n
    // before each append keeps the remaining size from wrapping. A write of two bytes and a read
    // of one give "KespI2CTransfer(count=2: addr=0x50 W2, addr=0x50 R1)"; a ninth message and
    // later ones become " ...".
    for (unsigned i = 0; messages && i < count && i < 8 && n < int(sizeof text); ++i)
        n += std::snprintf(text + n, sizeof text - unsigned(n), "%s addr=0x%2.2x %s%u", i == 0 ? ":" : ",",
                           unsigned(messages[i].addr), (messages[i].flags & KESP_I2C_M_RD) ? "R" : "W",
                           unsigned(messages[i].len));
    if (n < int(sizeof text)) std::snprintf(text + n, sizeof text - unsigned(n), "%s)", count > 8 ? " ..." : "");
    listing_comment(true, "%s", text);
}

namespace {

void comment_failed(int f) { listing_comment(false, "FAILED (%s)", KespFaultText(f)); }

}  // namespace

// ---- I2C primitives ----

unsigned reply_length(const Step* steps, unsigned n) {
    unsigned length = 0;
    for (unsigned i = 0; i < n; ++i) length += step_reply_length(steps[i]);
    return length;
}

// The caller provides room for 2 * n bytes at out.
void encode(const Step* steps, unsigned n, uint8_t* out) {
    for (unsigned i = 0; i < n; ++i) {
        *out++ = code_of(steps[i].kind);
        *out++ = operand_of(steps[i]);
    }
}

int parse(const Step* steps, unsigned n, const uint8_t* reply, unsigned reply_count, unsigned* failed_at) {
    if (failed_at) *failed_at = n;
    // The length is settled first, so the loop can index the reply without further tests. Start,
    // SendAddress, Receive and Stop expect 1 + 1 + 2 + 1 = 5 bytes, with the received byte at
    // index 2 and its status at index 3.
    const unsigned expected = reply_length(steps, n);
    if (reply_count < expected) return short_reply_fault(reply_count);
    if (reply_count > expected) return KESP_FAULT_BAD_REPLY;
    unsigned at = 0;
    for (unsigned i = 0; i < n; ++i) {
        const Step& s = steps[i];
        const uint8_t received = s.kind == Step::Receive ? reply[at++] : 0;
        const uint8_t status = reply[at++];
        // A step succeeded when its status is its command code plus 0x10. The first mismatch ends
        // the loop, but bytes stored by earlier receives stay in their buffers.
        if (status != code_of(s.kind) + 0x10) {
            if (failed_at) *failed_at = i;
            return fault_of_status(s);
        }
        if (s.kind == Step::Receive && s.store) *s.store = received;
    }
    return KESP_FAULT_NONE;
}

int run_steps(const std::vector<Step>& steps, bool* stopped) {
    *stopped = false;
    std::vector<uint8_t> command;
    for (size_t i = 0; i < steps.size();) {
        // As many steps as their replies fit into the reply buffer.
        size_t j = i;
        unsigned reply_len = 0;
        // A step is never split: a receive whose two reply bytes no longer fit opens the next
        // command string. The bus stays claimed between strings, since only a Stop step releases
        // it.
        while (j < steps.size() && reply_len + step_reply_length(steps[j]) <= kMaxReadCount)
            reply_len += step_reply_length(steps[j++]);
        const unsigned n = unsigned(j - i);
        command.resize(2 * n);
        encode(&steps[i], n, command.data());
        // When the exchange itself fails, *stopped is left as it was, so the caller still sends a
        // stop of its own.
        if (!KespCommStringWrite(command.data(), 2 * n, reply_len)) return fault::last();
        const unsigned reply_count = Active_Connection->getReadCount();
        const int f = parse(&steps[i], n, reply_buffer(), reply_count);
        // The board carries out every step of a command string it answered in
        // full, the failed ones too.
        if (f == KESP_FAULT_NONE || reply_count == reply_len)
            for (size_t k = i; k < j; ++k) *stopped = *stopped || steps[k].kind == Step::Stop;
        fault::set(f);
        // The remaining strings are not sent after a failure; ending the transfer is left to the
        // caller.
        if (f != KESP_FAULT_NONE) return f;
        i = j;
    }
    return KESP_FAULT_NONE;
}

namespace {

// Ends a failed portable transfer with a stop, unless one reached the board;
// the fault stays that of the failure.
int end_failed(int f, bool stopped) {
    // Without a stop the bus would stay claimed by the unfinished transfer. When a Stop step was
    // already carried out, a second one is not sent.
    if (!stopped) {
        fault::Keep keep;
        KespComm2ByteWrite(kI2CStopCode, 0x00, 1);
    }
    fault::set(f);
    return f;
}

// A count of 0 is refused as well as one that is too large.
bool valid_block_count(unsigned count) { return count >= 1 && count <= KESP_I2C_RECV_LEN_MAX; }

// The start (or repeated start) and address of message i, then, unless it
// is a counted read, its data steps.
void append_message_steps(Message& msg, unsigned i, std::vector<Step>& steps) {
    // Only the first message opens with a plain start. Later ones use a repeated start, which
    // keeps the bus between messages.
    steps.push_back({i == 0 ? Step::Start : Step::RepeatedStart, 0});
    // For addr7 0x50 this is 0xA0 on a write and 0xA1 on a read.
    steps.push_back({Step::SendAddress, address_byte(msg)});
    if (!msg.read) {
        for (unsigned k = 0; k < msg.len; ++k) steps.push_back({Step::SendData, msg.buf[k]});
    } else if (msg.recv_len) {
        // The number of bytes is not known yet; run_portable adds the receive of the count byte
        // itself.
        return;
    } else if (msg.len == 0) {
        steps.push_back({Step::Receive, 0x00});  // a read ends with a byte not acknowledged
    } else {
        // Every byte but the last is acknowledged: a length of 3 gives operands 0x01, 0x01, 0x00.
        // The steps hold pointers into msg.buf, so the buffer must outlive the run.
        for (unsigned k = 0; k < msg.len; ++k)
            steps.push_back({Step::Receive, uint8_t(k + 1 < msg.len ? 0x01 : 0x00), &msg.buf[k]});
    }
}

// Collects the steps of all messages and sends them at the end, except that each counted read
// forces the steps gathered so far out first, because its count byte fixes how many receives
// follow. Whatever fails, the transfer is ended with a stop.
int run_portable(Message* m, unsigned n) {
    std::vector<Step> steps;
    bool stopped = false;
    for (unsigned i = 0; i < n; ++i) {
        Message& msg = m[i];
        append_message_steps(msg, i, steps);
        if (msg.recv_len) {
            // The count byte decides what follows: the steps so far go first.
            steps.push_back({Step::Receive, 0x01, &msg.buf[0]});
            // These steps contain no Stop, so after a failure here end_failed sends one.
            const int f = run_steps(steps, &stopped);
            if (f != KESP_FAULT_NONE) return end_failed(f, stopped);
            // The steps sent so far are dropped, or the next run would carry them out a second
            // time.
            steps.clear();
            const unsigned count = msg.buf[0];
            const unsigned total = count + msg.extra;
            // The count byte takes one place in the buffer too. A count of 4 with extra 1 gives
            // total 5 and needs a room of 6; the five receives fill buf[1] to buf[5] and len
            // becomes 6.
            if (!valid_block_count(count) || 1 + total > msg.room) {
                // The device expects to send more: one byte not acknowledged ends its turn.
                {
                    fault::Keep keep;
                    const std::vector<Step> end = {{Step::Receive, 0x00}, {Step::Stop, 0}};
                    run_steps(end, &stopped);
                }
                // Set after the ending steps, whose own outcome must not replace the reason for
                // the failure.
                fault::set(KESP_FAULT_BAD_REPLY);
                return KESP_FAULT_BAD_REPLY;
            }
            for (unsigned k = 0; k < total; ++k)
                steps.push_back({Step::Receive, uint8_t(k + 1 < total ? 0x01 : 0x00), &msg.buf[1 + k]});
            msg.len = 1 + total;
        }
    }
    // One stop ends the whole list, not each message.
    steps.push_back({Step::Stop, 0});
    const int f = run_steps(steps, &stopped);
    return f == KESP_FAULT_NONE ? f : end_failed(f, stopped);
}

// ---- native commands ----

bool plan_write_then_read(NativePlan& p, uint8_t addr7, const Message* w, const Message* r) {
    // A null message stands for a part that is absent and counts as length 0.
    const unsigned write_len = w ? w->len : 0;
    const unsigned read_len = r ? r->len : 0;
    // Tested before the plan is touched, so a refusal leaves p.sub at 0 and run falls back to the
    // portable form.
    if (!board_has(kWriteThenReadSub) || write_len > kNativeWriteMax || read_len > kNativeReadMax) return false;
    p.sub = kWriteThenReadSub;
    // The layout is code, sub-command, write count, read count, address byte, then the bytes to
    // write. Writing 2 bytes to 0x50 and reading 1 gives counts 2 and 1, address byte 0xA0, a
    // command of 7 bytes and a reply of 2.
    p.command[0] = kNativeCode;
    p.command[1] = kWriteThenReadSub;
    p.command[2] = uint8_t(write_len);
    p.command[3] = uint8_t(read_len);
    p.command[4] = uint8_t(addr7 << 1);
    if (write_len != 0) std::memcpy(p.command + 5, w->buf, write_len);
    p.command_len = 5 + write_len;
    p.reply_len = read_len + 1;
    return true;
}

// A native block read: the count byte first, the rest collected after it.
int run_native_block(const NativePlan& p, Message& r) {
    int f = smbus::native_block_read_request(p.command, p.command_len);
    if (f != KESP_FAULT_NONE) return f;
    const unsigned count = KespCommResultChar(0);
    // The board reads a count of 0 as 256, and every byte it reads comes.
    const unsigned board_count = count == 0 ? 256 : count;
    const unsigned total = board_count + r.extra;
    uint8_t status = 0;
    // A bad count does not end the call here. The bytes are still collected, though not stored, so
    // that they are not left over to be taken for the reply to a later command.
    const bool ok_count = valid_block_count(count) && 1 + total <= r.room;
    if (ok_count) r.buf[0] = uint8_t(count);
    // One byte more than the data is collected, because the status comes last. With count 4 and
    // extra 1, indexes 0 to 4 go to buf[1] to buf[5] and index 5 is the status.
    const bool complete = smbus::collect_after_count_byte(total + 1, [&](unsigned i, uint8_t b) {
        if (i == total)
            status = b;
        else if (ok_count)
            r.buf[1 + i] = b;
    });
    // A fault already recorded takes precedence; without one, the missing bytes count as a
    // timeout.
    if (!complete) return fault::last() != KESP_FAULT_NONE ? fault::last() : KESP_FAULT_TIMEOUT;
    if (!ok_count) return KESP_FAULT_BAD_REPLY;
    if (status != kNativeOk) return status == kBoardFailure ? KESP_FAULT_ADDRESS_NACK : KESP_FAULT_BAD_STATUS;
    // The length is set only on success, so after a failure the message keeps its former len.
    r.len = 1 + total;
    return KESP_FAULT_NONE;
}

}  // namespace

// Sends nothing. The steps point into the messages' buffers, which must stay valid until the reply
// is parsed. A write of one byte gives Start, SendAddress, SendData, Stop.
bool portable_steps(Message* m, unsigned n, std::vector<Step>& steps) {
    steps.clear();
    for (unsigned i = 0; i < n; ++i) {
        // What follows a count byte depends on its value, so such a list cannot be laid out
        // beforehand.
        if (m[i].recv_len) return false;
        append_message_steps(m[i], i, steps);
    }
    steps.push_back({Step::Stop, 0});
    return true;
}

bool is_block_read(const NativePlan& p) { return p.sub == kBlockReadSub || p.sub == kBlockReadPECSub; }

// Matches the list against the shapes the native commands can carry: the address alone, a single
// write or read, and a write followed by a read from the same address. Any other list, or a
// sub-command the board lacks, leaves sub at 0.
NativePlan plan_native(const Message* m, unsigned n) {
    NativePlan p;
    // A counted read also has len 0 before it runs, so recv_len must be tested too, or it would be
    // taken for a quick command.
    if (n == 1 && m[0].len == 0 && !m[0].recv_len) {
        // The address alone: the board's quick command, as given; a write
        // of nothing also goes as a write-then-read of nothing.
        if (board_has(kQuickSub)) {
            p.sub = kQuickSub;
            p.command[0] = kNativeCode;
            p.command[1] = kQuickSub;
            p.command[2] = address_byte(m[0]);
            p.command_len = 3;
            p.reply_len = 1;
        } else if (!m[0].read) {
            plan_write_then_read(p, m[0].addr7, &m[0], nullptr);
        }
    } else if (n == 1 && !m[0].recv_len) {
        // The message goes in as either the write or the read half, and the other half is null.
        plan_write_then_read(p, m[0].addr7, m[0].read ? nullptr : &m[0], m[0].read ? &m[0] : nullptr);
    } else if (n == 2 && m[0].addr7 == m[1].addr7 && !m[0].read && m[1].read && m[0].len != 0) {
        if (!m[1].recv_len) {
            // An empty read after a write is left to the portable form, which reads one byte and
            // drops it.
            if (m[1].len != 0) plan_write_then_read(p, m[0].addr7, &m[0], &m[1]);
        } else if (m[0].len == 1 && m[1].extra <= 1) {
            // The native block read has room for a single command byte, hence the write of exactly
            // one byte. One extra byte selects the PEC form; more than one has no native form.
            const uint8_t sub = m[1].extra == 0 ? kBlockReadSub : kBlockReadPECSub;
            if (board_has(sub)) {
                p.sub = sub;
                p.command[0] = kNativeCode;
                p.command[1] = sub;
                p.command[2] = uint8_t(m[0].addr7 << 1);
                p.command[3] = m[0].buf[0];
                p.command_len = 4;
                p.reply_len = 1;
            }
        }
    }
    return p;
}

int parse_native(const NativePlan& p, const Message* m, unsigned n, const uint8_t* reply, unsigned reply_count) {
    if (reply_count < p.reply_len) return short_reply_fault(reply_count);
    if (reply_count > p.reply_len) return KESP_FAULT_BAD_REPLY;
    // The status is the last byte, after any data.
    const uint8_t status = reply[p.reply_len - 1];
    if (status == kBoardFailure) return KESP_FAULT_ADDRESS_NACK;
    if (status != kNativeOk) return KESP_FAULT_BAD_STATUS;
    const Message& last = m[n - 1];
    // Data is copied only once the status is good, so a failed native read leaves the buffer
    // untouched, unlike parse, which stores as it goes. The bytes belong to the last message
    // because a native shape has at most one read, at its end.
    if (last.read && p.reply_len > 1) std::memcpy(last.buf, reply, p.reply_len - 1);
    return KESP_FAULT_NONE;
}

// ---- whole transfers ----

int check(const Message* m, unsigned n) {
    if (!m || n == 0 || n > kMaxMessages) return KESP_FAULT_INVALID;
    for (unsigned i = 0; i < n; ++i) {
        if (m[i].addr7 > 0x7F) return KESP_FAULT_INVALID;
        // A counted read must be marked as a read and have a buffer with room for at least the
        // count byte. Other messages need a buffer only when their length is not 0.
        if (m[i].recv_len ? !m[i].read || m[i].room == 0 || !m[i].buf : m[i].len != 0 && !m[i].buf)
            return KESP_FAULT_INVALID;
    }
    return KESP_FAULT_NONE;
}

int from_api(const KespI2CMessage* messages, unsigned count, Message* list) {
    if (!messages || count == 0 || count > kMaxMessages) return KESP_FAULT_INVALID;
    for (unsigned i = 0; i < count; ++i) {
        const KespI2CMessage& in = messages[i];
        const bool recv_len = (in.flags & KESP_I2C_M_RECV_LEN) != 0;
        // Flags other than the two known ones are refused, not ignored. A counted read without the
        // read flag passes here and is refused by check.
        if (in.addr > 0x7F || (in.flags & ~(KESP_I2C_M_RD | KESP_I2C_M_RECV_LEN)) != 0) return KESP_FAULT_INVALID;
        list[i].addr7 = uint8_t(in.addr);
        list[i].read = (in.flags & KESP_I2C_M_RD) != 0;
        list[i].recv_len = recv_len;
        // For a counted read the caller's len means the room of the buffer, so it moves to room,
        // and len stays 0 until the real length is known.
        list[i].len = recv_len ? 0 : in.len;
        list[i].buf = in.buf;
        list[i].room = recv_len ? in.len : 0;
    }
    return KESP_FAULT_NONE;
}

// Checks the list before anything is sent, then takes one of three ways: primitives, a block read
// of unknown length, or one native exchange with a fixed reply length. The outcome is recorded on
// every path, success included.
int run(Message* m, unsigned n) {
    int f = check(m, n);
    if (f == KESP_FAULT_NONE) {
        const NativePlan p = plan_native(m, n);
        if (p.sub == 0) {
            f = run_portable(m, n);
        } else if (is_block_read(p)) {
            // A block read plan exists only for a write followed by a counted read, so the last
            // message is the one to fill.
            f = run_native_block(p, m[n - 1]);
        } else if (!KespCommStringWrite(p.command, p.command_len, p.reply_len)) {
            f = fault::last();
        } else {
            f = parse_native(p, m, n, reply_buffer(), Active_Connection->getReadCount());
        }
    }
    fault::set(f);
    return f;
}

}  // namespace transfer

// ---- the API ----

using transfer::Message;

extern "C" bool KespI2CTransfer(KespI2CMessage* messages, unsigned count) {
    const BoardCall call;
    transfer::comment_messages(messages, count);
    Message list[transfer::kMaxMessages];
    int f = transfer::from_api(messages, count, list);
    if (f == KESP_FAULT_NONE) f = transfer::run(list, count);
    // Needed for a list that from_api refuses, since run, which records its own outcome, was not
    // called.
    fault::set(f);
    if (f != KESP_FAULT_NONE) {
        transfer::comment_failed(f);
        return false;
    }
    // Read bytes are already in the caller's buffers, as the list shares their pointers; only the
    // length of a counted read has to be copied back. After a failure the caller's len values are
    // unchanged.
    for (unsigned i = 0; i < count; ++i)
        if (list[i].recv_len) messages[i].len = uint16_t(list[i].len);
    return true;
}
