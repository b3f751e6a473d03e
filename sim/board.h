// The simulated Kesp board: takes the host's bytes as a stream, carries out
// each command as soon as it is complete, and answers with that command's
// reply. Transport-free: the D2XX stand-in and the pty server feed it and
// deliver its replies. Not thread-safe; the transports serialise access.
#ifndef SIM_BOARD_H
#define SIM_BOARD_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/board_settings.h"
#include "sim/generic_device.h"
#include "sim/qv6204_model.h"

namespace kespsim {

class Board {
public:
    static constexpr unsigned kPins = 16;
    static constexpr unsigned kP8BusBytes = 16;
    // Reply status bytes the board uses for failures.
    static constexpr uint8_t kNativeFailed = 0xFA;  // native SMBus command failed or unknown

    explicit Board(BoardSettings settings = {});
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    BoardSettings& settings() { return settings_; }
    const BoardSettings& settings() const { return settings_; }
    QV6204Model& qv6204() { return qv6204_; }
    GenericSmbusDevice& generic_device() { return generic_; }
    GenericSmbusDevice& inverting_device() { return inverting_; }

    // Line side. The rate is the host's line rate in bits per second.
    void set_line_rate(uint32_t rate) { line_rate_ = rate; }
    uint32_t line_rate() const { return line_rate_; }
    bool answers_at_line_rate() const;
    void hold_reset();
    // Leaves reset (when held) and returns the bytes the board then sends: its
    // banner, or nothing when silent, mute or at a rate it does not answer.
    std::string release_reset();
    bool in_reset() const { return in_reset_; }
    // Commands carried out since the board last left reset (restart_at_command counts them).
    unsigned commands_since_reset() const { return commands_since_reset_; }

    // Host bytes in. Appends the reply of each command completed by these
    // bytes (after the reply-cutting faults; empty replies are left out). A
    // command split over several calls is completed by a later call.
    void receive(const void* data, size_t len, std::vector<std::string>& replies);
    // As above; *bus_ns (when given) gets, for each reply, the bus time in
    // nanoseconds of the commands it answers (with `bus_time` on; else 0), and the stall of the slow command. A
    // command whose reply is cut away entirely adds its bus time to the next reply.
    void receive(const void* data, size_t len, std::vector<std::string>& replies, std::vector<uint64_t>* bus_ns);
    // How each reply of the form below goes out: its bus time, how many of
    // its last bytes are surplus, and whether it is the banner of a restart.
    struct ReplyInfo {
        uint64_t bus_ns = 0;
        size_t surplus = 0;
        bool banner = false;
    };
    void receive(const void* data, size_t len, std::vector<std::string>& replies, std::vector<ReplyInfo>* info);
    // Convenience for tests: the concatenated replies.
    std::string exchange(const std::string& bytes);

    // Board state, for tests.
    bool pin_level(unsigned pin) const { return pins_[pin % kPins]; }
    void set_pin_level(unsigned pin, bool high) { pins_[pin % kPins] = high; }
    uint8_t p8bus_byte(uint8_t addr) const { return p8bus_[addr % kP8BusBytes]; }
    uint8_t p8bus_config() const { return p8bus_config_; }
    uint8_t spi_config() const { return spi_config_; }
    void set_spi_config(uint8_t config) { spi_config_ = config; }
    uint8_t spi_clock() const { return spi_clock_; }
    uint8_t scl_clock() const { return scl_clock_; }

private:
    enum class BusState { Idle, Address, Write, Read, ReadDone, NoDevice };

    void reset_board_state();
    // Length of the command at p (available bytes), or 0 while incomplete.
    size_t command_length(const uint8_t* p, size_t available) const;
    std::string execute(const uint8_t* p, size_t len);
    std::string execute_a0(const uint8_t* p);
    bool native_allowed(uint8_t sub) const;

    // I2C master primitives on the bus.
    I2cSlave* device_at(uint8_t addr8);
    void bus_start();
    bool bus_send(uint8_t byte);
    bool bus_receive(bool ack, uint8_t& byte);
    void bus_stop();
    // Bus time of the command being carried out.
    void spend_scl_clocks(unsigned clocks);
    void spend_spi_bytes(unsigned count);

    std::string native_write_read(const uint8_t* p);
    std::string native_block_write(const uint8_t* p);
    std::string native_block_read(const uint8_t* p, bool with_pec);
    std::string native_quick(uint8_t address_byte);

    BoardSettings settings_;
    QV6204Model qv6204_;
    GenericSmbusDevice generic_;
    GenericSmbusDevice inverting_{GenericSmbusDevice::Answer::Inverted};
    AlertResponder alert_{settings_.alert_from};

    uint32_t line_rate_ = 0;
    bool in_reset_ = false;
    unsigned commands_since_reset_ = 0;  // for restart_at_command and restart_every_commands
    unsigned commands_ = 0;              // for restart_every_commands
    unsigned surplus_replies_ = 0;       // replies that got their surplus bytes
    bool first_write_byte_ = false;      // the next byte written is the first after a write address
    std::string pending_;                // bytes of an incomplete command

    // The board processor's state; reset_board_state() gives it its values.
    std::array<bool, kPins> pins_{};
    std::array<uint8_t, kP8BusBytes> p8bus_{};  // outside the processor: kept over a reset
    uint8_t p8bus_config_ = 0;
    uint8_t spi_config_ = 0;
    uint8_t spi_clock_ = 0;
    uint8_t spi_shift_ = 0;  // the SPI slave's shift register
    uint8_t scl_clock_ = 0;

    uint64_t command_bus_ns_ = 0;  // bus time of the commands whose reply has not been handed out
    BusState bus_ = BusState::Idle;
    I2cSlave* current_ = nullptr;
};

}  // namespace kespsim

#endif
