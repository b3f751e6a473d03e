/*
 * Turns the bus's byte-by-byte calls into stored command contents and answers. Written bytes
 * collect in a buffer that reaches the store only when the next begin or a stop commits it, so a
 * read after a repeated start already sees them. One running CRC spans both halves of such a
 * transfer and is sent as the PEC.
 */
#include "sim/generic_device.h"

namespace kespsim {

uint8_t smbus_crc8(uint8_t crc, uint8_t byte) {
    crc ^= byte;
    // From crc 0, byte 0x01 reaches 0x80 after seven shifts, and the eighth gives 0x07.
    for (int i = 0; i < 8; ++i) crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    return crc;
}

void GenericSmbusDevice::clear() {
    for (size_t c = 0; c < store_.size(); ++c) store_[c] = {0x01, static_cast<uint8_t>(c)};
    in_write_ = have_command_ = false;
    incoming_.clear();
}

void GenericSmbusDevice::set_stored(uint8_t command, std::vector<uint8_t> bytes) {
    if (bytes.size() > kMaxStored) bytes.resize(kMaxStored);
    store_[command] = std::move(bytes);
}

void GenericSmbusDevice::commit() {
    // A transfer with only a command byte stores nothing, so selecting a command for reading keeps
    // its contents.
    if (in_write_ && have_command_ && !incoming_.empty()) store_[command_] = incoming_;
    incoming_.clear();
    in_write_ = false;
}

void GenericSmbusDevice::begin(uint8_t address_byte) {
    // Must be taken before commit() clears in_write_.
    bool repeated_read = in_write_ && (address_byte & 1);
    commit();
    if (!repeated_read) crc_ = 0;  // a PEC covers the write part before a repeated start
    crc_ = smbus_crc8(crc_, address_byte);
    in_write_ = !(address_byte & 1);
    if (in_write_) have_command_ = false;
    read_pos_ = 0;
}

bool GenericSmbusDevice::write(uint8_t byte) {
    if (!in_write_) return false;
    crc_ = smbus_crc8(crc_, byte);
    if (!have_command_) {
        command_ = byte;
        have_command_ = true;
        return true;
    }
    if (incoming_.size() >= kMaxStored) return false;
    incoming_.push_back(byte);
    return true;
}

uint8_t GenericSmbusDevice::read() {
    const std::vector<uint8_t>& bytes = store_[command_];
    uint8_t byte = 0xFF;
    if (read_pos_ < bytes.size()) {
        byte = bytes[read_pos_];
        const bool count_byte = read_pos_ == 0 && (command_ & 0x80);
        if (answer_ == Answer::Inverted && !count_byte) byte = static_cast<uint8_t>(~byte);
    } else if (read_pos_ == bytes.size())
        byte = crc_;
    ++read_pos_;
    crc_ = smbus_crc8(crc_, byte);
    return byte;
}

void GenericSmbusDevice::stop() { commit(); }

uint8_t AlertResponder::read() {
    if (answered_) return 0xFF;
    answered_ = true;
    return alert_from_;
}

void AlertResponder::stop() {
    // Without a read before the stop, the alert stays pending.
    if (answered_) alert_from_ = 0;
    answered_ = false;
}

}  // namespace kespsim
