#include "platform/local_socket.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.h"

LocalSocket::~LocalSocket() { close(); }

bool LocalSocket::connect(const std::string& path) {
    close();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty()) {
        error_ = "no socket: KESPCOMM_SERVER is none";
        return false;
    }
    if (path.size() >= sizeof address.sun_path) {
        error_ = "a socket path longer than " + std::to_string(sizeof address.sun_path - 1) + " characters";
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        error_ = std::strerror(errno);
        return false;
    }
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error_ = std::strerror(errno);
        close();
        return false;
    }
    return true;
}

void LocalSocket::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool LocalSocket::send_all(const void* data, size_t len, unsigned timeout_ms) {
    const auto* p = static_cast<const char*>(data);
    const uint32_t start = tick_count_ms();
    while (len > 0 && fd_ >= 0) {
        const ssize_t n = ::send(fd_, p, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            len -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
        const uint32_t waited = tick_count_ms() - start;
        if (waited >= timeout_ms) break;
        pollfd p_out{fd_, POLLOUT, 0};
        ::poll(&p_out, 1, static_cast<int>(timeout_ms - waited));
    }
    if (len == 0) return true;
    error_ = "the server did not take the request";
    close();
    return false;
}

long LocalSocket::receive(void* buffer, size_t room) {
    if (fd_ < 0) return -1;
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, room, MSG_DONTWAIT);
        if (n > 0) return static_cast<long>(n);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        error_ = n == 0 ? "the server closed the connection" : std::strerror(errno);
        return -1;
    }
}

bool LocalSocket::wait_readable(unsigned timeout_ms) {
    if (fd_ < 0) return true;
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
        const int n = ::poll(&p, 1, static_cast<int>(timeout_ms));
        if (n < 0 && errno == EINTR) continue;
        return n != 0;
    }
}

std::string board_server_socket_path() {
    const char* chosen = std::getenv("KESPCOMM_SERVER");
    if (chosen != nullptr && *chosen != '\0') return std::strcmp(chosen, "none") == 0 ? "" : chosen;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0') return std::string(runtime) + "/kespd.sock";
    return "/run/kespd.sock";
}
