// The two executors that carry out any row of the transaction table
// (protocol/smbus.h) on the calling thread's board, one per form, with the
// listing comments of the single calls. Internal to the library.
#ifndef KESPCOMM_SMBUS_TRANSACTION_H
#define KESPCOMM_SMBUS_TRANSACTION_H

#include <cstdint>
#include <optional>
#include <vector>

#include "kespcomm.h"
#include "protocol/smbus.h"

namespace smbus {

using namespace protocol::smbus;

// What the calling thread's board has natively, for a form that asks for
// the native command whatever the dispatcher's setting (its mask decides).
protocol::Capabilities native_capabilities();

// The stamped comment "<name>_<form>(addr=0x.., ...)" as the row's arguments have it.
void comment_call(const Transaction& t, const char* form, const Request& r);

// Portable form: the row's primitives as one command string, every status
// checked. Writes no comment; nothing when the board's reply is not the
// row's exact answer.
std::optional<Received> send_row(const Transaction& t, const Request& r);
// The portable transaction: lazy initialisation, the call comment, the row,
// then the received comment or "FAILED".
std::optional<Received> run_portable(const Transaction& t, const Request& r);

// The first of the row's native sub-commands the board has and the request
// fits, or 0 when there is none.
inline uint8_t native_sub_for(const Transaction& t, const Request& r) {
    return protocol::smbus::native_sub_for(native_capabilities(), t, r);
}
// The native transaction through `sub`: the call comment, one board command,
// then the received comment or "FAILED".
std::optional<Received> run_native_sub(const Transaction& t, uint8_t sub, const Request& r);
// The native form: lazy initialisation as the row says, then the native
// transaction, or the portable one when the board has no sub-command for it.
std::optional<Received> run_native(const Transaction& t, const Request& r);

// The listing comment of a call's form, as the single call writes it.
inline const char* form_name(const Encoded& e) { return e.sub != 0 ? "native" : "portable"; }

// ---- native block reads ----

// Sends a native block read command whose reply begins with the count byte,
// asking for that byte. The fault: the channel's, or the board's failure
// reply (KESP_FAULT_ADDRESS_NACK); KESP_FAULT_NONE when a count byte came.
int native_block_read_request(const uint8_t* command, unsigned command_len);

// Collects the `needed` bytes that follow the count byte of a native block
// reply: first from the current reply, then by further reads. store(i, byte)
// gets byte i of them. False when a read brings nothing before all arrived,
// except the last `optional` of them.
constexpr int kChunkTimeoutMsec = 200;
template <typename Store>
bool collect_after_count_byte(unsigned needed, Store store, unsigned optional = 0) {
    unsigned collected = 0;
    int index = 1;
    for (;;) {
        const unsigned count = KespCommResultCharCount();
        while (unsigned(index) < count && collected < needed) store(collected++, KespCommResultChar(index++));
        if (collected == needed) return true;
        KespCommStringRead(int(needed - collected), kChunkTimeoutMsec);
        if (KespCommResultCharCount() == 0) return collected + optional >= needed;
        index = 0;
    }
}

}  // namespace smbus

#endif
