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

bool file_write(FileHandle f, const char* data, size_t len, int* error) {
    size_t done = 0;
    while (done < len) {
        ssize_t n = ::write(fd_of(f), data + done, len - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int cause = errno;
            const off_t end = done > 0 ? lseek(fd_of(f), 0, SEEK_END) : -1;
            if (end >= static_cast<off_t>(done)) (void)!ftruncate(fd_of(f), end - static_cast<off_t>(done));
            if (error) *error = cause;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void file_close(FileHandle f) { ::close(fd_of(f)); }

std::string system_error_text(int error) { return std::strerror(error); }
