#include "platform/serial_errors.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// The device's mode, owner and group, and this user's place in that group.
bool device_access(const char* path, DeviceAccess& access) {
    struct stat st {};
    if (stat(path, &st) != 0) return false;
    access.mode = st.st_mode;
    const passwd* owner = getpwuid(st.st_uid);
    access.owner = owner != nullptr ? owner->pw_name : std::to_string(st.st_uid);
    const group* g = getgrgid(st.st_gid);
    access.group = g != nullptr ? g->gr_name : std::to_string(st.st_gid);
    access.group_is_root = st.st_gid == 0;

    const int count = getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<size_t>(std::max(count, 0)));
    if (count > 0 && getgroups(count, groups.data()) < 0) groups.clear();
    access.in_group_now = getegid() == st.st_gid || std::find(groups.begin(), groups.end(), st.st_gid) != groups.end();

    const passwd* user = getpwuid(geteuid());
    if (user != nullptr && g != nullptr) {
        access.listed_in_group = user->pw_gid == st.st_gid;
        for (char* const* member = g->gr_mem; member != nullptr && *member != nullptr; ++member)
            if (std::strcmp(*member, user->pw_name) == 0) access.listed_in_group = true;
    }
    return true;
}

// "crw-rw----", as ls shows it.
std::string mode_text(unsigned mode) {
    std::string text = S_ISCHR(mode) ? "c" : S_ISBLK(mode) ? "b" : S_ISDIR(mode) ? "d" : "-";
    const char letters[] = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit) text += (mode & (0400u >> bit)) != 0 ? letters[bit] : '-';
    return text;
}

}  // namespace

std::string permission_denied_text(const char* path, const DeviceAccess& access) {
    const std::string& grp = access.group;
    const bool group_may_use = (access.mode & 0060u) == 0060u;
    const std::string shown = mode_text(access.mode) + " " + access.owner + " " + grp;
    if (group_may_use && !access.group_is_root) {
        if (!access.listed_in_group)
            return "permission denied: the device belongs to the group " + grp +
                   "; add yourself to it (sudo usermod -a -G " + grp + " $USER) and log in again";
        if (!access.in_group_now)
            return "permission denied: the device belongs to the group " + grp +
                   ", which you have joined, but this login session is not in it yet; log in again (or run "
                   "newgrp " +
                   grp + ")";
        return "permission denied, although the device (" + shown + ") is open to the group " + grp +
               ", which you are in: something else keeps you out (an access control list: getfacl " + path + ")";
    }
    // Joining the group would not help: the device needs another group or mode.
    return "permission denied: the device is " + shown +
           (access.group_is_root ? ", and its group is root, which is not for users to join"
                                 : ", and its group may not read and write it") +
           "; give it a group of users with read and write access with a udev rule, as 60-kespcomm.rules does for "
           "FTDI adapters (GROUP=\"dialout\", MODE=\"0660\"), and join that group";
}

std::string serial_open_failure_text(const char* path, int error) {
    switch (error) {
    case ENOENT: return "no such device";
    case ENXIO:
    case ENODEV:
    case EIO: return std::string("no device behind it (") + std::strerror(error) + ")";
    case EBUSY:
    case EWOULDBLOCK: return "in use by another program";
    case ENOTTY: return "not a serial port (the file is not a terminal)";
    case EISDIR: return "not a serial port (a directory)";
    case EACCES:
    case EPERM: {
        DeviceAccess access;
        if (!device_access(path, access)) return std::string("permission denied (") + std::strerror(error) + ")";
        return permission_denied_text(path, access);
    }
    default: return "cannot be opened: Error " + std::to_string(error) + ": " + std::strerror(error);
    }
}
