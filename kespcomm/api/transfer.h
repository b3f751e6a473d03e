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
#include "protocol/i2c.h"

namespace transfer {

using protocol::address_byte;
using protocol::encode;
using protocol::is_block_read;
using protocol::Message;
using protocol::NativePlan;
using protocol::parse;
using protocol::parse_native;
using protocol::portable_steps;
using protocol::reply_length;
using protocol::Step;

// What the calling thread's board can do natively (its own settings).
protocol::Capabilities board_capabilities();
// The native plan of a list on the calling thread's board.
NativePlan plan_native(const Message* m, unsigned n);

// Sends the steps as few command strings as their replies fit into,
// judging each; the fault (KESP_FAULT_NONE on success) is recorded.
// *stopped: a Stop step of theirs reached the board.
int run_steps(const std::vector<Step>& steps, bool* stopped);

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
