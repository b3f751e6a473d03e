#include "board_session.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kespcomm/kespcomm.h"

namespace kesprun {
namespace {
int open_files = 0;
bool parent_owns_board = false;  // we are a forked child

void say(const char* text) {
    // stderr may be closed or redirected; the message is a courtesy.
    ssize_t ignored = ::write(2, text, std::strlen(text));
    (void)ignored;
}

// KESPRUN_TIMING "hold,banner,idle,gross" (milliseconds): the library's reset
// hold, banner wait and two read time-outs; left at the library's defaults
// when unset or not four numbers.
void apply_timing() {
    const char* text = std::getenv("KESPRUN_TIMING");
    unsigned hold, banner, idle, gross;
    char end;
    if (!text || std::sscanf(text, "%u,%u,%u,%u%c", &hold, &banner, &idle, &gross, &end) != 4) return;
    gnDELAY_HOLDING_RESET_msec = hold;
    gnDELAY_VERSION_STRING_msec = banner;
    gnREAD_IDLE_TIMEOUT_msec = idle;
    gnGROSS_READSTRING_TIMEOUT_msec = gross;
}
}  // namespace

bool session_acquire() {
    if (parent_owns_board) {
        errno = EBUSY;
        return false;
    }
    if (open_files > 0) {
        ++open_files;
        return true;
    }
    const char* listing = std::getenv("KESPRUN_LISTING");
    if (listing && *listing && !CommLogListingFile_IsOpen()) CommLogListingFile_Open(listing);
    apply_timing();
    const char* board = std::getenv("KESPCOMM_BOARD");
    if (board && *board) {
        if (KespBoardConnectByName(board) != 1) {
            say("kesp-run: the board ");
            say(board);
            say(" did not answer\n");
            errno = ENODEV;
            return false;
        }
    } else if (KespBoardConnect() != 1) {
        say("kesp-run: no Kesp board answered (USB, then the ports of KESPCOMM_SERIAL_PORTS)\n");
        errno = ENODEV;
        return false;
    }
    KespSupportsNativeSMBusCommands();
    open_files = 1;
    return true;
}

void session_release() {
    if (open_files == 0) return;
    if (--open_files == 0) KespBoardDisconnect();
}

void session_end() {
    if (parent_owns_board) return;
    if (open_files > 0) KespBoardDisconnect();
    open_files = 0;
    if (CommLogListingFile_IsOpen()) CommLogListingFile_Close();
}

void session_forked() {
    parent_owns_board = parent_owns_board || open_files > 0;  // no library calls here: just forked
    open_files = 0;
}

int bus_errno() {
    if (!KespBoardConnected()) return EIO;
    return KespCommResultCharCount() == 0 ? ETIMEDOUT : ENXIO;
}

}  // namespace kesprun
