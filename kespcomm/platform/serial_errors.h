// Why a serial port could not be opened, in words for the user.
#ifndef KESPCOMM_PLATFORM_SERIAL_ERRORS_H
#define KESPCOMM_PLATFORM_SERIAL_ERRORS_H

#include <string>

// error: SerialPort::last_error() after a failed open of path. The text says
// what it means there ("no such device", "in use by another program",
// "not a serial port", "permission denied" with what to do about it, ...),
// without the path.
std::string serial_open_failure_text(const char* path, int error);

// Who may open a device, and whether this process's user is in its group.
struct DeviceAccess {
    unsigned mode = 0;  // st_mode: the file type and the permission bits
    std::string owner;  // the owner's and the group's names (numbers when they have none)
    std::string group;
    bool group_is_root = false;    // group id 0
    bool in_group_now = false;     // the process has the group (its login session has joined it)
    bool listed_in_group = false;  // the group database names the user (joined, maybe not yet logged in again)
};

// The text after a refused open: the group to join only when the group may
// read and write the device and the user has not joined it; else what keeps
// the user out and what to change. Never advises joining root.
std::string permission_denied_text(const char* path, const DeviceAccess& access);

#endif
