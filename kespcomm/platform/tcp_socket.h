// A TCP connection as a network serial link needs it: connect with a time-out,
// then sends and receives that return at once, and waits for either.
#ifndef KESPCOMM_PLATFORM_TCP_SOCKET_H
#define KESPCOMM_PLATFORM_TCP_SOCKET_H

#include <cstddef>
#include <cstdint>
#include <string>

class TcpSocket {
public:
    TcpSocket() = default;
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Connects to host (a name or an address) at port, trying each address
    // the name has, each within timeout_ms. Small writes are sent at once
    // (no Nagle delay). False with last_error_text() set.
    bool connect(const std::string& host, unsigned port, unsigned timeout_ms);
    bool is_open() const { return fd_ >= 0; }
    void close();
    // What has arrived, without waiting: the count (possibly 0); -1 when the
    // connection failed or the other end closed it.
    long receive(char* buffer, size_t room);
    // What the system takes now, without waiting: the count (possibly 0); -1 on failure.
    long send(const char* data, size_t len);
    // Wait until bytes (or the end of the connection) arrive, or the system
    // takes more output; false when timeout_ms passes first.
    bool wait_readable(unsigned timeout_ms);
    bool wait_writable(unsigned timeout_ms);
    const std::string& last_error_text() const { return error_; }

private:
    intptr_t fd_ = -1;  // the file descriptor, or on Windows the SOCKET's value
    std::string error_;
};

#endif
