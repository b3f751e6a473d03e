// The executor: carries plans (protocol/plan.h) out on a board. Consecutive
// plans are packed into one command string while the string's reply fits
// the board's reply buffer and its command the length given; each plan is
// handed its slice of the reply and judged by its own judge. A single API
// call is a batch of one.
//
// Relies on the board answering the commands of a string in order, each
// with its own reply. With `pipeline`, the next string goes out while the
// reply of the one before is still coming back (two strings at most), so
// the board is not idle while its reply travels: this relies on the board's
// input taking a whole string (up to max_command_bytes) while it works
// through the one before. A string goes out ahead only while the replies
// are in step; after a reply that is not whole, the string already on its
// way is failed unread (KESP_FAULT_TIMEOUT) and the next command
// resynchronises first.
#ifndef KESPCOMM_EXECUTOR_H
#define KESPCOMM_EXECUTOR_H

#include <climits>

#include "library.h"
#include "protocol/plan.h"

namespace executor {

// The fault of a plan left unsent (after a failure, when asked to stop there).
constexpr int kNotRun = -1;

struct Options {
    // End each string with the capability query: on USB its reply's last
    // byte is the event character, so the reply leaves the chip at once
    // rather than at the latency timer. Only where the board answers it
    // (its native commands in use).
    bool trailer = false;
    unsigned max_command_bytes = UINT_MAX;  // the longest command string
    bool stop_at_failure = false;           // strings after a failed plan's are not sent
    const char* caller = "KespCommStringWrite";
    // A two-byte command goes out as KespComm2ByteWrite sends it (its debug lines).
    bool two_byte_writes = false;
    // The next string goes out while the reply of the one before comes back.
    // With stop_at_failure, the string already on its way when a failure is
    // found runs and is judged; none after it is sent.
    bool pipeline = false;
};

// The options of a call whose command strings the listing and the debug
// output show as KespComm2ByteWrite's (or, for longer ones,
// KespCommStringWrite's), as the library's first calls are sent.
inline Options plain_call() {
    Options o;
    o.two_byte_writes = true;
    return o;
}

// Whether strings on the board may end with the capability query.
inline bool board_takes_trailer(const KespBoard& board) { return board.native_in_use(); }

// Runs plans[0..n) in order on `board`; faults[i] gets plan i's
// KESP_FAULT_* code (kNotRun when not sent). A plan whose reply alone does
// not fit a string fails with KESP_FAULT_INVALID, unsent; one with
// run_alone runs through it, between the strings before and after it. After a link
// fault a plan whose reply came in part fails with KESP_FAULT_BAD_REPLY, the
// plans after it get KESP_FAULT_BOARD_GONE, _NO_BOARD or _TIMEOUT, and
// nothing more is sent. A reply longer than its string's
// fails the string's last plan (KESP_FAULT_BAD_REPLY); a trailer answered
// wrongly fails every plan of its string. Returns whether every plan
// succeeded; KespLastFault becomes the first fault.
// *sent (may be null) gets the number of strings the channel sent whose
// reply was not too long.
bool execute(KespBoard& board, protocol::Plan* plans, unsigned n, int* faults, const Options& options,
             unsigned* sent = nullptr);

// One plan on its own: its fault, also recorded; *sent (may be null):
// whether its string was sent and its reply not too long (on either try,
// when it was tried once more).
int execute_one(KespBoard& board, protocol::Plan& plan, const Options& options, bool* sent = nullptr);

}  // namespace executor

#endif
