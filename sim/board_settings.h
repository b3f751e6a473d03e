// Settings of one simulated Kesp board: what it says, what it answers, which
// devices sit on its I2C bus, and the faults it shows. Every setting is read
// at the moment it matters, so a change takes effect with the next command.
#ifndef SIM_BOARD_SETTINGS_H
#define SIM_BOARD_SETTINGS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/bench_inputs.h"

namespace kespsim {

// True when KESPSIM_REALISTIC is set to a true value in the environment (read
// once per process): then every board of the process starts with the link
// settings of `realistic` (see apply_realistic_link) instead of an instant link.
bool realistic_link_by_default();

struct BoardSettings {
    // Banner sent on leaving reset (may hold any bytes).
    std::string banner = "Tavro Kesp simulated board v1.0";
    bool banner_leading_nul = false;  // send a 0 byte before the banner
    bool silent = false;              // send no banner at all
    // Line rates (bits per second) at which the board understands the host;
    // empty = every rate. At other rates it ignores input and sends nothing.
    std::vector<uint32_t> answer_rates;
    // USB form only: false = DTR high holds reset (FT_SetDtr holds, FT_ClrDtr
    // releases); true = the reverse.
    bool reset_on_dtr_low = false;

    // 8-bit (write) addresses of the bus devices; 0 = not on the bus.
    uint8_t qv6204_addr8 = 0x4E;
    uint8_t generic_addr8 = 0x90;
    // A device that answers differently from what it was sent (see
    // GenericSmbusDevice's inverting form); not on the bus by default.
    uint8_t inverting_addr8 = 0;
    // Alert Response Address (0x18): when not 0, the next Receive Byte at 0x19
    // is acknowledged and answers this byte (then the alert is over).
    uint8_t alert_from = 0;

    // Native SMBus sub-commands the board has (bit n = 0xA0 sub-command n),
    // reported by the capability query.
    uint16_t native_mask = 0x01EB;
    // The byte the board answers a primitive send that was not acknowledged
    // with (its own command byte; a board of another make may send another).
    uint8_t nack_status = 0xA1;
    bool native_commands = true;  // false: 0xA0 0x02 to 0x08 are unknown (one-byte reply 0xFA)
    // The QV6204's analogue inputs as on a bench (lag, noise, drift); off: exact and instant.
    BenchSettings bench;

    // SPI and SCL clocks: a requested descriptor below (faster than) the floor
    // is raised to the floor. 0 = every descriptor is taken as asked.
    uint8_t spi_clock_floor = 0;
    uint8_t scl_clock_floor = 0;

    // Faults.
    uint32_t reply_delay_us = 0;  // each command's reply leaves this long after the previous one is done
    unsigned reply_limit = 0;     // each command's reply is cut to at most this many bytes (0 = no limit)
    unsigned reply_drop = 0;      // this many bytes are dropped from the end of each command's reply
    bool mute = false;            // the board takes input but never answers
    // One slow command: the board stalls this long when it sends this byte as
    // the first byte after a device's write address (the SMBus command, the
    // register), and so does everything it answers after it. 0x100 = none.
    uint16_t slow_command = 0x100;
    uint32_t slow_command_delay_us = 0;
    // Replies longer than the command's: each of the next reply_surplus_times
    // replies (0 = every one) is followed by reply_surplus bytes taken from
    // its own beginning, over and over, so that they look like a reply.
    unsigned reply_surplus = 0;
    unsigned reply_surplus_times = 0;
    // The surplus bytes leave this long after their reply (0: right after
    // it), in turn with the replies: one that is being sent goes first.
    uint32_t reply_surplus_delay_us = 0;
    // The surplus bytes are held back and leave just before the next reply
    // (the delay above then does not count).
    bool reply_surplus_before_next = false;
    // The board restarts by itself on the Nth command after leaving reset
    // (0 = never): that command is lost, its state starts afresh and it sends
    // its banner (with its leading 0 byte when set) unasked.
    unsigned restart_at_command = 0;
    // The board restarts so on every Nth command (0 = never).
    unsigned restart_every_commands = 0;
    // The unasked banner of a restart leaves one byte at a time, this far
    // apart (0: as one reply).
    uint32_t restart_banner_gap_us = 0;
    // The board stops answering at its Nth command after leaving reset (0 =
    // never), as `mute` from then on: that command and all after it go unanswered.
    unsigned mute_at_command = 0;

    // The link (board_line.h). With all of these off, replies arrive at once
    // and in one piece.
    static constexpr unsigned kHalfReply = ~0u;    // reply_piece_bytes: each reply in two halves
    bool wire_time = realistic_link_by_default();  // 10 bit times per byte, each way, at the host's line rate
    unsigned reply_piece_bytes =
        realistic_link_by_default() ? kHalfReply : 0;                     // pieces of at most N bytes; 0 = one piece
    uint32_t reply_piece_gap_us = realistic_link_by_default() ? 100 : 0;  // between the pieces of a reply
    uint32_t last_byte_delay_us = 0;  // the last byte of each reply comes this much later
    // USB only: the chip's receive path. Bytes reach the host in packets of
    // at most 62 bytes, on 1 ms USB frames, when a packet is full, when the
    // latency timer has run out since the first byte waiting, or on the frame
    // after the event character. Off: each byte is there when it arrives.
    bool usb_packets = realistic_link_by_default();
    // The bus time: each I2C start, repeated start and stop takes one SCL
    // clock, each byte sent or received 9 (at the SCL clock in force), each
    // SPI byte 8 SPI clocks; the board works through them one after another
    // and a command's reply is ready when its bus work is done.
    bool bus_time = realistic_link_by_default();
};

// Sets the link settings of `realistic`: wire time, the USB receive path,
// replies in two pieces 100 us apart, bus time; or (on = false) an instant link.
void apply_realistic_link(BoardSettings& settings, bool on);

// Changes one setting by its option name ("banner", "qv6204", "native-mask",
// ...; see option_names()). Numbers are decimal except addresses and masks,
// which are hexadecimal; "none" clears an address. Flags take "1"/"0" (an
// empty value means "1"). False with *error set for an unknown name or a bad value.
bool apply_board_option(BoardSettings& settings, std::string_view name, std::string_view value,
                        std::string* error = nullptr);

// Applies every KESPSIM_<NAME> environment variable (name upper-cased, '-'
// as '_'; e.g. KESPSIM_NATIVE_MASK). Bad values are reported on stderr and skipped.
void apply_board_environment(BoardSettings& settings);

// The option names, each with a one-line description, for help texts.
struct BoardOptionInfo {
    const char* name;
    const char* help;
};
const std::vector<BoardOptionInfo>& option_names();

// The clock period of a clock descriptor (decade exponent in bits 6-4,
// multiplier code in bits 3-0), in nanoseconds; a multiplier code above 9
// counts as 10.
uint64_t descriptor_period_ns(uint8_t descriptor);

}  // namespace kespsim

#endif
