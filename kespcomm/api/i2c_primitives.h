// The board's I2C bus conditions, one board exchange each. Internal: they
// write no listing comment and do not initialise the library. Each is true
// when the board answered with the primitive's status byte (its code + 0x10).
#ifndef KESPCOMM_I2C_PRIMITIVES_H
#define KESPCOMM_I2C_PRIMITIVES_H

#include <cstdint>

#include "protocol/commands.h"

bool I2C_Start();
bool I2C_Repeated_Start();
bool I2C_Tx(uint8_t data);
bool I2C_RxMore(uint8_t& dataReceived);  // receive and acknowledge: more bytes follow
bool I2C_RxLast(uint8_t& dataReceived);  // receive without acknowledge: the last byte
bool I2C_Stop();

#endif
