// Serial port over POSIX termios.
#include "platform/serial_port.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/clock.h"

namespace {

struct RateEntry {
    int rate;
    speed_t speed;
};

const RateEntry kRates[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},
    {38400, B38400},   {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800},
    {500000, B500000}, {576000, B576000}, {921600, B921600}, {1000000, B1000000},
};

bool speed_of_rate(int rate, speed_t& speed) {
    for (const RateEntry& entry : kRates) {
        if (entry.rate == rate) {
            speed = entry.speed;
            return true;
        }
    }
    return false;
}

// How long a write may wait for room in the driver's transmit queue.
constexpr unsigned kWriteRoomTimeoutMs = 1000;

}  // namespace

std::vector<std::string> default_serial_ports() { return {"/dev/ttyS0", "/dev/ttyS1"}; }

char serial_port_list_separator() { return ':'; }

SerialPort::~SerialPort() { close(); }

bool SerialPort::open(const char* path) {
    close();
    int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        last_error_ = errno;
        return false;
    }
    if (ioctl(fd, TIOCEXCL) != 0) {
        last_error_ = errno;
        ::close(fd);
        return false;
    }
    fd_ = fd;
    last_error_ = 0;
    return true;
}

void SerialPort::close() {
    if (fd_ < 0) return;
    // Exclusive mode would otherwise outlive this handle on a pseudo-terminal.
    ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
}

bool SerialPort::set_line(const SerialLineSettings& settings) {
    speed_t speed;
    if (!speed_of_rate(settings.baud_rate, speed)) {
        last_error_ = EINVAL;
        return false;
    }
    termios tio {};
    if (tcgetattr(fd_, &tio) != 0) {
        last_error_ = errno;
        return false;
    }
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0 || tcsetattr(fd_, TCSANOW, &tio) != 0) {
        last_error_ = errno;
        return false;
    }
    return true;
}

bool SerialPort::set_dtr(bool high) {
    int bits = TIOCM_DTR;
    if (ioctl(fd_, high ? TIOCMBIS : TIOCMBIC, &bits) != 0) {
        last_error_ = errno;
        return false;
    }
    return true;
}

bool SerialPort::purge_rx() {
    if (tcflush(fd_, TCIFLUSH) != 0) {
        last_error_ = errno;
        return false;
    }
    return true;
}

bool SerialPort::purge_tx() {
    if (tcflush(fd_, TCOFLUSH) != 0) {
        last_error_ = errno;
        return false;
    }
    return true;
}

bool SerialPort::modem_status(ModemStatus& status) {
    int bits = 0;
    if (ioctl(fd_, TIOCMGET, &bits) != 0) {
        last_error_ = errno;
        return false;
    }
    status.cts = bits & TIOCM_CTS;
    status.dsr = bits & TIOCM_DSR;
    status.ring = bits & TIOCM_RNG;
    status.carrier = bits & TIOCM_CAR;
    return true;
}

long SerialPort::read_available(char* buffer, size_t room) {
    ssize_t got = ::read(fd_, buffer, room);
    if (got >= 0) return got;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    last_error_ = errno;
    return -1;
}

bool SerialPort::wait_readable(unsigned timeout_ms) {
    pollfd pfd {static_cast<int>(fd_), POLLIN, 0};
    int ready = poll(&pfd, 1, static_cast<int>(timeout_ms));
    return ready > 0;
}

long SerialPort::write(const char* data, size_t len) {
    size_t written = 0;
    uint32_t start = tick_count_ms();
    while (written < len) {
        ssize_t n = ::write(fd_, data + written, len - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            last_error_ = errno;
            return -1;
        }
        uint32_t waited = tick_count_ms() - start;
        if (waited >= kWriteRoomTimeoutMs) break;
        pollfd pfd {static_cast<int>(fd_), POLLOUT, 0};
        poll(&pfd, 1, static_cast<int>(kWriteRoomTimeoutMs - waited));
    }
    return static_cast<long>(written);
}

std::string SerialPort::last_error_text() const { return std::strerror(last_error_); }
