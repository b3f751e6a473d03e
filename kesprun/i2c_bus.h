// The board's I2C bus as the kernel's I2C core offers it to i2c-dev: message
// transfers with repeated starts, and SMBus transactions by size code. Each
// maps onto one library call (KespI2CTransfer, KespSMBusTransfer); a fault
// comes back as the library's errno for it (KespFaultErrno).
#ifndef KESPRUN_I2C_BUS_H
#define KESPRUN_I2C_BUS_H

#include <linux/i2c.h>

#include <cstdint>
#include <vector>

namespace kesprun {

// One message of a combined transfer. flags are the kernel's I2C_M_* bits
// (only I2C_M_RD, I2C_M_STOP and I2C_M_RECV_LEN are carried out; the caller
// refuses the others). A read message's data is filled in; with
// I2C_M_RECV_LEN data is the room for the count byte and the block, and is
// resized to what was read (the count byte and the bytes it counts).
struct I2cMessage {
    uint16_t addr = 0;
    uint16_t flags = 0;
    std::vector<uint8_t> data;
};

// Carries out the messages with repeated starts between them and a stop at
// the end (and after every message flagged I2C_M_STOP). 0, or a negative
// errno (KespFaultErrno of the library's fault).
int i2c_transfer(std::vector<I2cMessage>& messages);

// One SMBus transaction with the kernel's size codes (I2C_SMBUS_QUICK ...
// I2C_SMBUS_I2C_BLOCK_DATA) on data as i2c-dev passes it; with pec the PEC
// byte is sent and checked where SMBus has one. 0 or a negative errno.
int smbus_transfer(uint16_t addr, bool pec, uint8_t read_write, uint8_t command, uint32_t size, i2c_smbus_data& data);

// What the bus can do, as I2C_FUNCS reports it.
unsigned long i2c_functionality();

}  // namespace kesprun

#endif
