#include "executor.h"

#include <vector>

#include "fault.h"
#include "protocol/commands.h"

namespace executor {

namespace {

// The trailer: the capability query, whose answer ends in the event character.
const protocol::Plan& trailer() {
    static const protocol::Plan query = protocol::capability_query(nullptr);
    return query;
}

// What a plan gets when the link failed before its reply was whole: the
// board gone (or absent) stays so; anything else is no reply.
int unanswered_fault(int channel_fault) {
    return channel_fault == KESP_FAULT_BOARD_GONE || channel_fault == KESP_FAULT_NO_BOARD ? channel_fault
                                                                                          : KESP_FAULT_TIMEOUT;
}

// Sends plans[0..n) as one string and judges each slice. False after a
// link fault, with *link_fault what the plans not answered got.
bool send_string(KespBoard& board, protocol::Plan* plans, unsigned n, int* faults, const Options& o, int* link_fault,
                 unsigned* sent_count) {
    std::vector<uint8_t> command;
    unsigned expected = 0;
    for (unsigned i = 0; i < n; ++i) {
        if (plans[i].comment) plans[i].comment();
        command.insert(command.end(), plans[i].command.begin(), plans[i].command.end());
        expected += plans[i].reply_len;
    }
    if (o.trailer) {
        command.insert(command.end(), trailer().command.begin(), trailer().command.end());
        expected += trailer().reply_len;
    }
    const bool two_byte_write = o.two_byte_writes && command.size() == 2;
    if (two_byte_write) channel_debug_two_byte_write(command[0], command[1], expected);
    const char* caller = two_byte_write ? "KespComm2ByteWrite" : o.caller;
    const bool sent = channel_exchange(board, caller, command.data(), unsigned(command.size()), expected);
    if (sent) ++*sent_count;
    const Connection& link = *board.active_link;
    const unsigned got = link.getReadCount();
    const uint8_t* reply = reinterpret_cast<const uint8_t*>(link.getReadBuffer());
    if (!sent) {
        // A reply longer than its commands' may hold another command's
        // bytes: none is taken, and the next string resynchronises first.
        const bool too_long =
            fault::last() == KESP_FAULT_BAD_REPLY && !link.resync_answered_wrongly() && got > expected;
        *link_fault = too_long ? KESP_FAULT_BAD_REPLY : fault::last();
        for (unsigned i = 0; i < n; ++i) faults[i] = *link_fault;
        return too_long;
    }
    *link_fault = unanswered_fault(fault::last());
    unsigned at = 0;
    bool answered = true;
    for (unsigned i = 0; i < n; ++i) {
        if (!answered || at + plans[i].reply_len > got) {
            faults[i] = answered && at < got ? KESP_FAULT_BAD_REPLY : *link_fault;
            answered = false;
            continue;
        }
        faults[i] = plans[i].judge ? plans[i].judge(reply + at) : KESP_FAULT_NONE;
        at += plans[i].reply_len;
    }
    if (!answered || n == 0) return answered;
    if (got > expected) faults[n - 1] = KESP_FAULT_BAD_REPLY;
    // The trailer's status byte out of place: a byte of the reply is too.
    if (o.trailer && got >= expected && trailer().judge(reply + expected - trailer().reply_len) != KESP_FAULT_NONE)
        for (unsigned i = 0; i < n; ++i) faults[i] = KESP_FAULT_BAD_REPLY;
    return true;
}

}  // namespace

bool execute(KespBoard& board, protocol::Plan* plans, unsigned n, int* faults, const Options& o, unsigned* sent) {
    unsigned sent_count = 0;
    const unsigned trailer_reply = o.trailer ? trailer().reply_len : 0;
    const unsigned trailer_command = o.trailer ? unsigned(trailer().command.size()) : 0;
    const unsigned reply_room = kMaxReplyBytes - trailer_reply;
    const unsigned command_room = o.max_command_bytes > trailer_command ? o.max_command_bytes - trailer_command : 0;
    bool all = true, link_ok = true;
    int link_fault = KESP_FAULT_NONE;
    const auto fits = [&](const protocol::Plan& p) { return !p.run_alone && p.reply_len <= reply_room; };
    for (unsigned i = 0; i < n;) {
        if (!fits(plans[i])) {
            if (!plans[i].run_alone)
                faults[i] = KESP_FAULT_INVALID;
            else if (!all && o.stop_at_failure)
                faults[i] = kNotRun;
            else
                faults[i] = link_ok ? plans[i].run_alone() : link_fault;
            all = all && faults[i] == KESP_FAULT_NONE;
            ++i;
            continue;
        }
        // As many plans as fit; a plan longer than the command room goes alone.
        unsigned j = i, reply_len = 0;
        size_t command_len = 0;
        while (j < n && fits(plans[j]) &&
               (j == i || (reply_len + plans[j].reply_len <= reply_room &&
                           command_len + plans[j].command.size() <= command_room))) {
            reply_len += plans[j].reply_len;
            command_len += plans[j].command.size();
            ++j;
        }
        if (!all && o.stop_at_failure) {
            for (unsigned k = i; k < j; ++k) faults[k] = kNotRun;
        } else if (!link_ok) {
            for (unsigned k = i; k < j; ++k) faults[k] = link_fault;
        } else {
            link_ok = send_string(board, plans + i, j - i, faults + i, o, &link_fault, &sent_count);
        }
        for (unsigned k = i; k < j; ++k) all = all && faults[k] == KESP_FAULT_NONE;
        i = j;
    }
    int first = KESP_FAULT_NONE;
    for (unsigned i = 0; i < n && first == KESP_FAULT_NONE; ++i)
        if (faults[i] > KESP_FAULT_NONE) first = faults[i];
    fault::set(first);
    if (sent) *sent = sent_count;
    return all;
}

int execute_one(KespBoard& board, protocol::Plan& plan, const Options& options, bool* sent) {
    int f = KESP_FAULT_NONE;
    unsigned strings = 0;
    execute(board, &plan, 1, &f, options, &strings);
    if (sent) *sent = strings == 1;
    return f;
}

}  // namespace executor
