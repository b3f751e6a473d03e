// SPI master: settings, board configuration, clock speed, transfers and chip select.
#include <climits>
#include <memory>
#include <new>
#include <string>

#include "board_protocol.h"
#include "fault.h"
#include "library.h"

// These settings are shared by all the functions below. The pin setters change the four pins and
// recompute using_high_speed_SPI, the mode setters change the gSPI_ values, and transfers read the
// results. The default pins equal the engine's pins, so the flag may start as true; a change to
// one of these defaults must be matched there.
int SPI_cs_pin = 9;
int SPI_clock_pin = 10;
int SPI_miso_data_pin = 11;
int SPI_mosi_data_pin = 12;
bool using_high_speed_SPI = true;
int gSPI_cpol = 0;
int gSPI_cpha = 0;
bool gSPI_msb_first = true;
bool SPI_invert_mosi = false;
bool SPI_invert_miso = false;
bool SPI_cs_pin_active_high = false;

namespace {

// The board's SPI engine is wired to these pins only.
constexpr int kEngineCsPin = 9;
constexpr int kEngineClockPin = 10;
constexpr int kEngineMisoPin = 11;
constexpr int kEngineMosiPin = 12;

void update_SPI_pins() {
    // All four pins must match. Moving a single pin off the engine turns the flag off, and moving
    // it back turns it on again, so the order in which pins are set does not matter.
    using_high_speed_SPI = SPI_cs_pin == kEngineCsPin && SPI_clock_pin == kEngineClockPin &&
                           SPI_miso_data_pin == kEngineMisoPin && SPI_mosi_data_pin == kEngineMosiPin;
}

// Inversion is applied in software: with the flag set, 0x0F goes out as 0xF0. The cast is needed
// because ~ works on an int and would leave the high bits set.
uint8_t mosi_byte(uint8_t b) { return SPI_invert_mosi ? uint8_t(~b) : b; }
uint8_t miso_byte(uint8_t b) { return SPI_invert_miso ? uint8_t(~b) : b; }

// One 0xAE exchange (a query with kQueryOnly); true with a well-formed reply.
bool spi_config_exchange(uint8_t second_byte) {
    const uint8_t command[2] = {kSpiConfigCode, second_byte};
    // The reply is the configuration byte followed by kSpiConfigOk, so after a true result
    // KespCommResultChar(0) holds the configuration.
    return KespCommStringWrite(command, 2, 2) && fault::reply_ok(2, kSpiConfigOk);
}

// Reads the board's configuration, replaces the bits in `mask` by `bits` and
// writes it back when it changed. `changed` runs after a successful write.
template <typename OnChanged>
bool spi_update_config_bits(uint8_t mask, uint8_t bits, OnChanged changed) {
    // A write replaces the whole configuration byte, so the current one is read first. Without it
    // the bits outside `mask` would be lost.
    if (!spi_config_exchange(kQueryOnly)) return false;
    uint8_t config = KespCommResultChar(0);  // the board's configuration byte
    const uint8_t wanted = uint8_t((config & ~mask) | bits);
    if (wanted != config) {
        if (!spi_config_exchange(wanted)) return false;
        changed();
        // The reply to the write is taken as the new configuration, so the final comparison tests
        // what the board reports, not what was sent.
        config = KespCommResultChar(0);
    }
    return config == wanted;
}

// Changes only the library's settings; no command is sent to the board, hence the constant result.
bool set_pin_setting(int& setting, int pin) {
    const BoardCall call;
    setting = pin;
    update_SPI_pins();
    return true;
}

// Tells the board the mode of the settings when it differs from what the
// board was last told. A failed update is not repeated.
void spi_mode_update() {
    // This is a reference into the current board's record, so the assignments below update what is
    // remembered for that board.
    int& last_told = current_board().spi_config;
    const int new_spiConfig =
        (gSPI_msb_first ? 0 : kLsbFirstBit) | (gSPI_cpol ? kCpolBit : 0) | (gSPI_cpha ? kCphaBit : 0);
    if (new_spiConfig == last_told) return;
    KespComm2ByteWrite(kSpiConfigCode, new_spiConfig, 2);
    // After a good reply the board's own byte is remembered. Should it differ from the wanted
    // mode, the next transfer sends the mode again.
    if (KespCommResultCharCount() == 2 && KespCommResultChar(1) == kSpiConfigOk)
        last_told = KespCommResultChar(0);
    else
        last_told = new_spiConfig;
}

// A full reply: pairs (received byte, 0xBF) up to the first bad status.
void spi_store_full_reply(unsigned byte_count, uint8_t* miso_buf) {
    for (unsigned i = 0; i < byte_count; ++i) {
        // Entries of miso_buf from the first bad status onward keep what the caller had in them.
        if (KespCommResultChar(int(2 * i + 1)) != kSpiByteOk) break;
        miso_buf[i] = miso_byte(KespCommResultChar(int(2 * i)));
    }
}

// A short or long reply: keeps every byte followed by 0xBF, at most byte_count.
void spi_salvage_reply(unsigned byte_count, uint8_t* miso_buf) {
    const unsigned reply_count = KespCommResultCharCount();
    unsigned stored = 0;
    // Moves by a pair after a match and by one byte otherwise, to find the pairs again after a
    // lost or stray byte. For 12 BF 07 34 BF it stores 12, skips 07, then stores 34. Stored bytes
    // are packed together, so their index need not be that of the byte sent.
    for (unsigned r = 0; r < reply_count && stored < byte_count;) {
        if (KespCommResultChar(int(r + 1)) == kSpiByteOk) {
            miso_buf[stored++] = miso_byte(KespCommResultChar(int(r)));
            r += 2;
        } else {
            r += 1;
        }
    }
}

// The low four bits of the pin number are merged into the command byte: pin 9 gives kPinWriteCode
// | 0x09.
bool spi_chip_select(int level) { return KespComm2ByteWrite(kPinWriteCode | (SPI_cs_pin & 0x0F), level, 1); }

}  // namespace

