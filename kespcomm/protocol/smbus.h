// SMBus and I2C transactions as rows of a table: each row gives a
// transaction's shape (its I2C primitives for the portable form, the native
// sub-commands that can carry it, what the caller passes, what comes back).
// From a row and a request come the command bytes of either form and the
// judgement of its reply. Does no I/O.
#ifndef KESPCOMM_PROTOCOL_SMBUS_H
#define KESPCOMM_PROTOCOL_SMBUS_H

#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/commands.h"
#include "protocol/i2c.h"

namespace protocol::smbus {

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

// The rows of the block transactions and of the I2C write-then-read.
extern const Transaction kWriteBlock;
extern const Transaction kReadBlock;  // its portable row goes up to the count byte
extern const Transaction kReadBlockPEC;
extern const Transaction kWriteAndRead;

// A request for a byte or word row: the data cut to the row's data width.
Request make_request(const Transaction& t, int addr8, int cmd = 0, int data = 0);

// The row's primitives, one step each; the received bytes go to `got`.
std::vector<Step> row_steps(const Transaction& t, const Request& r, Received& got);
// The length of the reply to the row's primitives.
unsigned row_reply_length(const Transaction& t, const Request& r);
// Whether the row writes a block (its steps then repeat for each byte).
bool carries_block(const Transaction& t);

// The first of the row's native sub-commands the board has (caps) and the
// request fits, or 0 when there is none.
uint8_t native_sub_for(const Capabilities& caps, const Transaction& t, const Request& r);
// The longest native command: a block through write-then-read.
constexpr unsigned kLongestNativeCommand = 7 + kNativeBlockArea;
// Writes the native command through `sub`; returns its length.
unsigned build_native(const Transaction& t, uint8_t sub, const Request& r, uint8_t* command);
// The length of its reply: the bytes read and the status byte.
unsigned native_reply_length(const Transaction& t, const Request& r);

// What a call sends for the row: the native form when caps has a sub-command
// for it, else the portable row.
Encoded encode(const Capabilities& caps, const Transaction& t, const Request& r);

// Judges `reply` (e.reply_len bytes were expected, `len` came): the received
// bytes on success, else nothing; *fault gets the KESP_FAULT_* code
// (KESP_FAULT_NONE on success).
std::optional<Received> check_reply(const Transaction& t, const Request& r, const Encoded& e, const uint8_t* reply,
                                    unsigned len, int* fault);

// The SMBus PEC (CRC-8, polynomial x^8 + x^2 + x + 1) of n bytes, continuing from crc.
uint8_t pec_crc8(const uint8_t* bytes, unsigned n, uint8_t crc = 0);

}  // namespace protocol::smbus

#endif
