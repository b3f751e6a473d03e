// SMBus and I2C transactions as rows of a table: each row gives a
// transaction's shape (its I2C primitives for the portable form, the native
// sub-commands that can carry it, what the caller passes, what comes back),
// and one executor per form carries out any row. Internal to the library.
#ifndef KESPCOMM_SMBUS_TRANSACTION_H
#define KESPCOMM_SMBUS_TRANSACTION_H

#include <cstdint>
#include <optional>
#include <vector>

#include "kespcomm.h"

namespace smbus {

// One I2C primitive of a portable transaction, by what its operand is.
enum class Prim : uint8_t {
    Start,           // S
    RepeatedStart,   // Sr
    TxAddress,       // T(address as given)
    TxWriteAddress,  // T(address & 0xFE)
    TxReadAddress,   // T(address | 0x01)
    TxCmd,           // T(cmd)
    TxDataByte,      // T(data)
    TxDataLow,       // T(low byte of the word)
    TxDataHigh,      // T(high byte of the word)
    TxCount,         // T(low 8 bits of the block's length)
    TxBlock,         // T(each byte of the block), as many as its length
    RxMore,          // R+
    RxLast,          // R-
    Stop,            // P
};

// What the caller passes besides the address, in the order of the native
// payload; it also decides the call's listing comment.
enum class Args : uint8_t {
    Addr,
    AddrCmd,
    AddrCmdByte,
    AddrCmdWord,
    AddrCmdBlock,    // cmd, the count byte and the block ("count=0x%4.4x")
    AddrCmdBufsize,  // cmd; the comment shows the room for a block read
    WriteBytes,      // the bytes of an I2C write-then-read, no cmd
};

// What comes back: nothing, a byte, a word (low byte first), or the
// requested number of bytes of an I2C read.
enum class Result : uint8_t { None, Byte, Word, Bytes };

struct Transaction {
    const char* name;  // API name without the form's suffix
    Args args;
    Result result;
    uint8_t n_steps;
    Prim steps[10];          // the portable form
    uint8_t native_subs[2];  // the native form: sub-commands by preference, 0 = none
    bool native_lazy_init;
};

struct Request {
    uint8_t addr;
    uint8_t cmd;
    uint16_t data;                   // already cut to the transaction's data width
    const uint8_t* bytes = nullptr;  // the block, or the bytes an I2C transaction writes
    unsigned count = 0;              // their number (a block's length as the caller gave it); the room of a block read
    unsigned read_count = 0;         // bytes an I2C transaction reads
};

constexpr unsigned kMaxReceived = 256;
struct Received {
    uint8_t bytes[kMaxReceived];
    unsigned count;
    uint16_t value() const { return uint16_t((bytes[1] << 8) + bytes[0]); }  // for Result::Byte and Word
};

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
uint8_t native_sub_for(const Transaction& t, const Request& r);
// The native transaction through `sub`: the call comment, one board command,
// then the received comment or "FAILED".
std::optional<Received> run_native_sub(const Transaction& t, uint8_t sub, const Request& r);
// The native form: lazy initialisation as the row says, then the native
// transaction, or the portable one when the board has no sub-command for it.
std::optional<Received> run_native(const Transaction& t, const Request& r);

// ---- the pieces a batch uses: a transaction's command and the check of its reply, apart ----

// The byte and word transactions by name.
enum class Form : uint8_t { Quick, SendByte, ReceiveByte, WriteByte, WriteWord, ReadByte, ReadWord, ProcessCall };
const Transaction& row_of(Form form, int addr8);
Request request_of(Form form, int addr8, int cmd, int data);

// The command a call sends and what its reply must be.
struct Encoded {
    uint8_t sub = 0;  // the native sub-command; 0 = the portable row
    std::vector<uint8_t> command;
    unsigned reply_len = 0;
};
// What the dispatcher (native = bKespUseNativeSMBusCommands) would send for the row.
Encoded encode(const Transaction& t, const Request& r, bool native);

// Checks `reply` (e.reply_len bytes were expected, `len` came) as the single
// call does; the received bytes on success, else nothing; *fault gets the
// KESP_FAULT_* code (KESP_FAULT_NONE on success). Records nothing.
std::optional<Received> check_reply(const Transaction& t, const Request& r, const Encoded& e, const uint8_t* reply,
                                    unsigned len, int* fault);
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