bool KespSpiConfigSCKPin(int _SPI_clock_pin) { return set_pin_setting(SPI_clock_pin, _SPI_clock_pin); }
bool KespSpiConfigMOSIPin(int _SPI_mosi_data_pin) { return set_pin_setting(SPI_mosi_data_pin, _SPI_mosi_data_pin); }
bool KespSpiConfigMISOPin(int _SPI_miso_data_pin) { return set_pin_setting(SPI_miso_data_pin, _SPI_miso_data_pin); }
bool KespSpiConfigCSPin(int _SPI_cs_pin) { return set_pin_setting(SPI_cs_pin, _SPI_cs_pin); }

bool KespSpiConfigCpolCpha(int SPI_cpol, int SPI_cpha) {
    const BoardCall call;
    // Any nonzero argument counts as 1, so only the two mode bits can be set here.
    const uint8_t bits = (SPI_cpol ? kCpolBit : 0) | (SPI_cpha ? kCphaBit : 0);
    return spi_update_config_bits(kCpolBit | kCphaBit, bits, [&] {
        gSPI_cpol = SPI_cpol;
        gSPI_cpha = SPI_cpha;
    });
}

bool KespSpiConfigMSBFirst(int SPI_msb_first) {
    const BoardCall call;
    const uint8_t bits = SPI_msb_first ? 0 : kLsbFirstBit;
    return spi_update_config_bits(kLsbFirstBit, bits, [&] { gSPI_msb_first = SPI_msb_first != 0; });
}

bool KespSpiConfigCSPinActiveHigh(int _SPI_cs_pin_active_high) {
    const BoardCall call;
    SPI_cs_pin_active_high = _SPI_cs_pin_active_high != 0;
    return false;
}

bool KespSpiConfigSCKSpeedKhz(int SPI_speed_khz) {
    const BoardCall call;
    listing_comment(true, "KespSpiConfigSCKSpeedKhz(%d)", SPI_speed_khz);
    // Dividing by 1000.0 keeps the fraction: 400 kHz becomes 0.4 MHz, where an integer division
    // would give 0.
    const uint8_t requestedSpeed = KESP_Frequency_Descriptor_of_MHz(SPI_speed_khz / 1000.0);
    const uint8_t command[2] = {kSpiClockCode, requestedSpeed};
    if (!KespCommStringWrite(command, 2, 2)) {
        listing_comment(true, "Unable to send clock speed query.");
        return false;
    }
    if (!fault::reply_ok(2, kSpiClockOk)) {
        listing_comment(true, "clock speed query failed.");
        return false;
    }
    const uint8_t in_force = KespCommResultChar(0);
    std::string text;
    KespFrequencyToString(in_force, text);
    listing_comment(true, "Effective SPI speed = %s", text.c_str());
    // The board answers with the speed descriptor it now uses. A different speed from the one
    // requested gives false, though the exchange itself worked.
    return in_force == requestedSpeed;
}

uint8_t KespSpiByte(int mosi) {
    const BoardCall call;
    uint8_t received = 0x00;
    // The && order keeps the board from being addressed when the pins are off the engine;
    // `received` then stays 0x00.
    if (using_high_speed_SPI && KespComm2ByteWrite(kSpiByteCode, mosi_byte(uint8_t(mosi)), 2) &&
        fault::reply_ok(2, kSpiByteOk))
        received = KespCommResultChar(0);
    return miso_byte(received);
}

bool KespSpiTransfer(unsigned int byte_count, const uint8_t* mosi, uint8_t* miso_buf) {
    const BoardCall call;
    if (!fault::buffer(mosi, byte_count, "KespSpiTransfer") || !fault::buffer(miso_buf, byte_count, "KespSpiTransfer"))
        return false;
    listing_comment(true, "KespSpiTransfer(%d bytes)", static_cast<int>(byte_count));
    if (!using_high_speed_SPI) {
        for (unsigned i = 0; i < byte_count; ++i) miso_buf[i] = KespSpiByte(mosi[i]);
        return true;
    }
    // The byte commands below carry data only, so the mode has to reach the board before them.
    spi_mode_update();

    // Keeps 2 * byte_count from wrapping, which would allocate too small a buffer for the loop
    // below.
    if (byte_count > UINT_MAX / 2) return false;
    const unsigned length = 2 * byte_count;
    std::unique_ptr<uint8_t[]> command(new (std::nothrow) uint8_t[length]);
    if (!command) return false;
    // Each byte becomes its own two-byte command, and each command is answered by two bytes.
    // Sending 12 34 makes a command of four bytes and expects four back.
    for (unsigned i = 0; i < byte_count; ++i) {
        command[2 * i] = kSpiByteCode;
        command[2 * i + 1] = mosi_byte(mosi[i]);
    }
    if (!KespCommStringWrite(command.get(), length, length)) return false;
    if (KespCommResultCharCount() == length) {
        spi_store_full_reply(byte_count, miso_buf);
        return true;
    }
    // The reply buffer holds at most 199 bytes, so more than 99 bytes always end here.
    spi_salvage_reply(byte_count, miso_buf);
    return false;
}

bool KespSpiCsAssert() {
    const BoardCall call;
    listing_comment(true, "KespSpiCsAssert()");
    return spi_chip_select(0);
}

bool KespSpiCsNegate() {
    const BoardCall call;
    listing_comment(true, "KespSpiCsNegate()");
    return spi_chip_select(1);
}
