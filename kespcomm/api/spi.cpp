// SPI master: settings, board configuration, clock speed, transfers and chip select.
#include <climits>
#include <memory>
#include <new>
#include <vector>
#include <optional>
#include <string>

#include "executor.h"
#include "protocol/commands.h"
#include "protocol/spi.h"
#include "fault.h"
#include "library.h"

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
    using_high_speed_SPI = SPI_cs_pin == kEngineCsPin && SPI_clock_pin == kEngineClockPin &&
                           SPI_miso_data_pin == kEngineMisoPin && SPI_mosi_data_pin == kEngineMosiPin;
}

uint8_t mosi_byte(uint8_t b) { return SPI_invert_mosi ? uint8_t(~b) : b; }
uint8_t miso_byte(uint8_t b) { return SPI_invert_miso ? uint8_t(~b) : b; }

// One configuration exchange (a query with kQueryOnly): the configuration in
// force, or nothing without a well-formed reply.
std::optional<uint8_t> spi_config_exchange(uint8_t operand) {
    uint8_t config = 0;
    protocol::Plan plan = protocol::spi_config(operand, &config);
    if (executor::execute_one(current_board(), plan, executor::plain_call()) != KESP_FAULT_NONE) return std::nullopt;
    return config;
}

// Reads the board's configuration, replaces the bits in `mask` by `bits` and
// writes it back when it changed. `changed` runs after a successful write.
template <typename OnChanged>
bool spi_update_config_bits(uint8_t mask, uint8_t bits, OnChanged changed) {
    std::optional<uint8_t> config = spi_config_exchange(kQueryOnly);  // the board's configuration byte
    if (!config) return false;
    const uint8_t wanted = uint8_t((*config & ~mask) | bits);
    if (wanted != *config) {
        config = spi_config_exchange(wanted);
        if (!config) return false;
        changed();
    }
    return *config == wanted;
}

bool set_pin_setting(int& setting, int pin) {
    const BoardCall call;
    setting = pin;
    update_SPI_pins();
    return true;
}

// Tells the board the mode of the settings when it differs from what the
// board was last told. A failed update is not repeated.
void spi_mode_update() {
    KespBoard& board = current_board();
    int& last_told = board.spi_config;
    const int new_spiConfig =
        (*board.spi_msb_first ? 0 : kLsbFirstBit) | (*board.spi_cpol ? kCpolBit : 0) | (*board.spi_cpha ? kCphaBit : 0);
    // A board shared through the board server may have been told another
    // program's configuration since: it is told again.
    if (new_spiConfig == last_told && board.active_link != &board.server_link) return;
    // A failed update is taken as done: it is not repeated.
    last_told = spi_config_exchange(uint8_t(new_spiConfig)).value_or(uint8_t(new_spiConfig));
}

bool spi_chip_select(int level) {
    bool sent = false;
    protocol::Plan plan = protocol::pin_write(SPI_cs_pin, level);
    executor::execute_one(current_board(), plan, executor::plain_call(), &sent);
    return sent;
}

}  // namespace

bool KespSpiConfigSCKPin(int _SPI_clock_pin) { return set_pin_setting(SPI_clock_pin, _SPI_clock_pin); }
bool KespSpiConfigMOSIPin(int _SPI_mosi_data_pin) { return set_pin_setting(SPI_mosi_data_pin, _SPI_mosi_data_pin); }
bool KespSpiConfigMISOPin(int _SPI_miso_data_pin) { return set_pin_setting(SPI_miso_data_pin, _SPI_miso_data_pin); }
bool KespSpiConfigCSPin(int _SPI_cs_pin) { return set_pin_setting(SPI_cs_pin, _SPI_cs_pin); }

bool KespSpiConfigCpolCpha(int SPI_cpol, int SPI_cpha) {
    const BoardCall call;
    const uint8_t bits = (SPI_cpol ? kCpolBit : 0) | (SPI_cpha ? kCphaBit : 0);
    KespBoard& board = current_board();
    return spi_update_config_bits(kCpolBit | kCphaBit, bits, [&] {
        *board.spi_cpol = SPI_cpol;
        *board.spi_cpha = SPI_cpha;
    });
}

bool KespSpiConfigMSBFirst(int SPI_msb_first) {
    const BoardCall call;
    const uint8_t bits = SPI_msb_first ? 0 : kLsbFirstBit;
    KespBoard& board = current_board();
    return spi_update_config_bits(kLsbFirstBit, bits, [&] { *board.spi_msb_first = SPI_msb_first != 0; });
}

bool KespSpiConfigCSPinActiveHigh(int _SPI_cs_pin_active_high) {
    const BoardCall call;
    SPI_cs_pin_active_high = _SPI_cs_pin_active_high != 0;
    return false;
}

bool KespSpiConfigSCKSpeedKhz(int SPI_speed_khz) {
    const BoardCall call;
    listing_comment(true, "KespSpiConfigSCKSpeedKhz(%d)", SPI_speed_khz);
    const uint8_t requestedSpeed = KESP_Frequency_Descriptor_of_MHz(SPI_speed_khz / 1000.0);
    uint8_t in_force = 0;
    bool sent = false;
    protocol::Plan plan = protocol::clock(kSpiClockCode, requestedSpeed, &in_force);
    const int f = executor::execute_one(current_board(), plan, executor::plain_call(), &sent);
    if (!sent) {
        listing_comment(true, "Unable to send clock speed query.");
        return false;
    }
    if (f != KESP_FAULT_NONE) {
        listing_comment(true, "clock speed query failed.");
        return false;
    }
    std::string text;
    KespFrequencyToString(in_force, text);
    listing_comment(true, "Effective SPI speed = %s", text.c_str());
    return in_force == requestedSpeed;
}

uint8_t KespSpiByte(int mosi) {
    const BoardCall call;
    uint8_t received = 0x00;
    if (using_high_speed_SPI) {
        protocol::Plan plan = protocol::spi_byte(mosi_byte(uint8_t(mosi)), &received);
        if (executor::execute_one(current_board(), plan, executor::plain_call()) != KESP_FAULT_NONE) received = 0x00;
    }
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
    spi_mode_update();

    if (byte_count > UINT_MAX / 2) return false;
    std::vector<uint8_t> command;
    try {
        command = protocol::spi_transfer_command(mosi, byte_count, SPI_invert_mosi);
    } catch (const std::bad_alloc&) {
        return false;
    }
    const unsigned length = protocol::spi_transfer_reply_length(byte_count);
    if (!KespCommStringWrite(command.data(), length, length)) return false;
    const unsigned count = KespCommResultCharCount();
    const uint8_t* reply = reinterpret_cast<const uint8_t*>(Active_Connection->getReadBuffer());
    if (count == length) {
        protocol::spi_store_reply(reply, byte_count, miso_buf, SPI_invert_miso);
        return true;
    }
    // The reply buffer holds at most 199 bytes, so more than 99 bytes always end here.
    protocol::spi_salvage_reply(reply, count, byte_count, miso_buf, SPI_invert_miso);
    return false;
}

bool KespSpiGetMode(int* cpol, int* cpha, bool* msb_first) {
    const BoardLock lock;
    const KespBoard& board = current_board();
    if (cpol) *cpol = *board.spi_cpol;
    if (cpha) *cpha = *board.spi_cpha;
    if (msb_first) *msb_first = *board.spi_msb_first;
    fault::set(KESP_FAULT_NONE);
    return true;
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
