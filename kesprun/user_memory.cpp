#include "user_memory.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kesprun {
namespace {
// process_vm_readv/writev on our own process fail with EFAULT on a bad
// address instead of raising SIGSEGV. Where they are not allowed (seccomp),
// fall back to plain copies.
bool vm_copy(void* dst, const void* src, size_t n, bool to_user) {
    if (n == 0) return true;
    if ((to_user ? dst : src) == nullptr) return false;
    iovec local{to_user ? const_cast<void*>(src) : dst, n};
    iovec remote{to_user ? dst : const_cast<void*>(src), n};
    int saved_errno = errno;
    ssize_t done = to_user ? process_vm_writev(getpid(), &local, 1, &remote, 1, 0)
                           : process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    bool unavailable = done < 0 && (errno == ENOSYS || errno == EPERM);
    errno = saved_errno;
    if (unavailable) {
        std::memcpy(dst, src, n);
        return true;
    }
    return done == static_cast<ssize_t>(n);
}
}  // namespace

bool copy_from_user(void* dst, const void* src, size_t n) { return vm_copy(dst, src, n, false); }
bool copy_to_user(void* dst, const void* src, size_t n) { return vm_copy(dst, src, n, true); }

}  // namespace kesprun
