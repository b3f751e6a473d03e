// The board's command set as the library speaks it: command bytes, the status
// bytes that end their replies, the native SMBus sub-commands and their bits
// in the capability mask. A status byte is its command byte + 0x10.
#ifndef KESPCOMM_BOARD_PROTOCOL_H
#define KESPCOMM_BOARD_PROTOCOL_H

#include <cstdint>

// GPIO pins and the 8-bit parallel bus.
constexpr uint8_t kPinWriteCode = 0xF0;  // | pin number; operand: the level
constexpr uint8_t kPinReadCode = 0xE0;   // | pin number
constexpr uint8_t kP8BusConfigureCode = 0xAA;
constexpr uint8_t kP8BusWriteCode = 0xAB;
constexpr uint8_t kP8BusReadCode = 0xAC;

// SPI engine.
constexpr uint8_t kSpiClockCode = 0xAD;
constexpr uint8_t kSpiClockOk = 0xBD;
constexpr uint8_t kSpiConfigCode = 0xAE;
constexpr uint8_t kSpiConfigOk = 0xBE;
constexpr uint8_t kSpiByteCode = 0xAF;
constexpr uint8_t kSpiByteOk = 0xBF;
constexpr uint8_t kQueryOnly = 0x80;  // operand that reads a setting without changing it
// Bits of the SPI configuration byte.
constexpr uint8_t kCphaBit = 0x01;
constexpr uint8_t kCpolBit = 0x02;
constexpr uint8_t kLsbFirstBit = 0x04;

// I2C primitives (command byte, then operand).
constexpr uint8_t kI2CStartCode = 0xA0;  // operand 0x00 start, 0x01 repeated start
constexpr uint8_t kI2CTxCode = 0xA1;     // operand: the byte to send
constexpr uint8_t kI2CRxCode = 0xA2;     // operand 0x01 acknowledge, 0x00 last byte
constexpr uint8_t kI2CStopCode = 0xA3;   // operand 0x00
constexpr uint8_t kI2CStartOk = 0xB0;
constexpr uint8_t kI2CTxOk = 0xB1;  // the slave acknowledged the byte
constexpr uint8_t kI2CRxOk = 0xB2;
constexpr uint8_t kI2CStopOk = 0xB3;
// The I2C bus clock; operand: a descriptor, or kQueryOnly.
constexpr uint8_t kI2CSclClockCode = 0xA6;
constexpr uint8_t kI2CSclClockOk = 0xB6;

// Native SMBus commands: kNativeCode, a sub-command, its operands.
constexpr uint8_t kNativeCode = 0xA0;
constexpr uint8_t kNativeOk = 0xB0;
constexpr uint8_t kBoardFailure = 0xFA;  // a native command that failed
constexpr uint8_t kQuerySub = 0x02;
constexpr uint8_t kQuickSub = 0x03;
constexpr uint8_t kWriteThenReadSub = 0x05;
constexpr uint8_t kBlockWriteSub = 0x06;
constexpr uint8_t kBlockReadSub = 0x07;
constexpr uint8_t kBlockReadPECSub = 0x08;
// Capability mask: bit n = sub-command n (so a sub-command's bit is
// 1 << kQuickSub ...); the low two bits are the I2C primitives.
constexpr uint16_t kMaskBasicPrimitives = 0x0003;

// What the board answers a command with: data bytes, then (for most) a status
// byte that is its success code or one failure code it can answer with.
struct CommandReply {
    unsigned command_length;  // 0: not a command the library knows
    unsigned data_bytes;      // before the status byte
    bool has_status;
    uint8_t ok;
    uint8_t failure;  // 0: none besides the success code
    bool open_ended;  // the native block reads: the count byte first, the rest read apart
};

// The command at p (left bytes from p to the end of its string) and its reply.
CommandReply command_reply(const uint8_t* p, unsigned left);

#endif
