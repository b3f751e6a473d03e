// The transfer layer: an I2C message list carried out on the board, natively
// where the board has a command of the list's shape, else as I2C primitives;
// KespI2CTransfer and KespSMBusTransfer are built on it. Each way is split
// into building the command bytes and judging the reply, so that a caller
// may put several transactions' commands into one exchange. Internal to the
// library.
#ifndef KESPCOMM_TRANSFER_H
#define KESPCOMM_TRANSFER_H

#include <cstdint>
#include <vector>

#include "kespcomm.h"

namespace transfer {

// One message, as KespI2CMessage has it, plus what the SMBus layer needs.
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
// *failed_at receives that step's index (n when none failed).
int parse(const Step* steps, unsigned n, const uint8_t* reply, unsigned reply_count, unsigned* failed_at = nullptr);
// Sends the steps as few command strings as their replies fit into,
// judging each; the fault (KESP_FAULT_NONE on success) is recorded.
// *stopped: a Stop step of theirs reached the board.
int run_steps(const std::vector<Step>& steps, bool* stopped);
// The primitives of a whole list without counted reads, ending with the
// stop; received bytes go to the messages' buffers. False (steps empty or
// partial) when a message is a counted read.
bool portable_steps(Message* m, unsigned n, std::vector<Step>& steps);

// ---- native commands ----

// The board's native command for the whole list, when it has one of this
// shape (bKespUseNativeSMBusCommands and its capability mask decide).
struct NativePlan {
    uint8_t sub = 0;  // 0: none
    uint8_t command[5 + 255] = {};
    unsigned command_len = 0;
    unsigned reply_len = 0;  // for a block read: 1 (the count byte; the rest follows it)
};
NativePlan plan_native(const Message* m, unsigned n);
// A native block read: its reply's length is known only from its count byte.
bool is_block_read(const NativePlan& p);
// Judges a native reply of the plan for which the reply length is fixed
// (every shape but the block read): stores the read bytes; gives the fault.
int parse_native(const NativePlan& plan, const Message* m, unsigned n, const uint8_t* reply, unsigned reply_count);

// ---- whole transfers ----

// The listing comment of KespI2CTransfer's message list.
void comment_messages(const KespI2CMessage* messages, unsigned count);

// At most this many messages in a list.
constexpr unsigned kMaxMessages = 64;
// The API's message list as the layer's: KESP_FAULT_INVALID for a list or
// message the API does not take (list then partly filled).
int from_api(const KespI2CMessage* messages, unsigned count, Message* list);

// Checks the messages' arguments: KESP_FAULT_INVALID or KESP_FAULT_NONE.
int check(const Message* m, unsigned n);
// Carries out the list: native when the board has its shape, else portable.
// Records and returns the fault (KESP_FAULT_NONE on success).
int run(Message* m, unsigned n);

}  // namespace transfer

#endif
