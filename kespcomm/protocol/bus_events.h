// What the board's commands did on its buses, read back from a command
// string and its reply: I2C conditions and bytes with their acknowledges,
// SPI bytes, pin writes, and the clock and SPI settings the board reported.
// The capture draws these; nothing here does I/O.
#ifndef KESPCOMM_PROTOCOL_BUS_EVENTS_H
#define KESPCOMM_PROTOCOL_BUS_EVENTS_H

#include <cstdint>
#include <string>
#include <vector>

namespace protocol {

// Receives the events of a string in bus order.
class BusEvents {
public:
    virtual ~BusEvents() = default;
    virtual void i2c_start() = 0;  // a repeated start when a transaction is open
    virtual void i2c_byte(uint8_t value, bool ack) = 0;
    virtual void i2c_stop() = 0;
    virtual void spi_byte(uint8_t mosi, uint8_t miso) = 0;
    virtual void pin_written(int pin, bool level) = 0;
    // Something a reader of the bus should be told (a native command's failure).
    virtual void note(const std::string& text) = 0;
    // The board reported a setting in force (descriptor or configuration byte).
    virtual void scl_clock(int descriptor) = 0;
    virtual void spi_clock(int descriptor) = 0;
    virtual void spi_config(int config) = 0;
};

// A native block read at the end of a string: its reply (count, data,
// [PEC], status) may come in several link reads.
struct BlockRead {
    bool pec = false;
    uint8_t addr = 0, cmd = 0;  // the write address and the command byte
};

// How a string's decoding ended.
struct StringEnd {
    bool unanswered = false;  // a command's reply did not come whole
    bool block_read = false;  // the string ends with a native block read (block, reply from reply_from)
    BlockRead block;
    unsigned reply_from = 0;
};

// Decodes one command string and its reply, command by command; a command
// the library does not know ends the walk (what follows cannot be told apart).
StringEnd decode_string(const uint8_t* sent, unsigned sent_count, const uint8_t* reply, unsigned reply_count,
                        BusEvents& out);

// The length a native block read's reply needs before its status: count, data, [PEC].
size_t block_read_length(const BlockRead& b, const std::vector<uint8_t>& reply);
// Decodes a native block read's reply: whole, failed, or cut short (what
// came is drawn and the rest noted).
void decode_block_read(const BlockRead& b, const std::vector<uint8_t>& reply, BusEvents& out);

}  // namespace protocol

#endif
