#include "platform/file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

FileHandle file_open_append(const char* name, int* error) {
    int fd = ::open(name, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0 && error) *error = errno;
    return fd < 0 ? kInvalidFile : fd;
}

// The handle holds a file descriptor here.
static int fd_of(FileHandle handle) { return static_cast<int>(handle); }

bool file_write(FileHandle f, const char* data, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd_of(f), data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

void file_close(FileHandle f) { ::close(fd_of(f)); }

std::string system_error_text(int error) { return std::strerror(error); }
