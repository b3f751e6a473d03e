// TCP over POSIX sockets.
#include "platform/tcp_socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

int fd_of(intptr_t handle) { return static_cast<int>(handle); }

bool wait_for(int fd, short events, unsigned timeout_ms) {
    pollfd p{fd, events, 0};
    int n;
    do {
        n = ::poll(&p, 1, static_cast<int>(timeout_ms));
    } while (n < 0 && errno == EINTR);
    return n > 0;
}

// One address, the socket non-blocking from the start; -1 with error set.
int connect_one(const addrinfo& address, unsigned timeout_ms, std::string& error) {
    const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0 && errno != EINPROGRESS) {
        error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    if (!wait_for(fd, POLLOUT, timeout_ms)) {
        error = "no answer within " + std::to_string(timeout_ms) + " ms";
        ::close(fd);
        return -1;
    }
    int failure = 0;
    socklen_t size = sizeof failure;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size);
    if (failure != 0) {
        error = std::strerror(failure);
        ::close(fd);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

}  // namespace

TcpSocket::~TcpSocket() { close(); }

bool TcpSocket::connect(const std::string& host, unsigned port, unsigned timeout_ms) {
    close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int looked_up = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (looked_up != 0) {
        error_ = gai_strerror(looked_up);
        return false;
    }
    for (const addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) fd_ = connect_one(*a, timeout_ms, error_);
    ::freeaddrinfo(found);
    return fd_ >= 0;
}

void TcpSocket::close() {
    if (fd_ >= 0) ::close(fd_of(fd_));
    fd_ = -1;
}

long TcpSocket::receive(char* buffer, size_t room) {
    if (fd_ < 0) return -1;
    const ssize_t n = ::recv(fd_of(fd_), buffer, room, MSG_DONTWAIT);
    if (n > 0) return static_cast<long>(n);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    error_ = n == 0 ? "the other end closed the connection" : std::strerror(errno);
    return -1;
}

long TcpSocket::send(const char* data, size_t len) {
    if (fd_ < 0) return -1;
    const ssize_t n = ::send(fd_of(fd_), data, len, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    error_ = std::strerror(errno);
    return -1;
}

bool TcpSocket::wait_readable(unsigned timeout_ms) { return fd_ >= 0 && wait_for(fd_of(fd_), POLLIN, timeout_ms); }

bool TcpSocket::wait_writable(unsigned timeout_ms) { return fd_ >= 0 && wait_for(fd_of(fd_), POLLOUT, timeout_ms); }
