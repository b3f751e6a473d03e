// The board's command set as the library speaks it: command bytes, the status
// bytes that end their replies, the native SMBus sub-commands and their bits
// in the capability mask, and the board's limits. A status byte is its
// command byte + 0x10. Nothing here does I/O or uses the rest of the library.
#ifndef KESPCOMM_PROTOCOL_COMMANDS_H
#define KESPCOMM_PROTOCOL_COMMANDS_H

#include <cstdint>

// GPIO pins and the 8-bit parallel bus.
constexpr uint8_t kPinWriteCode = 0xF0;  // | pin number; operand: the level
constexpr uint8_t kPinReadCode = 0xE0;   // | pin number
constexpr uint8_t kP8BusConfigureCode = 0xAA;
constexpr uint8_t kP8BusWriteCode = 0xAB;
constexpr uint8_t kP8BusReadCode = 0xAC;
constexpr uint8_t kP8BusWriteOk = 0xBB;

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
// What a board that does not answer the query is taken to have.
constexpr uint16_t kMaskWhenQueryUnanswered = 0x0003;
// The query's reply: the mask, low byte first, then kNativeOk (on USB the
// event character, so a string ending with the query leaves the chip at once).
constexpr unsigned kQueryReplyBytes = 3;

// A script stored on the board: kScriptExecCode, offset, repeat count, flags.
constexpr uint8_t kScriptExecCode = 0xA9;
constexpr uint8_t kScriptExecOk = 0xB9;

// ---- Limits ----

// The longest reply one command string may have: the link's reply buffer.
constexpr unsigned kMaxReplyBytes = 199;
// A native write-then-read carries each count in a byte; its reply (the
// bytes read and the status byte) must fit the reply buffer.
constexpr unsigned kNativeWriteMax = 0xFF;
constexpr unsigned kNativeReadMax = kMaxReplyBytes - 1;
// A native block's data area holds 256 bytes; a count byte of 0 means all of them.
constexpr unsigned kNativeBlockArea = 256;
// The SMBus block limit of the bus (a block read's count byte, 1 to 32).
constexpr unsigned kSMBusBlockMax = 32;
// Bytes of one SPI transfer command: each byte's reply is two bytes.
constexpr unsigned kSpiBytesPerString = kMaxReplyBytes / 2;

#endif
