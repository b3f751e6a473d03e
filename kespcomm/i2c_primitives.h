// The board's I2C bus conditions, one board exchange each. Internal: they
// write no listing comment and do not initialise the library. Each is true
// when the board answered with the primitive's status byte (its code + 0x10).
#ifndef KESPCOMM_I2C_PRIMITIVES_H
#define KESPCOMM_I2C_PRIMITIVES_H

#include <cstdint>

// Primitive command bytes (first byte, then operand) and their status bytes.
constexpr uint8_t kI2CStartCode = 0xA0;     // operand 0x00 start, 0x01 repeated start
constexpr uint8_t kI2CTxCode = 0xA1;        // operand: the byte to send
constexpr uint8_t kI2CRxCode = 0xA2;        // operand 0x01 acknowledge, 0x00 last byte
constexpr uint8_t kI2CStopCode = 0xA3;      // operand 0x00
constexpr uint8_t kI2CStartOk = 0xB0;
constexpr uint8_t kI2CTxOk = 0xB1;          // the slave acknowledged the byte
constexpr uint8_t kI2CRxOk = 0xB2;
constexpr uint8_t kI2CStopOk = 0xB3;

bool I2C_Start();
bool I2C_Repeated_Start();
bool I2C_Tx(uint8_t data);
bool I2C_RxMore(uint8_t& dataReceived);  // receive and acknowledge: more bytes follow
bool I2C_RxLast(uint8_t& dataReceived);  // receive without acknowledge: the last byte
bool I2C_Stop();

#endif
