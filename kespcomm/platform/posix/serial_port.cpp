// Serial port over POSIX termios.
#include "platform/serial_port.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The handle holds a file descriptor here.
int fd_of(intptr_t handle) { return static_cast<int>(handle); }

struct RateEntry {
    int rate;
    speed_t speed;
};

const RateEntry kRates[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},       {19200, B19200},
    {38400, B38400},   {57600, B57600},   {115200, B115200}, {230400, B230400},   {460800, B460800},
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

// serial_struct's flags are an int; the kernel's flag constants are unsigned.
constexpr int kLowLatencyFlag = static_cast<int>(ASYNC_LOW_LATENCY);

}  // namespace

struct SerialPort::Saved {
    pid_t opener = 0;  // the process that opened the port
    termios line{};
    bool low_latency_changed = false;
    int serial_flags = 0;  // ASYNC_* flags before set_low_latency
};

SerialPort::~SerialPort() { close(); }

bool SerialPort::open(const char* path) {
    close();
    int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        last_error_ = errno;
        return false;
    }
    // Exclusive mode does not hold against root; the lock does, between
    // programs that take it.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        last_error_ = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        return false;
    }
    auto saved = new Saved;
    if (tcgetattr(fd, &saved->line) != 0 || ioctl(fd, TIOCEXCL) != 0) {
        last_error_ = errno;
        delete saved;
        ::close(fd);
        return false;
    }
    saved->opener = getpid();
    fd_ = fd;
    saved_ = saved;
    last_error_ = 0;
    return true;
}

void SerialPort::close() {
    if (fd_ < 0) return;
    // A forked child shares the port with its parent (the settings, the
    // exclusive use and the lock belong to the open file, not to this
    // descriptor): when it ends, it lets go of its descriptor only.
    if (getpid() != saved_->opener) {
        ::close(fd_of(fd_));
        fd_ = -1;
        delete saved_;
        saved_ = nullptr;
        return;
    }
    if (saved_->low_latency_changed) {
        serial_struct serial{};
        if (ioctl(fd_of(fd_), TIOCGSERIAL, &serial) == 0) {
            serial.flags = saved_->serial_flags;
            ioctl(fd_of(fd_), TIOCSSERIAL, &serial);
        }
    }
    // A port list may name the user's own terminal or a serial console.
    tcsetattr(fd_of(fd_), TCSANOW, &saved_->line);
    // Exclusive mode would otherwise outlive this handle on a pseudo-terminal.
    ioctl(fd_of(fd_), TIOCNXCL);
    flock(fd_of(fd_), LOCK_UN);
    ::close(fd_of(fd_));
    fd_ = -1;
    delete saved_;
    saved_ = nullptr;
}

bool SerialPort::set_low_latency() {
    serial_struct serial{};
    if (ioctl(fd_of(fd_), TIOCGSERIAL, &serial) != 0) {
        last_error_ = errno;
        return false;
    }
    if (serial.flags & kLowLatencyFlag) return true;
    const int old_flags = serial.flags;
    serial.flags |= kLowLatencyFlag;
    if (ioctl(fd_of(fd_), TIOCSSERIAL, &serial) != 0) {
        last_error_ = errno;
        return false;
    }
    saved_->low_latency_changed = true;
    saved_->serial_flags = old_flags;
    return true;
}

bool SerialPort::set_line(const SerialLineSettings& settings) {
    speed_t speed;
    if (!speed_of_rate(settings.baud_rate, speed)) {
        last_error_ = EINVAL;
        return false;
    }
    termios tio{};
    if (tcgetattr(fd_of(fd_), &tio) != 0) {
        last_error_ = errno;
        return false;
    }
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0 || tcsetattr(fd_of(fd_), TCSANOW, &tio) != 0) {
        last_error_ = errno;
        return false;
    }
    return true;
}

bool SerialPort::set_dtr(bool high) {
    int bits = TIOCM_DTR;
    if (ioctl(fd_of(fd_), high ? TIOCMBIS : TIOCMBIC, &bits) != 0) {
        last_error_ = errno;
        return false;
    }
    return true;
}

bool SerialPort::purge_rx() {
    if (tcflush(fd_of(fd_), TCIFLUSH) != 0) {
        last_error_ = errno;
        return false;
    }
    return true;
}

bool SerialPort::purge_tx() {
    if (tcflush(fd_of(fd_), TCOFLUSH) != 0) {
        last_error_ = errno;
        return false;
    }
    return true;
}

bool SerialPort::modem_status(ModemStatus& status) {
    int bits = 0;
    if (ioctl(fd_of(fd_), TIOCMGET, &bits) != 0) {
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
    ssize_t got = ::read(fd_of(fd_), buffer, room);
    if (got >= 0) return got;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    last_error_ = errno;
    return -1;
}

bool SerialPort::wait_readable(unsigned timeout_ms) {
    pollfd pfd{fd_of(fd_), POLLIN, 0};
    int ready = poll(&pfd, 1, static_cast<int>(timeout_ms));
    return ready > 0;
}

long SerialPort::write(const char* data, size_t len) {
    ssize_t n = ::write(fd_of(fd_), data, len);
    if (n >= 0) return n;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    last_error_ = errno;
    return -1;
}

bool SerialPort::wait_writable(unsigned timeout_ms) {
    pollfd pfd{fd_of(fd_), POLLOUT, 0};
    return poll(&pfd, 1, static_cast<int>(timeout_ms)) > 0;
}

std::string SerialPort::last_error_text() const { return std::strerror(last_error_); }
