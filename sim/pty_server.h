// Serves one simulated board on a pseudo-terminal, from a background thread.
// The host opens slave_path() like a serial port. A pty has no DTR line, so
// the host's receive purge (tcflush(TCIFLUSH) on the slave, which the serial
// link does when it releases reset) counts as a reset of the board: the
// board then sends its banner. The board answers only at the line rates its
// settings allow, taking the rate the host set on the slave. The server keeps
// the slave open itself, so hosts may close and re-open it.
#ifndef SIM_PTY_SERVER_H
#define SIM_PTY_SERVER_H

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/board.h"
#include "sim/board_line.h"

namespace kespsim {

class PtyServer {
public:
    explicit PtyServer(BoardSettings settings = {});
    ~PtyServer();
    PtyServer(const PtyServer&) = delete;
    PtyServer& operator=(const PtyServer&) = delete;

    // Creates the pty (slave set raw) and starts serving. False with *error set on failure.
    bool start(std::string* error = nullptr);
    // Stops the thread and closes the pty. Safe to call twice.
    void stop();
    const std::string& slave_path() const { return slave_path_; }

    // Runs f(Board&) under the server's lock: settings and device state may be
    // read or changed between the host's operations.
    template <typename F>
    decltype(auto) with_board(F&& f) {
        std::lock_guard<std::mutex> lock(mutex_);
        return f(board_);
    }

    // Reply bytes the host has not read yet and the pty does not hold: at
    // most about kMaxUnread. Past that the server stops taking the host's
    // bytes until the host reads, like a board whose output is held up.
    static constexpr size_t kMaxUnread = 64 * 1024;
    size_t unread_bytes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return out_.size() + line_.pending_bytes();
    }

    // The groups of bytes that have arrived at the host's end since the last
    // call, with their times on the modelled line (not the pty's), oldest first.
    std::vector<Delivery> take_deliveries() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Delivery> v(log_.begin(), log_.end());
        log_.clear();
        return v;
    }

private:
    using Clock = std::chrono::steady_clock;

    void run();
    void handle_packet(const unsigned char* packet, size_t len);
    void update_line_rate();
    void write_output();
    int poll_timeout_ns() const;

    Board board_;
    std::mutex mutex_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    int master_ = -1, slave_keep_ = -1;
    int wake_[2] = {-1, -1};
    std::string slave_path_;

    BoardLine line_;  // replies on their way
    std::deque<Delivery> log_;
    std::string out_;  // bytes arrived that the pty has not taken yet
};

// Line rate in bits per second of a termios speed code (0 when unknown).
uint32_t termios_speed_to_rate(unsigned speed_code);

}  // namespace kespsim

#endif
