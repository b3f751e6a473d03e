// A plain serial client of a simulated board's pseudo-terminal, with no
// kespcomm involved: raw mode at a given speed, non-blocking reads with poll.
#ifndef TESTS_SUPPORT_PTY_CLIENT_H
#define TESTS_SUPPORT_PTY_CLIENT_H

#include <termios.h>

#include <string>

class PtyClient {
public:
    explicit PtyClient(const std::string& path, speed_t speed = B115200);
    ~PtyClient();
    PtyClient(const PtyClient&) = delete;
    PtyClient& operator=(const PtyClient&) = delete;

    int fd() const { return fd_; }
    void set_speed(speed_t speed);
    // Receive purge: the simulated board takes it as a reset and sends its banner.
    void purge();
    // Writes all the bytes (the test fails when the port takes fewer).
    void send(const std::string& bytes);
    // Collects until `count` bytes have arrived or `timeout_ms` has passed.
    std::string receive(size_t count, int timeout_ms = 2000);
    std::string exchange(const std::string& bytes, size_t count, int timeout_ms = 2000);

private:
    int fd_ = -1;
};

#endif
