// The board behind the served device files: the one KESPCOMM_BOARD names, else
// found the way the library finds boards (USB first, then the serial ports of
// KESPCOMM_SERIAL_PORTS),
// when the first served file is opened, and disconnected when the last one is
// closed or the program ends. KESPRUN_I2C_SPEED (hertz) sets the I2C clock
// on connecting. Callers hold the served-files lock.
#ifndef KESPRUN_BOARD_SESSION_H
#define KESPRUN_BOARD_SESSION_H

namespace kesprun {

// One more served file is open. Connects on the first one (and opens the
// listing named by KESPRUN_LISTING). False with errno ENODEV when no board
// answered (the search report is printed), EBUSY when a port the search
// tried is held by another program or in a forked child, the library's errno
// when the I2C clock cannot be set; then nothing is counted.
bool session_acquire();
// One served file fewer; disconnects after the last.
void session_release();
// At program end: disconnects when files are still open.
void session_end();
// In the child of a fork: the connection is the parent's, so the child
// forgets it without touching the board, and may not open served files.
void session_forked();

// The negative errno of the library's last fault (KespFaultErrno; -EIO
// should it report none).
int library_error();

}  // namespace kesprun

#endif
