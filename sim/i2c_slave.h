// A device on the simulated I2C bus, as the bus master sees it byte by byte.
#ifndef SIM_I2C_SLAVE_H
#define SIM_I2C_SLAVE_H

#include <cstddef>
#include <cstdint>

namespace kespsim {

class I2cSlave {
public:
    virtual ~I2cSlave() = default;
    // The master addressed this device after a start or repeated start;
    // address_byte is the byte on the wire (bit 0 set = read). The bus has
    // already matched the address, so the device acknowledges it.
    virtual void begin(uint8_t address_byte) = 0;
    // A byte written by the master; true = acknowledged.
    virtual bool write(uint8_t byte) = 0;
    // The master clocks a byte out of the device (read transfers only).
    virtual uint8_t read() = 0;
    // Stop condition, or the transaction was abandoned (board reset).
    virtual void stop() = 0;
};

// SMBus packet error check: CRC-8, polynomial 0x07, MSB first, start 0.
uint8_t smbus_crc8(uint8_t crc, uint8_t byte);

}  // namespace kespsim

#endif
