// The fault table and the per-thread last fault.
#include "fault.h"

#include <atomic>
#include <cerrno>

#include "kespcomm.h"
#include "library.h"

// Linux's numbers where the C library has no such name.
#ifndef ENODEV
#define ENODEV 19
#endif
#ifndef ETIMEDOUT
#define ETIMEDOUT 110
#endif
#ifndef EPROTO
#define EPROTO 71
#endif
#ifndef EBADMSG
#define EBADMSG 74
#endif
#ifndef EOPNOTSUPP
#define EOPNOTSUPP 95
#endif

namespace {

struct FaultEntry {
    const char* text;
    int error_number;
};

// Indexed by the fault code; errno values of Linux's I2C fault codes.
const FaultEntry kFaultTable[] = {
    {"no fault", 0},
    {"no board connected", ENODEV},
    {"the board went away (link closed)", ENODEV},
    {"no reply in time", ETIMEDOUT},
    {"reply short, long or malformed", EPROTO},
    {"no acknowledge on the address", ENXIO},
    {"no acknowledge on data", EIO},
    {"bad status byte", EPROTO},
    {"PEC mismatch", EBADMSG},
    {"not supported by this board", EOPNOTSUPP},
    {"invalid argument", EINVAL},
    {"the port is held by another program", EBUSY},
    {"the capture file could not be made or written", EIO},
};
constexpr int kFaultCount = int(sizeof kFaultTable / sizeof kFaultTable[0]);

thread_local int last_fault = KESP_FAULT_NONE;

}  // namespace

namespace fault {

void set(int code) { last_fault = code; }
int last() { return last_fault; }
void set_if_none(int code) {
    if (last_fault == KESP_FAULT_NONE) last_fault = code;
}

// Each board's own: one board going away leaves the others as they are.
void note_link_lost() { current_board().link_lost.store(true, std::memory_order_relaxed); }
void note_link_reset() { current_board().link_lost.store(false, std::memory_order_relaxed); }
bool link_lost() { return current_board().link_lost.load(std::memory_order_relaxed); }

bool reply_ok(unsigned expected, uint8_t ok) {
    const unsigned count = KespCommResultCharCount();
    if (count != expected) {
        set_if_none(KESP_FAULT_BAD_REPLY);
        return false;
    }
    if (expected != 0 && KespCommResultChar(int(expected - 1)) != ok) {
        set_if_none(KESP_FAULT_BAD_STATUS);
        return false;
    }
    return true;
}

int of_exchange(bool link_open, bool written, bool port_lost, unsigned expected, unsigned received) {
    if (!link_open) return link_lost() ? KESP_FAULT_BOARD_GONE : KESP_FAULT_NO_BOARD;
    if (!written) {
        // Not sent, the port working: a board that does not take the command
        // or answer the link's resynchronising query.
        if (!port_lost) return KESP_FAULT_TIMEOUT;
        note_link_lost();
        return KESP_FAULT_BOARD_GONE;
    }
    // Sent, and the port failed while the reply was awaited (a network
    // server that went away): the board is gone for this call and the next.
    if (port_lost) note_link_lost();
    if (port_lost && received < expected) return KESP_FAULT_BOARD_GONE;
    if (received < expected) return received == 0 ? KESP_FAULT_TIMEOUT : KESP_FAULT_BAD_REPLY;
    return KESP_FAULT_NONE;
}

bool refuse(const char* caller, const char* why) {
    debug_printf("\nkespcomm.dll.%s: refused: %s.", caller, why);
    set(KESP_FAULT_INVALID);
    return false;
}

}  // namespace fault

extern "C" int KespLastFault(void) { return last_fault; }

extern "C" const char* KespFaultText(int code) {
    return code >= 0 && code < kFaultCount ? kFaultTable[code].text : "unknown fault";
}

extern "C" int KespFaultErrno(int code) {
    return code >= 0 && code < kFaultCount ? kFaultTable[code].error_number : EINVAL;
}
