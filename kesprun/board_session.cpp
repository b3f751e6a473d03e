#include "board_session.h"

#include <unistd.h>

#include <cerrno>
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
    if (KespBoardConnect() != 1) {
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
