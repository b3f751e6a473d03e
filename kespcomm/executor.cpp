#include "executor.h"

#include <deque>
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

// One command string: plans[first, first + count) and the trailer.
struct String {
    unsigned first = 0, count = 0;
    std::vector<uint8_t> command;
    unsigned expected = 0;  // its reply's length
    SentAhead ahead;        // when sent ahead of an outstanding reply
};

class Runner {
public:
    Runner(KespBoard& board, protocol::Plan* plans, int* faults, const Options& o)
        : board_(board), plans_(plans), faults_(faults), o_(o) {}

    unsigned sent_count = 0;

    bool run(unsigned n) {
        const unsigned reply_room = kMaxReplyBytes - trailer_reply();
        const unsigned trailer_command = o_.trailer ? unsigned(trailer().command.size()) : 0;
        const unsigned command_room =
            o_.max_command_bytes > trailer_command ? o_.max_command_bytes - trailer_command : 0;
        const auto fits = [&](const protocol::Plan& p) { return !p.run_alone && p.reply_len <= reply_room; };
        for (unsigned i = 0; i < n;) {
            if (!fits(plans_[i])) {
                drain();
                run_apart(i++);
                continue;
            }
            // As many plans as fit; a plan longer than the command room goes alone.
            String s;
            s.first = i;
            unsigned reply_len = 0;
            size_t command_len = 0;
            while (i < n && fits(plans_[i]) &&
                   (i == s.first || (reply_len + plans_[i].reply_len <= reply_room &&
                                     command_len + plans_[i].command.size() <= command_room))) {
                reply_len += plans_[i].reply_len;
                command_len += plans_[i].command.size();
                ++i;
            }
            s.count = i - s.first;
            dispatch(std::move(s));
        }
        drain();
        return all_;
    }

private:
    KespBoard& board_;
    protocol::Plan* plans_;
    int* faults_;
    const Options& o_;
    bool all_ = true, link_ok_ = true;
    int link_fault_ = KESP_FAULT_NONE;
    std::deque<String> in_flight_;

    unsigned trailer_reply() const { return o_.trailer ? trailer().reply_len : 0; }
    Connection& link() { return *board_.active_link; }

    void set_all(const String& s, int fault) {
        for (unsigned k = s.first; k < s.first + s.count; ++k) faults_[k] = fault;
    }
    void note_faults(const String& s) {
        for (unsigned k = s.first; k < s.first + s.count; ++k) all_ = all_ && faults_[k] == KESP_FAULT_NONE;
    }
    bool stopped() const { return !all_ && o_.stop_at_failure; }

    void build(String& s) {
        for (unsigned k = s.first; k < s.first + s.count; ++k) {
            s.command.insert(s.command.end(), plans_[k].command.begin(), plans_[k].command.end());
            s.expected += plans_[k].reply_len;
        }
        if (o_.trailer) {
            s.command.insert(s.command.end(), trailer().command.begin(), trailer().command.end());
            s.expected += trailer().reply_len;
        }
    }

    void comment(const String& s) {
        for (unsigned k = s.first; k < s.first + s.count; ++k)
            if (plans_[k].comment) plans_[k].comment();
    }

    bool two_byte_write(const String& s) const { return o_.two_byte_writes && s.command.size() == 2; }
    const char* caller(const String& s) const { return two_byte_write(s) ? "KespComm2ByteWrite" : o_.caller; }

    // A plan no string carries: through its own run, or refused.
    void run_apart(unsigned i) {
        if (!plans_[i].run_alone)
            faults_[i] = KESP_FAULT_INVALID;
        else if (stopped())
            faults_[i] = kNotRun;
        else
            faults_[i] = link_ok_ ? plans_[i].run_alone() : link_fault_;
        all_ = all_ && faults_[i] == KESP_FAULT_NONE;
    }

