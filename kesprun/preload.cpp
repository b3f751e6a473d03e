// The preloaded library: takes the C library's open, fopen, close, fclose,
// dup2, ioctl, read, write, stat and access for the served device paths and
// hands everything else on untouched.
// A served file holds a descriptor of /dev/null, so its number is a real,
// unique descriptor for every other call (fstat, poll, dup, exec).
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board_session.h"
#include "i2c_dev.h"
#include "served_paths.h"
#include "spi_dev.h"
#include "user_memory.h"

namespace kesprun {
namespace {

// Size of the file table. A served file whose descriptor would be 4096 or more is refused by
// open_served with EMFILE.
constexpr int kMaxFd = 4096;

struct File {
    Served kind = Served::none;
    I2cFile i2c;
    SpiFile spi;
};

// Looked up without the lock, by every read and write of the program.
std::atomic<File*> files[kMaxFd];
// Guards the state of the served files and the board session. It is recursive, so a call that
// comes back into these functions on the same thread does not block on itself.
pthread_mutex_t lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

struct Locked {
    Locked() { pthread_mutex_lock(&lock); }
    ~Locked() { pthread_mutex_unlock(&lock); }
};

// RTLD_NEXT finds the next definition after this library, the C library's or another preloaded
// one's. Calling open or read by name would land in the functions below instead.
template <typename Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

using open_fn = int (*)(const char*, int, ...);
using openat_fn = int (*)(int, const char*, int, ...);
using close_fn = int (*)(int);
using ioctl_fn = int (*)(int, unsigned long, ...);
using read_fn = ssize_t (*)(int, void*, size_t);
using write_fn = ssize_t (*)(int, const void*, size_t);
using fclose_fn = int (*)(FILE*);
using dup2_fn = int (*)(int, int);
using dup3_fn = int (*)(int, int, int);

// Declares real, looked up on the first call and kept. The return of -1 fits functions that report
// failure that way, so fopen, which returns a pointer, does its own lookup.
#define KESPRUN_NEXT(type, name)        \
    static type real = nullptr;         \
    if (!real) real = next<type>(name); \
    if (!real) {                        \
        errno = ENOSYS;                 \
        return -1;                      \
    }

// Null for a descriptor that is not served, and for one outside the table. The acquire load pairs
// with the release store in open_served, so a thread that sees the pointer also sees the finished
// File.
File* served(int fd) { return fd >= 0 && fd < kMaxFd ? files[fd].load(std::memory_order_acquire) : nullptr; }

// O_TMPFILE contains the bits of O_DIRECTORY, so the whole mask is compared; a plain test would
// take O_DIRECTORY alone for it.
bool needs_mode(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

// Opens a served device: the board is connected on the first one.
int open_served(Served kind, int flags) {
    Locked hold;
    // The board comes first, so a failed connection leaves no descriptor to close; session_acquire
    // has set errno.
    if (!session_acquire(kind.board)) return -1;
    KESPRUN_NEXT(open_fn, "open");
    // O_CLOEXEC is the one caller flag carried over; the access mode is not, so the descriptor is
    // opened for both ways.
    int fd = real("/dev/null", O_RDWR | (flags & O_CLOEXEC));
    if (fd < 0 || fd >= kMaxFd) {
        int err = fd < 0 ? errno : EMFILE;
        if (fd >= 0) next<close_fn>("close")(fd);
        session_release(kind.board);
        errno = err;
        return -1;
    }
    File* f = new File;
    f->kind = kind;
    if (kind == Served::spi) SpiFile::opened();
    // Stored last, once the File is complete, since other threads look without the lock.
    files[fd].store(f, std::memory_order_release);
    return fd;
}

// Forgets a served file whose descriptor is being closed (by close, fclose,
// or dup2 onto it); the caller closes the descriptor.
void forget(int fd) {
    // exchange hands the pointer to one caller only, so a second forget of the same number finds
    // null and does not release the board twice.
    File* f = fd >= 0 && fd < kMaxFd ? files[fd].exchange(nullptr) : nullptr;
    if (!f) return;
    const unsigned board = f->kind.board;
    delete f;
    session_release(board);
}

// open(2) flags for an fopen mode.
int open_flags(const char* mode) {
    // Mode r+e, for example, gives O_RDWR | O_CLOEXEC. O_CREAT, O_TRUNC and O_APPEND are left out,
    // as open_served would not use them.
    bool plus = std::strchr(mode, '+') != nullptr;
    int flags = mode[0] == 'r' ? (plus ? O_RDWR : O_RDONLY) : (plus ? O_RDWR : O_WRONLY);
    return std::strchr(mode, 'e') ? flags | O_CLOEXEC : flags;
}

FILE* fopen_served(Served kind, const char* mode) {
    int fd = open_served(kind, open_flags(mode));
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, mode);
    if (!f) {
        int err = errno;
        close(fd);
        errno = err;
    }
    return f;
}

// The buses served, as /proc/bus/i2c lists adapters (what i2cdetect -l reads
// first): "i2c-N", the kind, the name, the algorithm, tab-separated. The
// name is the board's as kesp-run was given it.
FILE* bus_list() {
    std::string text;
    for (unsigned board = 0; board < served_boards(); ++board) {
        const std::string variable = "KESPRUN_BOARD_" + std::to_string(board);
        const char* name = std::getenv(variable.c_str());
        // Board 0 without a name of its own takes the one in KESPCOMM_BOARD; with neither, the
        // list shows (searched).
        if (board == 0 && !(name && *name)) name = std::getenv("KESPCOMM_BOARD");
        text += "i2c-" + std::to_string(served_i2c_bus(board)) + "\ti2c       \tKesp board " +
                (name && *name ? name : "(searched)") + "\tkesp-run\n";
    }
    // The extra byte is room for the null that fmemopen writes behind the text. The stream belongs
    // to the caller, who reads it from the start after the rewind.
    FILE* f = fmemopen(nullptr, text.size() + 1, "w+");
    if (f == nullptr) return nullptr;
    std::fputs(text.c_str(), f);
    std::rewind(f);
    return f;
}

// Under the lock, a file found without it may have been closed meanwhile.
int dispatch_ioctl(int fd, unsigned long request, unsigned long arg) {
    Locked hold;
    File* f = served(fd);
    if (!f) {
        errno = EBADF;
        return -1;
    }
    // The library's calls go to the board selected on this thread, so the selection comes before
    // the operation.
    session_select(f->kind.board);
    long r = f->kind == Served::i2c ? f->i2c.ioctl(request, arg) : f->spi.ioctl(request, arg);
    session_check_capture();
    if (r < 0) {
        errno = static_cast<int>(-r);
        return -1;
    }
    return static_cast<int>(r);
}

// Shared by read and write: op makes the call on the File, which is looked up again under the
// lock. If another thread closed it since, the result is EBADF.
template <typename Op>
ssize_t dispatch_io(int fd, Op op) {
    Locked hold;
    File* f = served(fd);
    if (f) session_select(f->kind.board);
    ssize_t r = f ? op(*f) : -EBADF;
    if (f) session_check_capture();
    if (r < 0) {
        errno = static_cast<int>(-r);
        return -1;
    }
    return r;
}

// What stat shows for a served file: a character device of the kernel's driver.
template <typename Stat>
int stat_served(Served kind, Stat* buf) {
    Stat st{};
    // The real descriptor is one of /dev/null, so type, device number and owner are made up here;
    // the calling user is shown as the owner, with read and write permission.
    st.st_mode = S_IFCHR | 0660;
    st.st_rdev = served_device_number(kind);
    st.st_nlink = 1;
    st.st_uid = getuid();
    st.st_gid = getgid();
    st.st_blksize = 4096;
    clock_gettime(CLOCK_REALTIME, &st.st_mtim);
    st.st_atim = st.st_ctim = st.st_mtim;
    if (copy_to_user(buf, &st, sizeof st)) return 0;
    errno = EFAULT;
    return -1;
}

Served kind_of(int fd) {
    File* f = served(fd);
    return f ? f->kind : Served::none;
}

// A path openat-style calls take as served: absolute, or from the current directory.
Served served_at(int dirfd, const char* path) {
    // A relative path with another directory's descriptor goes to the C library, since the path
    // alone does not tell which file is meant.
    Served kind = served_kind(path);
    return kind != Served::none && (dirfd == AT_FDCWD || path[0] == '/') ? kind : Served::none;
}

// Both devices may be read and written; neither executed.
int access_served(int mode) {
    if (mode & X_OK) {
        errno = EACCES;
        return -1;
    }
    return 0;
}

// A forked child keeps its copies of the served descriptors as plain
// /dev/null descriptors: the board stays the parent's.
void forked_child() {
    pthread_mutex_t fresh = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
    lock = fresh;  // the forking thread may have held it
    // No session_release here: it could disconnect a board the parent still uses. session_forked
    // drops the connection instead.
    for (auto& slot : files) delete slot.exchange(nullptr);
    session_forked();
}

// Its constructor registers the fork handler when the library is loaded; its destructor ends the
// session when the program exits normally, taking the lock that session_end expects to be held.
struct AtEnd {
    AtEnd() { pthread_atfork(nullptr, nullptr, forked_child); }
    ~AtEnd() {
        Locked hold;
        session_end();
    }
} at_end;

}  // namespace
}  // namespace kesprun

