#include "platform/serial_errors.h"

#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

// The group that owns the device, which a user needs to be in ("dialout" on
// most systems).
std::string device_group(const char* path) {
    struct stat st {};
    if (stat(path, &st) != 0) return "dialout";
    const group* g = getgrgid(st.st_gid);
    return g != nullptr ? g->gr_name : std::to_string(st.st_gid);
}

}  // namespace

std::string serial_open_failure_text(const char* path, int error) {
    switch (error) {
    case ENOENT: return "no such device";
    case ENXIO:
    case ENODEV:
    case EIO: return std::string("no device behind it (") + std::strerror(error) + ")";
    case EBUSY:
    case EWOULDBLOCK: return "in use by another program";
    case EACCES:
    case EPERM: {
        const std::string grp = device_group(path);
        return "permission denied: the device belongs to the group " + grp +
               "; add yourself to it (sudo usermod -a -G " + grp + " $USER) and log in again";
    }
    default: return "cannot be opened: Error " + std::to_string(error) + ": " + std::strerror(error);
    }
}
