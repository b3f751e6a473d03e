// I2C message lists in the board's commands: the primitives of a portable
// transfer (two command bytes each, a status byte back, a data byte before
// it for a receive) and the native commands that carry a whole list of some
// shapes. Builds command bytes and judges replies; does no I/O.
#ifndef KESPCOMM_PROTOCOL_I2C_H
#define KESPCOMM_PROTOCOL_I2C_H

#include <cstdint>
#include <vector>

#include "kespcomm.h"  // the KESP_FAULT_* codes its judges give

namespace protocol {

// One message, as an I2C_RDWR message has it (7-bit address), plus what the
// SMBus layer needs.
struct Message {
    uint8_t addr7 = 0;
    bool read = false;
    bool recv_len = false;  // read: the first byte read counts the bytes that follow
    unsigned len = 0;       // bytes written or read; recv_len: set to 1 + count + extra on success
    uint8_t* buf = nullptr;
    unsigned room = 0;   // recv_len: the room of buf
    unsigned extra = 0;  // recv_len: bytes after the counted ones (a PEC)
};

// The address byte of a message on the bus.
inline uint8_t address_byte(const Message& m) { return uint8_t((m.addr7 << 1) | (m.read ? 1 : 0)); }

// What a board can do natively: whether native commands are in use, and
// its capability mask (bit n: sub-command n).
struct Capabilities {
    bool native = false;
    uint16_t mask = 0;
    bool has(uint8_t sub) const { return native && ((mask >> sub) & 1u); }
};

// ---- I2C primitives ----

// One primitive of a portable transfer: its two command bytes, the reply
// length (1, or 2 for a receive), and where a received byte goes.
struct Step {
    enum Kind : uint8_t { Start, RepeatedStart, SendAddress, SendData, Receive, Stop } kind;
    uint8_t operand;           // the byte sent; for Receive 0x01 acknowledge, 0x00 not
    uint8_t* store = nullptr;  // Receive: where the byte goes (null: dropped)
};
unsigned reply_length(const Step* steps, unsigned n);
// Writes the steps' command bytes (2 each) to out.
void encode(const Step* steps, unsigned n, uint8_t* out);
// Judges a reply to the steps: stores the received bytes and gives the fault
// of the first step whose status is wrong (KESP_FAULT_NONE when none is);
// *failed_at receives that step's index (n when none failed). A send
// answered with anything but its acknowledge was not acknowledged.
int parse(const Step* steps, unsigned n, const uint8_t* reply, unsigned reply_count, unsigned* failed_at = nullptr);
// The start (or repeated start) and address of message i of a list, then,
// unless it is a counted read, its data steps; received bytes go to the
// message's buffer.
void append_message_steps(Message& msg, unsigned i, std::vector<Step>& steps);
// The primitives of a whole list without counted reads, ending with the
// stop. False (steps empty or partial) when a message is a counted read.
bool portable_steps(Message* m, unsigned n, std::vector<Step>& steps);

// ---- native commands ----

// The board's native command for the whole list, when it has one of this shape.
struct NativePlan {
    uint8_t sub = 0;  // 0: none
    uint8_t command[5 + 255] = {};
    unsigned command_len = 0;
    unsigned reply_len = 0;  // for a block read: 1 (the count byte; the rest follows it)
};
NativePlan plan_native(const Capabilities& caps, const Message* m, unsigned n);
// A native block read: its reply's length is known only from its count byte.
bool is_block_read(const NativePlan& p);
// Judges a native reply of the plan for which the reply length is fixed
// (every shape but the block read): stores the read bytes; gives the fault.
int parse_native(const NativePlan& plan, const Message* m, unsigned n, const uint8_t* reply, unsigned reply_count);
// The fault of a native command's status byte: none, the board's failure
// reply (it does not say which byte went unacknowledged), or a bad status.
int native_status_fault(uint8_t status);

// Checks the messages' arguments: KESP_FAULT_INVALID or KESP_FAULT_NONE.
int check(const Message* m, unsigned n);

}  // namespace protocol

#endif