using namespace kesprun;

// The third argument is read only when the flags call for it; otherwise the caller may not have
// passed one, and mode stays 0.
#define KESPRUN_MODE(flags, mode)  \
    mode_t mode = 0;               \
    if (needs_mode(flags)) {       \
        va_list ap;                \
        va_start(ap, flags);       \
        mode = va_arg(ap, mode_t); \
        va_end(ap);                \
    }

extern "C" {

int open(const char* path, int flags, ...) {
    KESPRUN_MODE(flags, mode);
    Served kind = served_kind(path);
    if (kind != Served::none) return open_served(kind, flags);
    KESPRUN_NEXT(open_fn, "open");
    return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    KESPRUN_MODE(flags, mode);
    Served kind = served_kind(path);
    if (kind != Served::none) return open_served(kind, flags);
    KESPRUN_NEXT(open_fn, "open64");
    return real(path, flags, mode);
}

// Programs built with _FORTIFY_SOURCE can call these instead of open. Going through open here
// keeps served paths recognised.
int __open_2(const char* path, int flags) { return open(path, flags); }
int __open64_2(const char* path, int flags) { return open64(path, flags); }

int openat(int dirfd, const char* path, int flags, ...) {
    KESPRUN_MODE(flags, mode);
    Served kind = served_kind(path);
    if (kind != Served::none && (dirfd == AT_FDCWD || path[0] == '/')) return open_served(kind, flags);
    KESPRUN_NEXT(openat_fn, "openat");
    return real(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    KESPRUN_MODE(flags, mode);
    Served kind = served_kind(path);
    if (kind != Served::none && (dirfd == AT_FDCWD || path[0] == '/')) return open_served(kind, flags);
    KESPRUN_NEXT(openat_fn, "openat64");
    return real(dirfd, path, flags, mode);
}

int __openat_2(int dirfd, const char* path, int flags) { return openat(dirfd, path, flags); }
int __openat64_2(int dirfd, const char* path, int flags) { return openat64(dirfd, path, flags); }

int close(int fd) {
    KESPRUN_NEXT(close_fn, "close");
    if (!served(fd)) return real(fd);
    Locked hold;
    // The slot is emptied before the descriptor is closed. In the other order the number could be
    // given out again while the old File still stood in the table.
    forget(fd);
    return real(fd);
}

FILE* fopen(const char* path, const char* mode) {
    if (path && std::strcmp(path, "/proc/bus/i2c") == 0) return bus_list();
    Served kind = served_kind(path);
    if (kind != Served::none && mode) return fopen_served(kind, mode);
    static auto real = next<FILE* (*)(const char*, const char*)>("fopen");
    return real(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    if (path && std::strcmp(path, "/proc/bus/i2c") == 0) return bus_list();
    Served kind = served_kind(path);
    if (kind != Served::none && mode) return fopen_served(kind, mode);
    static auto real = next<FILE* (*)(const char*, const char*)>("fopen64");
    return real(path, mode);
}

// fclose and dup2 close descriptors inside the C library, past close().
int fclose(FILE* stream) {
    KESPRUN_NEXT(fclose_fn, "fclose");
    // The descriptor is asked for before the stream is closed, as fileno needs a live stream. A
    // memory stream such as bus_list's gives -1 and goes straight on to the C library.
    int fd = stream ? fileno(stream) : -1;
    if (!served(fd)) return real(stream);
    Locked hold;
    forget(fd);
    return real(stream);
}

int dup2(int oldfd, int newfd) {
    KESPRUN_NEXT(dup2_fn, "dup2");
    // With equal numbers dup2 closes nothing, so the served file must stay.
    if (!served(newfd) || oldfd == newfd) return real(oldfd, newfd);
    Locked hold;
    int r = real(oldfd, newfd);
    // Only after success: a failed dup2 leaves newfd open, and with it the served file.
    if (r >= 0) forget(newfd);
    return r;
}

int dup3(int oldfd, int newfd, int flags) {
    KESPRUN_NEXT(dup3_fn, "dup3");
    if (!served(newfd)) return real(oldfd, newfd, flags);
    Locked hold;
    // dup3 fails with EINVAL when both numbers are equal, so that case needs no test of its own.
    int r = real(oldfd, newfd, flags);
    if (r >= 0) forget(newfd);
    return r;
}

int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    unsigned long arg = va_arg(ap, unsigned long);
    va_end(ap);
    if (served(fd)) return dispatch_ioctl(fd, request, arg);
    KESPRUN_NEXT(ioctl_fn, "ioctl");
    return real(fd, request, arg);
}

ssize_t read(int fd, void* buf, size_t count) {
    if (served(fd))
        return dispatch_io(
            fd, [&](File& f) { return f.kind == Served::i2c ? f.i2c.read(buf, count) : f.spi.read(buf, count); });
    KESPRUN_NEXT(read_fn, "read");
    return real(fd, buf, count);
}

ssize_t __read_chk(int fd, void* buf, size_t count, size_t buflen) {
    // buflen is the buffer size the compiler knew; a larger count ends the program before anything
    // is read.
    if (count > buflen) abort();
    return read(fd, buf, count);
}

ssize_t write(int fd, const void* buf, size_t count) {
    if (served(fd))
        return dispatch_io(
            fd, [&](File& f) { return f.kind == Served::i2c ? f.i2c.write(buf, count) : f.spi.write(buf, count); });
    KESPRUN_NEXT(write_fn, "write");
    return real(fd, buf, count);
}

#define KESPRUN_STAT(name, type)                                 \
    int name(const char* path, struct type* buf) {               \
        Served kind = served_kind(path);                         \
        if (kind != Served::none) return stat_served(kind, buf); \
        using fn = int (*)(const char*, struct type*);           \
        KESPRUN_NEXT(fn, #name);                                 \
        return real(path, buf);                                  \
    }
// lstat gives the same answer as stat: a served path shows as the device, not as a link.
KESPRUN_STAT(stat, stat)
KESPRUN_STAT(stat64, stat64)
KESPRUN_STAT(lstat, stat)
KESPRUN_STAT(lstat64, stat64)

#define KESPRUN_FSTAT(name, type)                                \
    int name(int fd, struct type* buf) {                         \
        Served kind = kind_of(fd);                               \
        if (kind != Served::none) return stat_served(kind, buf); \
        using fn = int (*)(int, struct type*);                   \
        KESPRUN_NEXT(fn, #name);                                 \
        return real(fd, buf);                                    \
    }
KESPRUN_FSTAT(fstat, stat)
KESPRUN_FSTAT(fstat64, stat64)

#define KESPRUN_FSTATAT(name, type)                                                                 \
    int name(int dirfd, const char* path, struct type* buf, int flags) {                            \
        Served kind = served_at(dirfd, path);                                                       \
        if (kind == Served::none && (flags & AT_EMPTY_PATH) && path[0] == 0) kind = kind_of(dirfd); \
        if (kind != Served::none) return stat_served(kind, buf);                                    \
        using fn = int (*)(int, const char*, struct type*, int);                                    \
        KESPRUN_NEXT(fn, #name);                                                                    \
        return real(dirfd, path, buf, flags);                                                       \
    }
KESPRUN_FSTATAT(fstatat, stat)
KESPRUN_FSTATAT(fstatat64, stat64)

int access(const char* path, int mode) {
    if (served_kind(path) != Served::none) return access_served(mode);
    using fn = int (*)(const char*, int);
    KESPRUN_NEXT(fn, "access");
    return real(path, mode);
}

int eaccess(const char* path, int mode) {
    if (served_kind(path) != Served::none) return access_served(mode);
    using fn = int (*)(const char*, int);
    KESPRUN_NEXT(fn, "eaccess");
    return real(path, mode);
}

int euidaccess(const char* path, int mode) {
    if (served_kind(path) != Served::none) return access_served(mode);
    using fn = int (*)(const char*, int);
    KESPRUN_NEXT(fn, "euidaccess");
    return real(path, mode);
}

int faccessat(int dirfd, const char* path, int mode, int flags) {
    // flags play no part for a served path; dirfd does, through served_at.
    if (served_at(dirfd, path) != Served::none) return access_served(mode);
    using fn = int (*)(int, const char*, int, int);
    KESPRUN_NEXT(fn, "faccessat");
    return real(dirfd, path, mode, flags);
}

}  // extern "C"
