// The per-thread last fault of the API (KespLastFault) and the fault table.
// Faults are recorded where a failure is found: the command channel (no
// board, board gone, no reply, short reply), the transactions' reply parsers
// (status bytes, acknowledges, PEC) and the argument checks.
#ifndef KESPCOMM_FAULT_H
#define KESPCOMM_FAULT_H

#include <cstdint>

namespace fault {

// Records the fault of the call in progress on this thread.
void set(int code);
int last();
// Records `code` unless a fault is already recorded (KESP_FAULT_NONE counts
// as none): a transaction's own finding does not hide the channel's.
void set_if_none(int code);

// Keeps the recorded fault over its lifetime: for the clean-up exchanges
// (a stop after a failure) whose own success must not clear it.
class Keep {
public:
    Keep() : saved_(last()) {}
    ~Keep() { set(saved_); }
    Keep(const Keep&) = delete;
    Keep& operator=(const Keep&) = delete;

private:
    int saved_;
};

// The link in use failed while it was open: later calls on the closed or
// failing link report the board as gone rather than absent, until the next
// connection or disconnection.
void note_link_lost();
void note_link_reset();
bool link_lost();

// Judges the reply to the last exchange as a command whose reply is
// `expected` bytes ending in the status byte `ok`: true when it is; else
// records why not (the channel's fault for a short reply, a long reply,
// a wrong status byte) and is false.
bool reply_ok(unsigned expected, uint8_t ok);

// The fault of one channel exchange: the link's state before the write, the
// write's result (and, when it failed, whether the port failed or the link
// closed, rather than the board not answering), the reply bytes expected and
// those that came.
int of_exchange(bool link_open, bool written, bool port_lost, unsigned expected, unsigned received);

// ---- Argument checks at the API's entry points ----
//
// Each is true when the argument may be used; else it records
// KESP_FAULT_INVALID, writes a debug line naming `caller` and is false, and
// the call returns at once, before any bus traffic.

bool refuse(const char* caller, const char* why);
// A buffer of `count` bytes: null is refused unless count is 0.
inline bool buffer(const void* data, unsigned count, const char* caller) {
    return data != nullptr || count == 0 || refuse(caller, "a null buffer");
}
inline bool pointer(const void* data, const char* caller) {
    return data != nullptr || refuse(caller, "a null pointer");
}
// An SMBus command code or another byte the bus carries as it is: 0 to 255.
inline bool byte_value(int value, const char* caller) {
    return (value >= 0 && value <= 0xFF) || refuse(caller, "a command byte outside 0 to 255");
}

}  // namespace fault

#endif
