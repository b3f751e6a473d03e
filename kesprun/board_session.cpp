#include "board_session.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
    const bool named = board && *board;
    if ((named ? KespBoardConnectByName(board) : KespBoardConnect()) != 1) {
        errno = connect_failure(named ? board : nullptr);
        return false;
    }
    KespSupportsNativeSMBusCommands();
    if (const int err = apply_i2c_speed()) {
        KespBoardDisconnect();
        errno = err;
        return false;
    }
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

int library_error() {
    const int err = KespFaultErrno(KespLastFault());
    return err ? -err : -EIO;
}

}  // namespace kesprun
