#include "board_session.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kespcomm/kespcomm.h"
#include "served_paths.h"

namespace kesprun {
namespace {
// Board 0 is the library's default board; each further one a board of its own.
int open_files[kMaxBoards] = {};
KespBoard* boards[kMaxBoards] = {};
bool parent_owns_board = false;  // we are a forked child

// The name of board `board`: KESPRUN_BOARD_<board>, for board 0 else KESPCOMM_BOARD.
const char* board_name(unsigned board) {
    const std::string variable = "KESPRUN_BOARD_" + std::to_string(board);
    const char* name = std::getenv(variable.c_str());
    if (board == 0 && !(name && *name)) name = std::getenv("KESPCOMM_BOARD");
    return name && *name ? name : nullptr;
}

void disconnect(unsigned board) {
    if (board == 0) {
        KespBoardSelect(nullptr);
        KespBoardDisconnect();
    } else {
        KespBoardClose(boards[board]);
        boards[board] = nullptr;
    }
}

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

bool capturing = false;  // this process opened the capture and has not said it failed

std::string capture_failure() {
    std::string text(KespCaptureFailure(nullptr, 0) + 1, '\0');
    text.resize(KespCaptureFailure(&text[0], static_cast<unsigned>(text.size())));
    return text;
}

void say_capture_failure() {
    capturing = false;
    say("kesp-run: ");
    say(capture_failure().c_str());
    say("\n");
}

// KESPRUN_CAPTURE names the bus capture: the first process of the run that
// opens a served file writes it; a later one, finding it made, writes the
// name with -PID before the ending, so that no process overwrites another's.
void open_capture() {
    const char* name = std::getenv("KESPRUN_CAPTURE");
    if (!name || !*name || KespCaptureIsOpen()) return;
    std::string path = name;
    if (::access(name, F_OK) == 0) {
        const size_t dot = path.rfind('.');
        const size_t slash = path.rfind('/');
        const size_t at = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? dot : path.size();
        path.insert(at, "-" + std::to_string(::getpid()));
    }
    if (!KespCaptureOpen(path.c_str())) {
        say("kesp-run: the capture file ");
        say(path.c_str());
        say(" could not be made: ");
        say(capture_failure().c_str());
        say("\n");
        return;
    }
    capturing = true;
}

// Says why no board was found (the board named, or any), with the search
// report's lines, and gives the errno for it: EBUSY when a port was held by
// another program.
int connect_failure(const char* name) {
    std::string report(KespBoardSearchReport(nullptr, 0) + 1, '\0');
    report.resize(KespBoardSearchReport(&report[0], static_cast<unsigned>(report.size())));
    const bool busy =
        KespLastFault() == KESP_FAULT_BUSY || report.find("in use by another program") != std::string::npos;
    std::string text = name ? "kesp-run: the board " + std::string(name) + " did not answer"
                            : std::string(busy ? "kesp-run: no Kesp board answered"
                                               : "kesp-run: no Kesp board answered (USB, then the ports of "
                                                 "KESPCOMM_SERIAL_PORTS)");
    text += busy ? ": a port is in use by another program\n" : "\n";
    for (size_t begin = 0; begin < report.size();) {
        size_t end = report.find('\n', begin);
        if (end == std::string::npos) end = report.size();
        text += "kesp-run:   " + report.substr(begin, end - begin) + "\n";
        begin = end + 1;
    }
    say(text.c_str());
    return busy ? EBUSY : ENODEV;
}

// KESPRUN_I2C_SPEED (hertz): the I2C clock set on connecting; the board may
// take a slower one, which is then said. 0 or the errno of the failure.
int apply_i2c_speed() {
    const char* text = std::getenv("KESPRUN_I2C_SPEED");
    if (!text || !*text) return 0;
    const uint32_t hz = static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
    uint32_t actual = 0;
    if (!KespI2CSetClockHz(hz, &actual)) {
        const int err = -library_error();
        say(("kesp-run: --i2c-speed " + std::string(text) + ": " + KespFaultText(KespLastFault()) + "\n").c_str());
        return err;
    }
    if (actual != hz)
        say(("kesp-run: the board's I2C clock is " + std::to_string(actual) + " Hz (asked for " + text + ")\n")
                .c_str());
    return 0;
}
}  // namespace

bool session_acquire(unsigned board) {
    if (parent_owns_board) {
        errno = EBUSY;
        return false;
    }
    if (open_files[board] > 0) {
        ++open_files[board];
        return true;
    }
    const char* listing = std::getenv("KESPRUN_LISTING");
    if (listing && *listing && !CommLogListingFile_IsOpen()) CommLogListingFile_Open(listing);
    open_capture();
    apply_timing();
    const char* name = board_name(board);
    if (board == 0) {
        KespBoardSelect(nullptr);
        if (KespBoardConnectShared(name) != 1) {
            errno = connect_failure(name);
            return false;
        }
        KespSupportsNativeSMBusCommands();
    } else {
        boards[board] = name ? KespBoardOpenShared(name) : nullptr;
        if (boards[board] == nullptr) {
            errno = name ? connect_failure(name) : ENODEV;
            return false;
        }
    }
    session_select(board);
    if (const int err = apply_i2c_speed()) {
        disconnect(board);
        errno = err;
        return false;
    }
    open_files[board] = 1;
    return true;
}

void session_select(unsigned board) { KespBoardSelect(board == 0 ? nullptr : boards[board]); }

void session_release(unsigned board) {
    if (open_files[board] == 0) return;
    if (--open_files[board] == 0) disconnect(board);
}

void session_end() {
    if (parent_owns_board) return;
    for (unsigned board = 0; board < kMaxBoards; ++board) {
        if (open_files[board] > 0) disconnect(board);
        open_files[board] = 0;
    }
    if (CommLogListingFile_IsOpen()) CommLogListingFile_Close();
    session_check_capture();
    if (!KespCaptureClose() && capturing) say_capture_failure();
}

void session_check_capture() {
    if (capturing && !KespCaptureIsOpen()) say_capture_failure();
}

void session_forked() {
    for (int& count : open_files) {
        parent_owns_board = parent_owns_board || count > 0;  // no library calls here: just forked
        count = 0;
    }
    for (KespBoard*& board : boards) board = nullptr;  // the parent's
}

int library_error() {
    const int err = KespFaultErrno(KespLastFault());
    return err ? -err : -EIO;
}

}  // namespace kesprun
