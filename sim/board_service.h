// What a server of one simulated board does whatever carries the bytes (a
// pty, a Telnet connection): the board and its line under one lock, the
// host's bytes and purges in, the arrived replies out, for a serving thread.
// The servers derive from it; tests reach the board through with_board().
#ifndef SIM_BOARD_SERVICE_H
#define SIM_BOARD_SERVICE_H

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/board_line.h"

namespace kespsim {

class BoardService {
public:
    explicit BoardService(BoardSettings settings) : board_(std::move(settings)) {}
    BoardService(const BoardService&) = delete;
    BoardService& operator=(const BoardService&) = delete;

    // Runs f(Board&) under the server's lock: settings and device state may be
    // read or changed between the host's operations.
    template <typename F>
    decltype(auto) with_board(F&& f) {
        std::lock_guard<std::mutex> lock(mutex_);
        return f(board_);
    }

    // Reply bytes the host has not read yet and the transport does not hold:
    // at most about kMaxUnread. Past that the server stops taking the host's
    // bytes until the host reads, like a board whose output is held up.
    static constexpr size_t kMaxUnread = 64 * 1024;
    size_t unread_bytes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return out_.size() + line_.pending_bytes();
    }

    // The groups of bytes that have arrived at the host's end since the last
    // call, with their times on the modelled line (not the transport's),
    // oldest first.
    std::vector<Delivery> take_deliveries() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Delivery> v(log_.begin(), log_.end());
        log_.clear();
        return v;
    }

protected:
    using Clock = std::chrono::steady_clock;

    // The following are called with mutex_ held.
    // The host's bytes reach the board now.
    void host_wrote(const void* data, size_t len) { line_.from_host(board_, data, len, Clock::now()); }
    // The host purged its receive queue without a reset line: the board was
    // reset and released, and sends its banner.
    void host_purged() {
        board_.hold_reset();
        drop_replies();
        line_.send(board_, board_.release_reset(), Clock::now());
    }
    // Everything on its way to the host is lost.
    void drop_replies() {
        line_.clear();
        out_.clear();
    }
    // Whether the host's bytes may be taken now (see kMaxUnread); `held` are
    // bytes the transport holds beside out_.
    bool takes_input(size_t held = 0) const { return held + out_.size() + line_.pending_bytes() < kMaxUnread; }
    // Nanoseconds until the next reply byte arrives (at most half a second),
    // -1 when none is on its way: a poll time-out.
    int poll_timeout_ns() const;
    // Moves the reply bytes that have arrived by now to out_.
    void take_arrived() { line_.take_arrived(Clock::now(), out_, &log_); }

    Board board_;
    std::mutex mutex_;
    BoardLine line_;  // replies on their way
    std::deque<Delivery> log_;
    std::string out_;  // bytes arrived that the transport has not taken yet
};

}  // namespace kespsim

#endif
