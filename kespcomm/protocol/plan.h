// A plan: one command for the board, how long its reply is, and the one
// judge that turns the reply into the call's result and fault. Every call,
// batched or not, is carried out from plans (the executor packs them into
// command strings); nothing here does I/O.
#ifndef KESPCOMM_PROTOCOL_PLAN_H
#define KESPCOMM_PROTOCOL_PLAN_H

#include <cstdint>
#include <functional>
#include <vector>

#include "protocol/i2c.h"
#include "protocol/smbus.h"

namespace protocol {

struct Plan {
    std::vector<uint8_t> command;
    unsigned reply_len = 0;  // the reply's length in bytes
    // Judges the reply_len bytes of its reply: the KESP_FAULT_* code
    // (KESP_FAULT_NONE when it is the command's answer), storing what it
    // carries. Null: any reply of the length is the answer.
    std::function<int(const uint8_t* reply)> judge;
    // Written to the listing before the string that carries the plan (null: nothing).
    std::function<void()> comment;
    // A plan no string can carry (its reply's length is known only as it
    // comes, or too long): carried out on its own by this, which gives the
    // fault. Null for a plan of command and reply.
    std::function<int()> run_alone;
    // The reply carries no status byte, so nothing in it shows a byte out
    // of place: the string that carries it ends with a query whose answer
    // is known (the executor's frame).
    bool needs_frame = false;
    // Carrying it out again changes nothing on the board (a pin read): tried
    // once more when its string's reply was not the one asked for.
    bool repeatable = false;
};

// ---- pins and the parallel bus ----

// Drives pin 0..15 to level (0 or not); *level_out (may be null) gets the
// byte the board answers with.
Plan pin_write(int pin, int level, uint16_t* level_out = nullptr);
// Reads pin 0..15: *level gets 1 for a non-zero answer, else 0.
Plan pin_read(int pin, int* level);
Plan p8_configure(uint8_t config);
// A write is answered with kP8BusWriteOk; anything else is a bad status.
Plan p8_write(uint8_t addr, uint8_t data);
Plan p8_read(uint8_t addr, uint8_t* data);

// ---- SPI and the clocks ----

// One SPI byte: *miso gets the byte received (before any inversion).
Plan spi_byte(uint8_t mosi, uint8_t* miso);
// The SPI configuration byte: `operand` is written (kQueryOnly reads);
// *config gets the configuration in force.
Plan spi_config(uint8_t operand, uint8_t* config);
// A clock command (kI2CSclClockCode or kSpiClockCode) with a descriptor or
// kQueryOnly: *descriptor gets the descriptor in force.
Plan clock(uint8_t code, uint8_t operand, uint8_t* descriptor);

// ---- native commands ----

// The capability query: *mask gets the board's mask. A board without native
// commands does not answer it.
Plan capability_query(uint16_t* mask);

// ---- I2C and SMBus ----

// Portable primitives (received bytes go where the steps say).
Plan i2c_steps(std::vector<Step> steps);
// One primitive.
inline Plan i2c_step(Step step) { return i2c_steps({step}); }
// The stop that ends a transfer.
inline Plan i2c_stop() { return i2c_step({Step::Stop, 0x00}); }
// A native command of a message list whose reply length is fixed.
Plan i2c_native(const NativePlan& p, const Message* m, unsigned n);
// An SMBus row in the form `e` was encoded for: *got (may be null) gets
// the received bytes on success.
Plan smbus_row(const smbus::Transaction& t, const smbus::Request& r, const smbus::Encoded& e, smbus::Received* got);
// The same, *value getting the byte or word received.
Plan smbus_row(const smbus::Transaction& t, const smbus::Request& r, const smbus::Encoded& e, uint16_t* value);

// A native block read (sub-command kBlockReadSub or kBlockReadPECSub) of
// cmd at the 8-bit address addr8: its command; its reply begins with the
// count byte and is read on as it comes (see native_block_head_fault).
std::vector<uint8_t> native_block_read_command(uint8_t sub, uint8_t addr8, uint8_t cmd);
// The fault of the head of a native block read's reply (`count` bytes): the
// board's failure reply (two bytes, the second kBoardFailure) is no
// acknowledge; none of it is no reply; else none (a count byte came).
int native_block_head_fault(const uint8_t* reply, unsigned count);

// Whether each byte of a full SPI transfer reply (n bytes) has its status.
bool spi_reply_statuses_ok(const uint8_t* reply, unsigned n);

// ---- the frame of replies without a status byte ----

// The SCL clock query: *descriptor gets the descriptor in force; an answer
// whose status is out of place, or whose descriptor no descriptor can be,
// is a bad status.
Plan scl_query(uint8_t* descriptor);

// ---- raw command strings ----

// Bytes the library does not judge: any reply of the length is taken,
// copied to *reply (may be null). Framed unless every command of it is one
// the library knows to end its reply with a status byte.
Plan raw(const uint8_t* command, unsigned length, unsigned reply_len, std::vector<uint8_t>* reply);

}  // namespace protocol

#endif
