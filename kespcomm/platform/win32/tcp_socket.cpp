// TCP over Windows sockets.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/tcp_socket.h"

#include <mutex>

namespace {

SOCKET socket_of(intptr_t handle) { return static_cast<SOCKET>(handle); }

// Unlike win32_error_text it formats into a fixed buffer and strips trailing spaces too.
std::string error_text(int code) {
    char text[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(code), 0,
                   text, sizeof text, nullptr);
    std::string s = text;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s.empty() ? "error " + std::to_string(code) : s;
}

// Windows sockets are started once a process, on first use.
bool sockets_started() {
    // A failed start is remembered and not tried again; threads arriving during the first call
    // wait for its result.
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        WSADATA data;
        started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return started;
}

// True means that something happened on the socket, not that it succeeded: a failed non-blocking
// connect shows up in the `failed` set, so without that set a refused connection would last the
// whole time-out. 2500 ms becomes 2 s and 500000 us.
bool wait_for(SOCKET s, bool for_write, unsigned timeout_ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(s, &failed);
    timeval limit{static_cast<long>(timeout_ms / 1000), static_cast<long>((timeout_ms % 1000) * 1000)};
    const int n = select(0, for_write ? nullptr : &set, for_write ? &set : nullptr, &failed, &limit);
    return n > 0;
}

// Connects without blocking so that timeout_ms, not the system's own limit, bounds the wait. The
// socket stays non-blocking afterwards, which receive and send rely on. Every failure path closes
// it.
SOCKET connect_one(const addrinfo& address, unsigned timeout_ms, std::string& error) {
    SOCKET s = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (s == INVALID_SOCKET) {
        error = error_text(WSAGetLastError());
        return INVALID_SOCKET;
    }
    u_long non_blocking = 1;
    ioctlsocket(s, static_cast<long>(static_cast<unsigned long>(FIONBIO)), &non_blocking);
    // WSAEWOULDBLOCK only says that the connection is under way.
    if (::connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0 &&
        WSAGetLastError() != WSAEWOULDBLOCK) {
        error = error_text(WSAGetLastError());
        closesocket(s);
        return INVALID_SOCKET;
    }
    if (!wait_for(s, true, timeout_ms)) {
        error = "no answer within " + std::to_string(timeout_ms) + " ms";
        closesocket(s);
        return INVALID_SOCKET;
    }
    // The wait also ends on a refusal, so SO_ERROR has to tell success from failure.
    int failure = 0;
    int size = sizeof failure;
    getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&failure), &size);
    if (failure != 0) {
        error = error_text(failure);
        closesocket(s);
        return INVALID_SOCKET;
    }
    // Small writes go out at once instead of being held back to be merged.
    const BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return s;
}

}  // namespace

TcpSocket::~TcpSocket() { close(); }

bool TcpSocket::connect(const std::string& host, unsigned port, unsigned timeout_ms) {
    close();
    if (!sockets_started()) {
        error_ = "Windows sockets could not be started";
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int looked_up = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (looked_up != 0) {
        error_ = error_text(looked_up);
        return false;
    }
    // Each address gets the full timeout_ms, so three silent ones take three times as long. error_
    // keeps the last failure, even if a later address connects.
    for (const addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
        const SOCKET s = connect_one(*a, timeout_ms, error_);
        if (s != INVALID_SOCKET) fd_ = static_cast<intptr_t>(s);
    }
    freeaddrinfo(found);
    return fd_ >= 0;
}

void TcpSocket::close() {
    if (fd_ >= 0) closesocket(socket_of(fd_));
    fd_ = -1;
}

// Returns 0 when nothing has arrived yet and -1 when the connection has ended, whereas recv itself
// reports an orderly close as 0. The cap keeps the length within int.
long TcpSocket::receive(char* buffer, size_t room) {
    if (fd_ < 0) return -1;
    const int n = recv(socket_of(fd_), buffer, static_cast<int>(room > 0x7FFFFFFF ? 0x7FFFFFFF : room), 0);
    if (n > 0) return n;
    if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK) return 0;
    error_ = n == 0 ? "the other end closed the connection" : error_text(WSAGetLastError());
    return -1;
}

// May take fewer than len bytes; 0 means that the send buffer is full, and wait_writable can wait
// for room.
long TcpSocket::send(const char* data, size_t len) {
    if (fd_ < 0) return -1;
    const int n = ::send(socket_of(fd_), data, static_cast<int>(len > 0x7FFFFFFF ? 0x7FFFFFFF : len), 0);
    if (n >= 0) return n;
    if (WSAGetLastError() == WSAEWOULDBLOCK) return 0;
    error_ = error_text(WSAGetLastError());
    return -1;
}

// Also true once the other end has closed; the next receive reports that.
bool TcpSocket::wait_readable(unsigned timeout_ms) { return fd_ >= 0 && wait_for(socket_of(fd_), false, timeout_ms); }

bool TcpSocket::wait_writable(unsigned timeout_ms) { return fd_ >= 0 && wait_for(socket_of(fd_), true, timeout_ms); }
