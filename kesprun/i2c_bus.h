// The board's I2C bus as the kernel's I2C core offers it to i2c-dev: message
// transfers with repeated starts, and SMBus transactions by size code.
// Addresses here are 7-bit; the library's 8-bit addresses are made from them.
#ifndef KESPRUN_I2C_BUS_H
#define KESPRUN_I2C_BUS_H

#include <linux/i2c.h>

#include <cstdint>
#include <vector>

namespace kesprun {

// One message of a combined transfer. flags are the kernel's I2C_M_* bits
// (only I2C_M_RD, I2C_M_STOP and I2C_M_RECV_LEN are carried out; the caller
// refuses the others). A read message's data is filled in; with
// I2C_M_RECV_LEN data[0] holds the number of bytes beyond the count byte the
// caller expects (1, or 2 with a PEC) and data is resized to what was read.
struct I2cMessage {
    uint16_t addr = 0;
    uint16_t flags = 0;
    std::vector<uint8_t> data;
};

// Carries out the messages with repeated starts between them and a stop at
// the end (and after every message flagged I2C_M_STOP). 0, or a negative
// errno: -ENXIO not acknowledged, -ETIMEDOUT no answer, -EIO board gone,
// -EPROTO a received block count outside 1..32.
int i2c_transfer(std::vector<I2cMessage>& messages);

// One SMBus transaction with the kernel's size codes (I2C_SMBUS_QUICK ...
// I2C_SMBUS_I2C_BLOCK_DATA) on data as i2c-dev passes it; with pec the PEC
// byte is sent and checked where SMBus has one. 0 or a negative errno, as
// i2c_transfer, plus -EBADMSG PEC mismatch, -EINVAL bad block length,
// -EOPNOTSUPP a transaction the board cannot do.
int smbus_transfer(uint16_t addr, bool pec, uint8_t read_write, uint8_t command, uint32_t size, i2c_smbus_data& data);

// What the bus can do, as I2C_FUNCS reports it.
unsigned long i2c_functionality();

}  // namespace kesprun

#endif
