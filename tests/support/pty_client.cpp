/*
 * Talks to the board's terminal directly through one non-blocking descriptor, opened and set to
 * raw mode by the constructor and closed by the destructor.
 */
#include "support/pty_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

PtyClient::PtyClient(const std::string& path, speed_t speed) {
    // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal.
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd_, 0) << path;
    set_speed(speed);
}

PtyClient::~PtyClient() {
    if (fd_ >= 0) ::close(fd_);
}

void PtyClient::set_speed(speed_t speed) {
    termios tio;
    tcgetattr(fd_, &tio);
    cfmakeraw(&tio);
    cfsetspeed(&tio, speed);
    tcsetattr(fd_, TCSANOW, &tio);
}

void PtyClient::purge() { tcflush(fd_, TCIFLUSH); }

void PtyClient::send(const std::string& bytes) {
    EXPECT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// The deadline is fixed at the start, so bytes trickling in do not extend it. The result may be
// shorter than `count` after a time-out, or longer, because one read takes up to 512 bytes and all
// are kept.
std::string PtyClient::receive(size_t count, int timeout_ms) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got.size() < count) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        pollfd p{fd_, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) break;
        char buf[512];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

std::string PtyClient::exchange(const std::string& bytes, size_t count, int timeout_ms) {
    send(bytes);
    return receive(count, timeout_ms);
}
