// No board server here: its names are refused as unsupported.
#include "platform/local_socket.h"

LocalSocket::~LocalSocket() = default;

bool LocalSocket::connect(const std::string&) {
    error_ = "the board server (kespd) is not supported on this system";
    return false;
}

void LocalSocket::close() {}

bool LocalSocket::send_all(const void*, size_t, unsigned) { return false; }

long LocalSocket::receive(void*, size_t) { return -1; }

bool LocalSocket::wait_readable(unsigned) { return true; }

std::string board_server_socket_path() { return ""; }
