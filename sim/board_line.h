// The line between the board and the host's end of it (the serial port, or
// the USB chip's receive side): when the board takes each byte the host
// wrote, and when each byte of its replies arrives at the host's end. Uses
// the board's line rate and these settings, read for each reply:
// reply_delay_us, bus_time, wire_time, reply_piece_bytes, reply_piece_gap_us,
// last_byte_delay_us. With all of them off every reply arrives at once, in
// one piece, at the time of the write. Not thread-safe.
#ifndef SIM_BOARD_LINE_H
#define SIM_BOARD_LINE_H

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>

#include "sim/board.h"

namespace kespsim {

// Bytes handed to the host together, for tests: when, and how many.
struct Delivery {
    std::chrono::steady_clock::time_point at;
    size_t bytes;
};

class BoardLine {
public:
    using Clock = std::chrono::steady_clock;
    // Bytes that reach the host's end together.
    struct Arrival {
        Clock::time_point at;
        std::string bytes;
        bool late = false;  // surplus bytes sent apart from their reply
    };

    // The host wrote these bytes at `now`. They reach the board one after
    // another (10 bit times each with wire time); each command's reply is
    // scheduled from the moment its last byte has arrived.
    void from_host(Board& board, const void* data, size_t len, Clock::time_point now);
    // Bytes the board sends by itself from `now` (the banner): one piece,
    // no reply delay, wire time as set.
    void send(const Board& board, const std::string& bytes, Clock::time_point now);

    // The board is reset: what it has not yet sent by `now` is lost; what
    // has arrived stays.
    void drop_unarrived(Clock::time_point now);
    // What has arrived by `now` is taken away (a receive purge).
    void drop_arrived(Clock::time_point now);
    void clear();

    // Moves the bytes that have arrived by `now` to the end of `out`; each
    // group of bytes that arrived together is added to *log when given.
    void take_arrived(Clock::time_point now, std::string& out, std::deque<Delivery>* log = nullptr);
    // Moves the first `count` bytes (arrived or not) to the end of `out`.
    void take_first(size_t count, std::string& out);

    const std::deque<Arrival>& arrivals() const { return arrivals_; }
    bool empty() const { return arrivals_.empty(); }
    // Arrival time of the first byte still on the line; time_point::max() when none.
    Clock::time_point next_arrival() const;
    size_t pending_bytes() const { return pending_; }

    // Duration of one byte on the wire at `rate` bits per second (10 bit
    // times; zero for rate 0).
    static Clock::duration byte_time(uint32_t rate);
    // Adds a delivery to a log that keeps the last kLogSize.
    static constexpr size_t kLogSize = 4096;
    static void record(std::deque<Delivery>& log, Clock::time_point at, size_t bytes);

private:
    Clock::duration wire_byte_time(const Board& board) const;
    void schedule_reply(const BoardSettings& settings, const std::string& reply, Clock::time_point done,
                        Clock::duration byte_time, const Board::ReplyInfo& info);
    // Sends bytes from `t` on, one after another (a gap between pieces as
    // the settings say, or `byte_gap` between all), after what the board
    // sent before; returns when the last one arrives.
    Clock::time_point send_reply_bytes(const BoardSettings& s, const std::string& bytes, Clock::time_point t,
                                       Clock::duration bt, Clock::duration byte_gap);
    // Late bytes not yet on their way when a reply that reaches past their
    // time goes out leave after it: a reply is never split.
    void move_late_after(Clock::time_point from, Clock::time_point to, Clock::duration bt);
    void push(Clock::time_point at, char byte, bool late = false);

    std::deque<Arrival> arrivals_;          // in order of arrival
    size_t pending_ = 0;                    // bytes in arrivals_
    Clock::time_point host_line_free_{};    // the last host byte reaches the board
    Clock::time_point board_busy_until_{};  // the last reply is ready to go
    Clock::time_point board_line_free_{};   // the last reply byte reaches the host
    std::string held_surplus_;              // reply_surplus_before_next: goes out before the next reply
};

}  // namespace kespsim

#endif
