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
#include <string>
#include <thread>

#include "sim/board_service.h"

namespace kespsim {

class PtyServer : public BoardService {
public:
    explicit PtyServer(BoardSettings settings = {});
    ~PtyServer();

    // Creates the pty (slave set raw) and starts serving. False with *error set on failure.
    bool start(std::string* error = nullptr);
    // Stops the thread and closes the pty. Safe to call twice.
    void stop();
    const std::string& slave_path() const { return slave_path_; }

private:
    void run();
    void handle_packet(const unsigned char* packet, size_t len);
    // Handles the host's purges that are waiting, without waiting.
    void take_pending_purge();
    void update_line_rate();
    void write_output();

    std::thread thread_;
    std::atomic<bool> stopping_{false};
    int master_ = -1, slave_keep_ = -1;
    int wake_[2] = {-1, -1};
    std::string slave_path_;
};

// Line rate in bits per second of a termios speed code (0 when unknown).
uint32_t termios_speed_to_rate(unsigned speed_code);

}  // namespace kespsim

#endif
