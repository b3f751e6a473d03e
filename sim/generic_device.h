// A generic SMBus device (like a register file with block storage): every
// command code holds the bytes of the last write to it. A write of command c
// followed by bytes stores those bytes for c; a read from c gives them back
// in order, then the PEC of the whole transfer (SMBus CRC-8 over addresses,
// command and the bytes read), then 0xFF. So byte, word, process call, block
// (count byte first) and block-with-PEC reads all see what was written.
// Initially command c holds the one-byte block {0x01, c}.
//
// The inverting form answers with every stored byte inverted, except the
// count byte (the first) of commands 0x80 to 0xFF, which hold blocks: a
// process call of 0x1234 answers 0xEDCB, a block process call of {2, 0x01,
// 0x02} at 0x80 answers {2, 0xFE, 0xFD}. Its PEC covers the bytes it sends.
#ifndef SIM_GENERIC_DEVICE_H
#define SIM_GENERIC_DEVICE_H

#include <array>
#include <cstdint>
#include <vector>

#include "sim/i2c_slave.h"

namespace kespsim {

class GenericSmbusDevice : public I2cSlave {
public:
    static constexpr size_t kMaxStored = 257;  // count byte + 256 data bytes

    enum class Answer { Stored, Inverted };
    explicit GenericSmbusDevice(Answer answer = Answer::Stored) : answer_(answer) { clear(); }
    void clear();
    const std::vector<uint8_t>& stored(uint8_t command) const { return store_[command]; }
    void set_stored(uint8_t command, std::vector<uint8_t> bytes);

    void begin(uint8_t address_byte) override;
    bool write(uint8_t byte) override;
    uint8_t read() override;
    void stop() override;

private:
    void commit();

    Answer answer_;
    std::array<std::vector<uint8_t>, 256> store_;
    bool in_write_ = false, have_command_ = false;
    uint8_t command_ = 0;
    std::vector<uint8_t> incoming_;
    size_t read_pos_ = 0;
    uint8_t crc_ = 0;
};

// The SMBus Alert Response Address device (0x18/0x19): answers a Receive
// Byte with the alerting device's address while an alert is pending.
class AlertResponder : public I2cSlave {
public:
    explicit AlertResponder(uint8_t& alert_from) : alert_from_(alert_from) {}
    void begin(uint8_t) override { answered_ = false; }
    bool write(uint8_t) override { return false; }
    uint8_t read() override;
    void stop() override;

private:
    uint8_t& alert_from_;
    bool answered_ = false;
};

}  // namespace kespsim

#endif
