// The boards behind the served device files. Board 0 is the one
// KESPRUN_BOARD_0 or KESPCOMM_BOARD names, else found the way the library
// finds boards (USB first, then the serial ports of KESPCOMM_SERIAL_PORTS);
// board i > 0 is the one KESPRUN_BOARD_<i> names, a board of its own
// (KespBoardOpen). Each is connected when the first of its served files is
// opened, and disconnected when its last one is closed or the program ends. KESPRUN_I2C_SPEED (hertz) sets the I2C
// clock on connecting. Callers hold the served-files lock.
#ifndef KESPRUN_BOARD_SESSION_H
#define KESPRUN_BOARD_SESSION_H

namespace kesprun {

// One more served file is open. Connects on the first one (and opens the
// listing named by KESPRUN_LISTING). False with errno ENODEV when no board
// answered (the search report is printed), EBUSY when a port the search
// tried is held by another program or in a forked child, the library's errno
// when the I2C clock cannot be set; then nothing is counted.
bool session_acquire(unsigned board);
// Makes `board` the board of the library's calls on this thread.
void session_select(unsigned board);
// One served file of `board` fewer; disconnects after the last.
void session_release(unsigned board);
// At program end: disconnects when files are still open.
void session_end();
// After a served operation: a capture that failed (a full disk) is said on
// stderr, once.
void session_check_capture();
// In the child of a fork: the connection is the parent's, so the child
// forgets it without touching the board, and may not open served files.
void session_forked();

// The negative errno of the library's last fault (KespFaultErrno; -EIO
// should it report none).
int library_error();

}  // namespace kesprun

#endif
