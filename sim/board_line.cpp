#include "sim/board_line.h"

#include <algorithm>
#include <vector>

namespace kespsim {

BoardLine::Clock::duration BoardLine::byte_time(uint32_t rate) {
    if (rate == 0) return Clock::duration::zero();
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(10'000'000'000ull / rate));
}

BoardLine::Clock::duration BoardLine::wire_byte_time(const Board& board) const {
    return board.settings().wire_time ? byte_time(board.line_rate()) : Clock::duration::zero();
}

void BoardLine::from_host(Board& board, const void* data, size_t len, Clock::time_point now) {
    const Clock::duration bt = wire_byte_time(board);
    std::vector<std::string> replies;
    std::vector<uint64_t> bus_ns;
    if (bt == Clock::duration::zero()) {
        board.receive(data, len, replies, &bus_ns);
        for (size_t i = 0; i < replies.size(); ++i) schedule_reply(board.settings(), replies[i], now, bt, bus_ns[i]);
        return;
    }
    // Byte by byte, so that each reply starts when its own command is complete.
    Clock::time_point t = std::max(now, host_line_free_);
    const auto* p = static_cast<const char*>(data);
    for (size_t i = 0; i < len; ++i) {
        t += bt;
        replies.clear();
        bus_ns.clear();
        board.receive(p + i, 1, replies, &bus_ns);
        for (size_t j = 0; j < replies.size(); ++j) schedule_reply(board.settings(), replies[j], t, bt, bus_ns[j]);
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
                               Clock::duration bt, uint64_t bus_ns) {
    // The board works through its commands one after another: each one's bus
    // work starts when it is complete and the one before is done.
    const Clock::time_point ready = std::max(done, board_busy_until_) + std::chrono::microseconds(s.reply_delay_us) +
                                    std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(bus_ns));
    board_busy_until_ = ready;
    size_t piece = s.reply_piece_bytes == BoardSettings::kHalfReply ? (reply.size() + 1) / 2 : s.reply_piece_bytes;
    Clock::time_point t = ready;
    for (size_t j = 0; j < reply.size(); ++j) {
        if (j > 0 && piece > 0 && j % piece == 0) t += std::chrono::microseconds(s.reply_piece_gap_us);
        if (j + 1 == reply.size()) t += std::chrono::microseconds(s.last_byte_delay_us);
        t = std::max(t, board_line_free_) + bt;
        board_line_free_ = t;
        push(t, reply[j]);
    }
}

void BoardLine::push(Clock::time_point at, char byte) {
    if (arrivals_.empty() || arrivals_.back().at != at) arrivals_.push_back({at, {}});
    arrivals_.back().bytes += byte;
    ++pending_;
}

void BoardLine::drop_unarrived(Clock::time_point now) {
    while (!arrivals_.empty() && arrivals_.back().at > now) {
        pending_ -= arrivals_.back().bytes.size();
        arrivals_.pop_back();
    }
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