    void dispatch(String s) {
        if (o_.pipeline) {
            // At most two strings out; the next goes only while the replies are in step.
            if (in_flight_.size() >= 2 || (!in_flight_.empty() && link().out_of_step())) complete_front();
            if (!in_flight_.empty() && link().out_of_step()) drain();
        }
        if (stopped() || !link_ok_) {
            set_all(s, stopped() ? kNotRun : link_fault_);
            note_faults(s);
            return;
        }
        build(s);
        if (!o_.pipeline) {
            comment(s);
            if (two_byte_write(s)) channel_debug_two_byte_write(s.command[0], s.command[1], s.expected);
            const bool sent =
                channel_exchange(board_, caller(s), s.command.data(), unsigned(s.command.size()), s.expected);
            judge(s, sent);
            return;
        }
        s.ahead = channel_send_ahead(board_, s.command.data(), unsigned(s.command.size()));
        in_flight_.push_back(std::move(s));
    }

    void complete_front() {
        String s = std::move(in_flight_.front());
        in_flight_.pop_front();
        comment(s);
        if (!link_ok_ || link().out_of_step()) {
            // A reply before it went wrong: this one's cannot be told apart
            // from what is left of that one; the next command resynchronises.
            if (link_ok_) link_fault_ = KESP_FAULT_TIMEOUT;
            link_ok_ = false;
            link().mark_out_of_step();
            set_all(s, link_fault_);
            note_faults(s);
            return;
        }
        const bool sent = channel_receive(board_, caller(s), s.command.data(), unsigned(s.command.size()), s.expected,
                                          s.ahead, !in_flight_.empty());
        judge(s, sent);
    }

    void drain() {
        while (!in_flight_.empty()) complete_front();
    }

    // Hands each plan of the string its slice of the reply now in the link's buffer.
    void judge(const String& s, bool sent) {
        if (sent) ++sent_count;
        const Connection& l = *board_.active_link;
        const unsigned got = l.getReadCount();
        const uint8_t* reply = reinterpret_cast<const uint8_t*>(l.getReadBuffer());
        if (!sent) {
            // A reply longer than its commands' may hold another command's
            // bytes: none is taken, and the next string resynchronises first.
            const bool too_long =
                fault::last() == KESP_FAULT_BAD_REPLY && !l.resync_answered_wrongly() && got > s.expected;
            set_all(s, too_long ? KESP_FAULT_BAD_REPLY : fault::last());
            if (!too_long) {
                link_ok_ = false;
                link_fault_ = fault::last();
            }
            note_faults(s);
            return;
        }
        const int unanswered = unanswered_fault(fault::last());
        unsigned at = 0;
        bool answered = true;
        for (unsigned k = s.first; k < s.first + s.count; ++k) {
            const protocol::Plan& p = plans_[k];
            if (!answered || at + p.reply_len > got) {
                faults_[k] = answered && at < got ? KESP_FAULT_BAD_REPLY : unanswered;
                answered = false;
                continue;
            }
            faults_[k] = p.judge ? p.judge(reply + at) : KESP_FAULT_NONE;
            at += p.reply_len;
        }
        if (!answered) {
            link_ok_ = false;
            link_fault_ = unanswered;
        } else if (s.count > 0) {
            if (got > s.expected) faults_[s.first + s.count - 1] = KESP_FAULT_BAD_REPLY;
            // The trailer's status byte out of place: a byte of the reply is too.
            if (o_.trailer && got >= s.expected &&
                trailer().judge(reply + s.expected - trailer().reply_len) != KESP_FAULT_NONE)
                set_all(s, KESP_FAULT_BAD_REPLY);
        }
        note_faults(s);
    }
};

}  // namespace

bool execute(KespBoard& board, protocol::Plan* plans, unsigned n, int* faults, const Options& o, unsigned* sent) {
    Runner runner(board, plans, faults, o);
    const bool all = runner.run(n);
    int first = KESP_FAULT_NONE;
    for (unsigned i = 0; i < n && first == KESP_FAULT_NONE; ++i)
        if (faults[i] > KESP_FAULT_NONE) first = faults[i];
    fault::set(first);
    if (sent) *sent = runner.sent_count;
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
