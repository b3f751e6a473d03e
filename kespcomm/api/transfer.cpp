// The transfer layer (transfer.h) and the two API entries on it,
// KespI2CTransfer and KespSMBusTransfer.
#include "api/transfer.h"

#include <cstring>

#include "executor.h"
#include "protocol/commands.h"
#include "link/connection.h"
#include "fault.h"
#include "library.h"
#include "api/smbus_transaction.h"

namespace transfer {

// A message list in the listing: "addr=0x50 W2 R1, ...".
void comment_messages(const KespI2CMessage* messages, unsigned count) {
    if (!listing_enabled()) return;
    char text[200];
    int n = std::snprintf(text, sizeof text, "KespI2CTransfer(count=%u", count);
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

int run_steps(const std::vector<Step>& steps, bool* stopped) {
    *stopped = false;
    KespBoard& board = current_board();
    executor::Options o;
    o.trailer = executor::board_takes_trailer(board);
    const unsigned reply_room = kMaxReplyBytes - (o.trailer ? kQueryReplyBytes : 0);
    for (size_t i = 0; i < steps.size();) {
        // As many steps as their replies fit into the reply buffer.
        size_t j = i;
        unsigned reply_len = 0;
        while (j < steps.size() && reply_len + reply_length(&steps[j], 1) <= reply_room)
            reply_len += reply_length(&steps[j++], 1);
        protocol::Plan plan = protocol::i2c_steps(std::vector<Step>(steps.begin() + long(i), steps.begin() + long(j)));
        bool judged = false;
        plan.judge = [&judged, judge = std::move(plan.judge)](const uint8_t* reply) {
            judged = true;
            return judge(reply);
        };
        const int f = executor::execute_one(board, plan, o);
        // The board carries out every step of a command string it answered in
        // full, the failed ones too.
        if (judged && f != KESP_FAULT_BAD_REPLY)
            for (size_t k = i; k < j; ++k) *stopped = *stopped || steps[k].kind == Step::Stop;
        if (f != KESP_FAULT_NONE) return f;
        i = j;
    }
    return KESP_FAULT_NONE;
}

namespace {

// Ends a failed portable transfer with a stop, unless one reached the board;
// the fault stays that of the failure.
int end_failed(int f, bool stopped) {
    if (!stopped) {
        const fault::Keep keep;
        protocol::Plan stop = protocol::i2c_stop();
        executor::execute_one(current_board(), stop, executor::plain_call());
    }
    fault::set(f);
    return f;
}

bool valid_block_count(unsigned count) { return count >= 1 && count <= KESP_I2C_RECV_LEN_MAX; }

int run_portable(Message* m, unsigned n) {
    std::vector<Step> steps;
    bool stopped = false;
    for (unsigned i = 0; i < n; ++i) {
        Message& msg = m[i];
        protocol::append_message_steps(msg, i, steps);
        if (msg.recv_len) {
            // The count byte decides what follows: the steps so far go first.
            steps.push_back({Step::Receive, 0x01, &msg.buf[0]});
            const int f = run_steps(steps, &stopped);
            if (f != KESP_FAULT_NONE) return end_failed(f, stopped);
            steps.clear();
            const unsigned count = msg.buf[0];
            const unsigned total = count + msg.extra;
            if (!valid_block_count(count) || 1 + total > msg.room) {
                // The device expects to send more: one byte not acknowledged ends its turn.
                {
                    fault::Keep keep;
                    const std::vector<Step> end = {{Step::Receive, 0x00}, {Step::Stop, 0}};
                    run_steps(end, &stopped);
                }
                fault::set(KESP_FAULT_BAD_REPLY);
                return KESP_FAULT_BAD_REPLY;
            }
            for (unsigned k = 0; k < total; ++k)
                steps.push_back({Step::Receive, uint8_t(k + 1 < total ? 0x01 : 0x00), &msg.buf[1 + k]});
            msg.len = 1 + total;
        }
    }
    steps.push_back({Step::Stop, 0});
    const int f = run_steps(steps, &stopped);
    return f == KESP_FAULT_NONE ? f : end_failed(f, stopped);
}

// ---- native commands ----

// A native block read: the count byte first, the rest collected after it.
int run_native_block(const NativePlan& p, Message& r) {
    int f = smbus::native_block_read_request(p.command, p.command_len);
    if (f != KESP_FAULT_NONE) return f;
    const unsigned count = KespCommResultChar(0);
    // The board reads a count of 0 as 256, and every byte it reads comes.
    const unsigned board_count = count == 0 ? 256 : count;
    const unsigned total = board_count + r.extra;
    uint8_t status = 0;
    const bool ok_count = valid_block_count(count) && 1 + total <= r.room;
    if (ok_count) r.buf[0] = uint8_t(count);
    const bool complete = smbus::collect_after_count_byte(total + 1, [&](unsigned i, uint8_t b) {
        if (i == total)
            status = b;
        else if (ok_count)
            r.buf[1 + i] = b;
    });
    if (!complete) return fault::last() != KESP_FAULT_NONE ? fault::last() : KESP_FAULT_TIMEOUT;
    if (!ok_count) return KESP_FAULT_BAD_REPLY;
    f = protocol::native_status_fault(status);
    if (f != KESP_FAULT_NONE) return f;
    r.len = 1 + total;
    return KESP_FAULT_NONE;
}

}  // namespace

// ---- whole transfers ----

int check(const Message* m, unsigned n) { return n > kMaxMessages ? KESP_FAULT_INVALID : protocol::check(m, n); }

protocol::Capabilities board_capabilities() {
    const KespBoard& board = current_board();
    return {*board.use_native, *board.native_mask};
}

NativePlan plan_native(const Message* m, unsigned n) { return protocol::plan_native(board_capabilities(), m, n); }

int from_api(const KespI2CMessage* messages, unsigned count, Message* list) {
    if (!messages || count == 0 || count > kMaxMessages) return KESP_FAULT_INVALID;
    for (unsigned i = 0; i < count; ++i) {
        const KespI2CMessage& in = messages[i];
        const bool recv_len = (in.flags & KESP_I2C_M_RECV_LEN) != 0;
        if (in.addr > 0x7F || (in.flags & ~(KESP_I2C_M_RD | KESP_I2C_M_RECV_LEN)) != 0) return KESP_FAULT_INVALID;
        list[i].addr7 = uint8_t(in.addr);
        list[i].read = (in.flags & KESP_I2C_M_RD) != 0;
        list[i].recv_len = recv_len;
        list[i].len = recv_len ? 0 : in.len;
        list[i].buf = in.buf;
        list[i].room = recv_len ? in.len : 0;
    }
    return KESP_FAULT_NONE;
}

int run(Message* m, unsigned n) {
    int f = transfer::check(m, n);
    if (f == KESP_FAULT_NONE) {
        const NativePlan p = plan_native(m, n);
        if (p.sub == 0) {
            f = run_portable(m, n);
        } else if (is_block_read(p)) {
            f = run_native_block(p, m[n - 1]);
        } else {
            executor::Options o;
            o.trailer = executor::board_takes_trailer(current_board());
            protocol::Plan plan = protocol::i2c_native(p, m, n);
            f = executor::execute_one(current_board(), plan, o);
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
    fault::set(f);
    if (f != KESP_FAULT_NONE) {
        transfer::comment_failed(f);
        return false;
    }
    for (unsigned i = 0; i < count; ++i)
        if (list[i].recv_len) messages[i].len = uint16_t(list[i].len);
    return true;
}
