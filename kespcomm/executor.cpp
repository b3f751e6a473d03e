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

// The frame of a string on a board without the trailer: the SCL clock
// query, which every board answers.
const protocol::Plan& scl_frame() {
    static const protocol::Plan query = protocol::scl_query(nullptr);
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
    // The query that ends the string and whose answer is checked: the
    // trailer, the frame of replies without a status byte, or none.
    const protocol::Plan* frame = nullptr;
};

class Runner {
public:
    Runner(KespBoard& board, protocol::Plan* plans, int* faults, const Options& o)
        : board_(board), plans_(plans), faults_(faults), o_(o) {}

    unsigned sent_count = 0;

    bool run(unsigned n) {
        const unsigned trailer_command = o_.trailer ? unsigned(trailer().command.size()) : 0;
        const unsigned command_room =
            o_.max_command_bytes > trailer_command ? o_.max_command_bytes - trailer_command : 0;
        // Room for a plan's reply and command with the frame its string may need.
        // (The trailer, when asked for, frames every string already.)
        const auto frame_reply = [&](bool framed) {
            return framed && !o_.trailer ? unsigned(own_frame().reply_len) : 0u;
        };
        const auto frame_command = [&](bool framed) {
            return framed && !o_.trailer ? unsigned(own_frame().command.size()) : 0u;
        };
        const unsigned reply_room = kMaxReplyBytes - trailer_reply();
        const auto fits = [&](const protocol::Plan& p) {
            return !p.run_alone && p.reply_len + frame_reply(p.needs_frame) <= reply_room;
        };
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
            bool framed = false;
            while (i < n && fits(plans_[i])) {
                const bool with_frame = framed || plans_[i].needs_frame;
                if (i != s.first && (reply_len + plans_[i].reply_len + frame_reply(with_frame) > reply_room ||
                                     command_len + plans_[i].command.size() + frame_command(with_frame) > command_room))
                    break;
                reply_len += plans_[i].reply_len;
                command_len += plans_[i].command.size();
                framed = with_frame;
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
    // The frame a string without the trailer gets when a reply in it has no
    // status byte: the trailer where the board answers it (on USB its answer
    // also ends the wait for the latency timer), else the SCL clock query.
    const protocol::Plan& own_frame() const { return board_takes_trailer(board_) ? trailer() : scl_frame(); }
    bool needs_frame(const String& s) const {
        for (unsigned k = s.first; k < s.first + s.count; ++k)
            if (plans_[k].needs_frame) return true;
        return false;
    }
    Connection& link() { return *board_.active_link; }

    void set_all(const String& s, int fault) {
        for (unsigned k = s.first; k < s.first + s.count; ++k) faults_[k] = fault;
    }
    void note_faults(const String& s) {
        for (unsigned k = s.first; k < s.first + s.count; ++k) all_ = all_ && faults_[k] == KESP_FAULT_NONE;
    }
    bool stopped() const { return !all_ && o_.stop_at_failure; }
    bool string_succeeded(const String& s) const {
        for (unsigned k = s.first; k < s.first + s.count; ++k)
            if (faults_[k] != KESP_FAULT_NONE) return false;
        return true;
    }

    void build(String& s) {
        for (unsigned k = s.first; k < s.first + s.count; ++k) {
            s.command.insert(s.command.end(), plans_[k].command.begin(), plans_[k].command.end());
            s.expected += plans_[k].reply_len;
        }
        s.frame = o_.trailer ? &trailer() : needs_frame(s) ? &own_frame() : nullptr;
        if (s.frame) {
            s.command.insert(s.command.end(), s.frame->command.begin(), s.frame->command.end());
            s.expected += s.frame->reply_len;
        }
    }

    void comment(const String& s) {
        for (unsigned k = s.first; k < s.first + s.count; ++k)
            if (plans_[k].comment) plans_[k].comment();
    }

    // One two-byte plan (with its frame, if any).
    bool two_byte_write(const String& s) const {
        return o_.two_byte_writes && s.count == 1 && plans_[s.first].command.size() == 2 &&
               s.command.size() == 2 + (s.frame ? s.frame->command.size() : 0);
    }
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
            exchange(s);
            if (worth_another_try(s)) {
                listing_comment(false, "its reply was not the one asked for: the read is tried once more");
                for (unsigned k = s.first; k < s.first + s.count; ++k) faults_[k] = KESP_FAULT_NONE;
                all_ = all_before_;
                exchange(s);
            }
            return;
        }
        s.ahead = channel_send_ahead(board_, s.command.data(), unsigned(s.command.size()));
        in_flight_.push_back(std::move(s));
    }

    bool all_before_ = true;  // all_ before the string exchange() last carried out

    void exchange(const String& s) {
        all_before_ = all_;
        if (two_byte_write(s)) channel_debug_two_byte_write(s.command[0], s.command[1], s.expected);
        const bool sent = channel_exchange(board_, caller(s), s.command.data(), unsigned(s.command.size()), s.expected);
        judge(s, sent);
        // The reply the caller reads back (KespCommResultChar) is its own,
        // without the frame's; a reply that failed stays whole (the next
        // resynchronisation looks into it for a banner).
        if (s.frame && !o_.trailer && string_succeeded(s))
            board_.active_link->keep_first(s.expected - s.frame->reply_len);
    }

    // The frame's answer in its place: its status, and for the trailer the
    // mask the board answered the capability query with (another command's
    // reply may end with the same status byte).
    bool frame_answered(const protocol::Plan& frame, const uint8_t* answer) const {
        if (frame.judge(answer) != KESP_FAULT_NONE) return false;
        const uint16_t mask = uint16_t(answer[0] | answer[1] << 8);
        return &frame != &trailer() || board_.reported_mask == 0 || mask == board_.reported_mask;
    }

    // A string of reads that change nothing whose reply was not theirs (a
    // byte out of place, the board starting afresh): once more, after the
    // link has resynchronised.
    bool worth_another_try(const String& s) const {
        if (!link_ok_ || !board_.active_link->is_open()) return false;
        bool bad_reply = false;
        for (unsigned k = s.first; k < s.first + s.count; ++k) {
            if (!plans_[k].repeatable) return false;
            bad_reply = bad_reply || faults_[k] == KESP_FAULT_BAD_REPLY;
        }
        return bad_reply;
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
            // So too a reply that shows the board started afresh.
            const bool refused = fault::last() == KESP_FAULT_BAD_REPLY && !l.resync_answered_wrongly() && got > 0;
            set_all(s, refused ? KESP_FAULT_BAD_REPLY : fault::last());
            if (!refused) {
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
        if (answered && s.frame && got < s.expected) {
            // The plans' replies came, the frame's not whole: nothing shows they are theirs.
            set_all(s, KESP_FAULT_BAD_REPLY);
            answered = false;
        }
        if (!answered) {
            link_ok_ = false;
            link_fault_ = unanswered;
        } else if (s.count > 0) {
            if (got > s.expected) faults_[s.first + s.count - 1] = KESP_FAULT_BAD_REPLY;
            // The frame's answer out of place: a byte of the reply is too.
            if (s.frame && got >= s.expected && !frame_answered(*s.frame, reply + s.expected - s.frame->reply_len)) {
                set_all(s, KESP_FAULT_BAD_REPLY);
                board_.active_link->mark_out_of_step();
            }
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
    if (sent) *sent = strings >= 1;
    return f;
}

}  // namespace executor
