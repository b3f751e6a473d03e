// A connection to a local server's socket (a Unix-domain stream socket), as
// the link to the board server needs it: connect by path, sends that wait
// for the system to take everything, receives and waits with time-outs.
// Where the system has none, connect refuses with a text that says so.
#ifndef KESPCOMM_PLATFORM_LOCAL_SOCKET_H
#define KESPCOMM_PLATFORM_LOCAL_SOCKET_H

#include <cstddef>
#include <string>

class LocalSocket {
public:
    LocalSocket() = default;
    ~LocalSocket();
    LocalSocket(const LocalSocket&) = delete;
    LocalSocket& operator=(const LocalSocket&) = delete;

    // False with last_error_text() set ("No such file or directory",
    // "Connection refused", ...); an empty path is the server turned off.
    bool connect(const std::string& path);
    bool is_open() const { return fd_ >= 0; }
    void close();
    // All len bytes within timeout_ms; false when the connection failed or
    // the time passed (the connection is then of no further use).
    bool send_all(const void* data, size_t len, unsigned timeout_ms);
    // What has arrived, without waiting: the count (possibly 0); -1 when the
    // connection failed or the server closed it.
    long receive(void* buffer, size_t room);
    // Waits until bytes (or the end of the connection) arrive; false when
    // timeout_ms passes first.
    bool wait_readable(unsigned timeout_ms);
    const std::string& last_error_text() const { return error_; }

private:
    int fd_ = -1;
    std::string error_;
};

// The board server's socket: KESPCOMM_SERVER when set (empty when it is
// "none": the server is not to be used), else $XDG_RUNTIME_DIR/kespd.sock,
// else /run/kespd.sock. Empty, too, where the system has no local sockets.
std::string board_server_socket_path();

#endif
