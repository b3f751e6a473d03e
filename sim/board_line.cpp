/*
 * Works out when each byte between host and board arrives, and keeps the replies as a queue
 * ordered by arrival time. from_host() feeds the board and hands its replies to schedule_reply(),
 * which finds when each is ready; send_reply_bytes() spaces the bytes and push() files them,
 * joining bytes of equal time. The take and drop methods then empty the queue from one end or the
 * other. Three time points, for the host's line, the board's work and the board's line, make new
 * traffic wait for what came before, and pending_ must follow every change to arrivals_.
 */
#include "sim/board_line.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace kespsim {

BoardLine::Clock::duration BoardLine::byte_time(uint32_t rate) {
    if (rate == 0) return Clock::duration::zero();
    // 10 bits in nanoseconds: 115200 bit/s gives 86805 ns, rounded down.
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(10'000'000'000ull / rate));
}

BoardLine::Clock::duration BoardLine::wire_byte_time(const Board& board) const {
    return board.settings().wire_time ? byte_time(board.line_rate()) : Clock::duration::zero();
}

void BoardLine::from_host(Board& board, const void* data, size_t len, Clock::time_point now) {
    const Clock::duration bt = wire_byte_time(board);
    std::vector<std::string> replies;
    std::vector<Board::ReplyInfo> info;
    if (bt == Clock::duration::zero()) {
        board.receive(data, len, replies, &info);
        for (size_t i = 0; i < replies.size(); ++i) schedule_reply(board.settings(), replies[i], now, bt, info[i]);
        return;
    }
    // Byte by byte, so that each reply starts when its own command is complete.
    Clock::time_point t = std::max(now, host_line_free_);
    const auto* p = static_cast<const char*>(data);
    for (size_t i = 0; i < len; ++i) {
        t += bt;
        replies.clear();
        info.clear();
        board.receive(p + i, 1, replies, &info);
        for (size_t j = 0; j < replies.size(); ++j) schedule_reply(board.settings(), replies[j], t, bt, info[j]);
    }
    host_line_free_ = t;
}

void BoardLine::send(const Board& board, const std::string& bytes, Clock::time_point now) {
    const Clock::duration bt = wire_byte_time(board);
    Clock::time_point t = std::max(now, board_line_free_);
    for (char c : bytes) push(t += bt, c);
    board_line_free_ = t;
}

void BoardLine::schedule_reply(const BoardSettings& s, const std::string& reply, Clock::time_point done,
                               Clock::duration bt, const Board::ReplyInfo& info) {
    // The board works through its commands one after another: each one's bus
    // work starts when it is complete and the one before is done.
    const Clock::time_point ready = std::max(done, board_busy_until_) + std::chrono::microseconds(s.reply_delay_us) +
                                    std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(info.bus_ns));
    // Two commands of 150 us each, complete at 0 and 20 us, are ready at 150 and 300 us.
    board_busy_until_ = ready;
    const bool apart = info.surplus > 0 && (s.reply_surplus_before_next || s.reply_surplus_delay_us > 0);
    const std::string own = apart ? reply.substr(0, reply.size() - info.surplus) : reply;
    Clock::time_point t = ready;
    // Surplus held back from an earlier reply goes first, without the banner's gap between bytes.
    if (!held_surplus_.empty()) {
        t = send_reply_bytes(s, held_surplus_, t, bt, Clock::duration::zero());
        held_surplus_.clear();
    }
    const auto gap = info.banner ? std::chrono::microseconds(s.restart_banner_gap_us) : std::chrono::microseconds(0);
    const Clock::time_point end = send_reply_bytes(s, own, t, bt, gap);
    move_late_after(ready, end, bt);
    if (!apart) return;
    const std::string surplus = reply.substr(own.size());
    if (s.reply_surplus_before_next) {
        held_surplus_ += surplus;
        return;
    }
    // These bytes leave board_line_free_ alone, so a later reply need not wait for them and may be
    // filed ahead of them.
    Clock::time_point late_at = end + std::chrono::microseconds(s.reply_surplus_delay_us);
    for (char c : surplus) push(late_at += bt, c, true);
}

