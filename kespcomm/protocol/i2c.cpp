#include "protocol/i2c.h"

#include <cstring>

#include "protocol/commands.h"

namespace protocol {

namespace {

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

unsigned step_reply_length(const Step& s) { return s.kind == Step::Receive ? 2 : 1; }

// The fault of a step whose status byte is not its success status. The board
// answers a send that was not acknowledged with the send's own code; any
// status but the acknowledge is read so, as the presence test reads it.
int fault_of_status(const Step& s) {
    if (s.kind == Step::SendAddress) return KESP_FAULT_ADDRESS_NACK;
    if (s.kind == Step::SendData) return KESP_FAULT_DATA_NACK;
    return KESP_FAULT_BAD_STATUS;
}

int short_reply_fault(unsigned reply_count) { return reply_count == 0 ? KESP_FAULT_TIMEOUT : KESP_FAULT_BAD_REPLY; }

bool plan_write_then_read(const Capabilities& caps, NativePlan& p, uint8_t addr7, const Message* w, const Message* r) {
    const unsigned write_len = w ? w->len : 0;
    const unsigned read_len = r ? r->len : 0;
    if (!caps.has(kWriteThenReadSub) || write_len > kNativeWriteMax || read_len > kNativeReadMax) return false;
    p.sub = kWriteThenReadSub;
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

}  // namespace

// ---- I2C primitives ----

unsigned reply_length(const Step* steps, unsigned n) {
    unsigned length = 0;
    for (unsigned i = 0; i < n; ++i) length += step_reply_length(steps[i]);
    return length;
}

void encode(const Step* steps, unsigned n, uint8_t* out) {
    for (unsigned i = 0; i < n; ++i) {
        *out++ = code_of(steps[i].kind);
        *out++ = operand_of(steps[i]);
    }
}

int parse(const Step* steps, unsigned n, const uint8_t* reply, unsigned reply_count, unsigned* failed_at) {
    if (failed_at) *failed_at = n;
    const unsigned expected = reply_length(steps, n);
    if (reply_count < expected) return short_reply_fault(reply_count);
    if (reply_count > expected) return KESP_FAULT_BAD_REPLY;
    unsigned at = 0;
    for (unsigned i = 0; i < n; ++i) {
        const Step& s = steps[i];
        const uint8_t received = s.kind == Step::Receive ? reply[at++] : 0;
        const uint8_t status = reply[at++];
        if (status != code_of(s.kind) + 0x10) {
            if (failed_at) *failed_at = i;
            return fault_of_status(s);
        }
        if (s.kind == Step::Receive && s.store) *s.store = received;
    }
    return KESP_FAULT_NONE;
}

void append_message_steps(Message& msg, unsigned i, std::vector<Step>& steps) {
    steps.push_back({i == 0 ? Step::Start : Step::RepeatedStart, 0});
    steps.push_back({Step::SendAddress, address_byte(msg)});
    if (!msg.read) {
        for (unsigned k = 0; k < msg.len; ++k) steps.push_back({Step::SendData, msg.buf[k]});
    } else if (msg.recv_len) {
        return;
    } else if (msg.len == 0) {
        steps.push_back({Step::Receive, 0x00});  // a read ends with a byte not acknowledged
    } else {
        for (unsigned k = 0; k < msg.len; ++k)
            steps.push_back({Step::Receive, uint8_t(k + 1 < msg.len ? 0x01 : 0x00), &msg.buf[k]});
    }
}

bool portable_steps(Message* m, unsigned n, std::vector<Step>& steps) {
    steps.clear();
    for (unsigned i = 0; i < n; ++i) {
        if (m[i].recv_len) return false;
        append_message_steps(m[i], i, steps);
    }
    steps.push_back({Step::Stop, 0});
    return true;
}

// ---- native commands ----

bool is_block_read(const NativePlan& p) { return p.sub == kBlockReadSub || p.sub == kBlockReadPECSub; }

NativePlan plan_native(const Capabilities& caps, const Message* m, unsigned n) {
    NativePlan p;
    if (n == 1 && m[0].len == 0 && !m[0].recv_len) {
        // The address alone: the board's quick command, as given; a write
        // of nothing also goes as a write-then-read of nothing.
        if (caps.has(kQuickSub)) {
            p.sub = kQuickSub;
            p.command[0] = kNativeCode;
            p.command[1] = kQuickSub;
            p.command[2] = address_byte(m[0]);
            p.command_len = 3;
            p.reply_len = 1;
        } else if (!m[0].read) {
            plan_write_then_read(caps, p, m[0].addr7, &m[0], nullptr);
        }
    } else if (n == 1 && !m[0].recv_len) {
        plan_write_then_read(caps, p, m[0].addr7, m[0].read ? nullptr : &m[0], m[0].read ? &m[0] : nullptr);
    } else if (n == 2 && m[0].addr7 == m[1].addr7 && !m[0].read && m[1].read && m[0].len != 0) {
        if (!m[1].recv_len) {
            if (m[1].len != 0) plan_write_then_read(caps, p, m[0].addr7, &m[0], &m[1]);
        } else if (m[0].len == 1 && m[1].extra <= 1) {
            const uint8_t sub = m[1].extra == 0 ? kBlockReadSub : kBlockReadPECSub;
            if (caps.has(sub)) {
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

int native_status_fault(uint8_t status) {
    if (status == kNativeOk) return KESP_FAULT_NONE;
    return status == kBoardFailure ? KESP_FAULT_ADDRESS_NACK : KESP_FAULT_BAD_STATUS;
}

int parse_native(const NativePlan& p, const Message* m, unsigned n, const uint8_t* reply, unsigned reply_count) {
    if (reply_count < p.reply_len) return short_reply_fault(reply_count);
    if (reply_count > p.reply_len) return KESP_FAULT_BAD_REPLY;
    const int f = native_status_fault(reply[p.reply_len - 1]);
    if (f != KESP_FAULT_NONE) return f;
    const Message& last = m[n - 1];
    if (last.read && p.reply_len > 1) std::memcpy(last.buf, reply, p.reply_len - 1);
    return KESP_FAULT_NONE;
}

int check(const Message* m, unsigned n) {
    if (!m || n == 0) return KESP_FAULT_INVALID;
    for (unsigned i = 0; i < n; ++i) {
        if (m[i].addr7 > 0x7F) return KESP_FAULT_INVALID;
        if (m[i].recv_len ? !m[i].read || m[i].room == 0 || !m[i].buf : m[i].len != 0 && !m[i].buf)
            return KESP_FAULT_INVALID;
    }
    return KESP_FAULT_NONE;
}

}  // namespace protocol