BoardLine::Clock::time_point BoardLine::send_reply_bytes(const BoardSettings& s, const std::string& bytes,
                                                         Clock::time_point t, Clock::duration bt,
                                                         Clock::duration byte_gap) {
    // Half rounds up: 5 bytes go as 3 and 2. A piece of 0 means no split.
    size_t piece = s.reply_piece_bytes == BoardSettings::kHalfReply ? (bytes.size() + 1) / 2 : s.reply_piece_bytes;
    for (size_t j = 0; j < bytes.size(); ++j) {
        if (j > 0 && byte_gap > Clock::duration::zero()) t += byte_gap;
        if (j > 0 && piece > 0 && j % piece == 0) t += std::chrono::microseconds(s.reply_piece_gap_us);
        if (j + 1 == bytes.size()) t += std::chrono::microseconds(s.last_byte_delay_us);
        // With no wire time and no delays all bytes get the same time, and push() joins them into
        // one arrival.
        t = std::max(t, board_line_free_) + bt;
        board_line_free_ = t;
        push(t, bytes[j]);
    }
    return t;
}

void BoardLine::move_late_after(Clock::time_point from, Clock::time_point to, Clock::duration bt) {
    // Collected first and pushed afterwards, since push() inserts into the deque being walked.
    std::string moved;
    for (auto it = arrivals_.begin(); it != arrivals_.end();) {
        if (it->late && it->at > from && it->at <= to) {
            moved += it->bytes;
            // push() below counts these bytes again.
            pending_ -= it->bytes.size();
            it = arrivals_.erase(it);
        } else {
            ++it;
        }
    }
    Clock::time_point t = to;
    // Without wire time one clock tick is used, so that the moved bytes still come strictly after
    // the reply.
    for (char c : moved) push(t += bt == Clock::duration::zero() ? Clock::duration(1) : bt, c, true);
}

void BoardLine::push(Clock::time_point at, char byte, bool late) {
    // In order of arrival: late bytes may already wait further on.
    auto it = arrivals_.end();
    while (it != arrivals_.begin() && std::prev(it)->at > at) --it;
    // Late bytes are kept apart even at an equal time, so that move_late_after() can shift them
    // without the reply's own.
    if (it != arrivals_.begin() && std::prev(it)->at == at && std::prev(it)->late == late) {
        std::prev(it)->bytes += byte;
    } else {
        arrivals_.insert(it, Arrival{at, std::string(1, byte), late});
    }
    ++pending_;
}

void BoardLine::drop_unarrived(Clock::time_point now) {
    // The queue is in time order, so the entries that have not arrived are all at the back.
    while (!arrivals_.empty() && arrivals_.back().at > now) {
        pending_ -= arrivals_.back().bytes.size();
        arrivals_.pop_back();
    }
    held_surplus_.clear();
    // Pulled back to `now`, so that new traffic does not wait behind what was just discarded;
    // earlier times stay.
    host_line_free_ = std::min(host_line_free_, now);
    board_busy_until_ = std::min(board_busy_until_, now);
    board_line_free_ = std::min(board_line_free_, now);
}

void BoardLine::drop_arrived(Clock::time_point now) {
    std::string dropped;
    take_arrived(now, dropped);
}

void BoardLine::clear() {
    arrivals_.clear();
    held_surplus_.clear();
    pending_ = 0;
    host_line_free_ = board_busy_until_ = board_line_free_ = Clock::time_point{};
}

void BoardLine::record(std::deque<Delivery>& log, Clock::time_point at, size_t bytes) {
    if (log.size() == kLogSize) log.pop_front();
    log.push_back({at, bytes});
}

void BoardLine::take_arrived(Clock::time_point now, std::string& out, std::deque<Delivery>* log) {
    while (!arrivals_.empty() && arrivals_.front().at <= now) {
        out += arrivals_.front().bytes;
        if (log) record(*log, arrivals_.front().at, arrivals_.front().bytes.size());
        pending_ -= arrivals_.front().bytes.size();
        arrivals_.pop_front();
    }
}

void BoardLine::take_first(size_t count, std::string& out) {
    while (count > 0 && !arrivals_.empty()) {
        std::string& bytes = arrivals_.front().bytes;
        // May take part of a group; the rest keeps its arrival time.
        size_t n = std::min(count, bytes.size());
        out.append(bytes, 0, n);
        bytes.erase(0, n);
        pending_ -= n;
        count -= n;
        if (bytes.empty()) arrivals_.pop_front();
    }
}

BoardLine::Clock::time_point BoardLine::next_arrival() const {
    return arrivals_.empty() ? Clock::time_point::max() : arrivals_.front().at;
}

}  // namespace kespsim
