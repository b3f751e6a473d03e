/*
 * Turns option names and text values, from callers or from KESPSIM_ environment variables, into
 * fields of BoardSettings. One static table pairs each option's name and help text with a function
 * that parses the value and stores it. apply_board_option looks a name up there,
 * apply_board_environment walks the table and sends each variable it finds through
 * apply_board_option, and option_names copies out the names and help texts. Environment values are
 * applied in table order, so an option that sets several fields must stand before those that set
 * them singly. The link preset and the decoding of clock descriptors are here too.
 */
#include "sim/board_settings.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace kespsim {
namespace {

// Parses the whole text as one number of at most max; out is written only on success, so callers
// can pass a live setting.
bool parse_unsigned(std::string_view text, int base, unsigned long max, unsigned long& out) {
    if (text.empty()) return false;
    // strtoul needs a terminating 0 byte, which a string_view does not promise.
    std::string s(text);
    // Hex values may carry a 0x prefix. A bare "0x" is too short to be stripped and fails below,
    // where strtoul stops at the x.
    if (base == 16 && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = s.substr(2);
    char* end = nullptr;
    unsigned long v = std::strtoul(s.c_str(), &end, base);
    // Refuses text without digits, text with anything after the number ("12ms" stops at the m) and
    // values above max.
    if (end == s.c_str() || *end != '\0' || v > max) return false;
    out = v;
    return true;
}

// Empty text counts as true, so naming a flag without a value switches it on. The words are
// matched in lower case only; any other text returns false and leaves out alone.
bool parse_flag(std::string_view text, bool& out) {
    if (text.empty() || text == "1" || text == "yes" || text == "true") return out = true, true;
    if (text == "0" || text == "no" || text == "false") return out = false, true;
    return false;
}

// Reads an 8-bit bus address in hex. "none" is stored as 0, the value that means not on the bus.
bool parse_addr8(std::string_view text, uint8_t& out) {
    if (text == "none") return out = 0, true;
    unsigned long v;
    if (!parse_unsigned(text, 16, 0xFF, v)) return false;
    // Bit 0 is the read/write bit of an I2C address byte, so it is cleared to keep the write
    // address: 91 is stored as 0x90.
    out = static_cast<uint8_t>(v & 0xFE);
    return true;
}

// Empty text and "all" skip the loop and give an empty list, which means every rate. "9600,19200"
// gives two entries; an empty item between two commas is refused by parse_unsigned.
bool parse_rates(std::string_view text, std::vector<uint32_t>& out) {
    std::vector<uint32_t> rates;
    while (!text.empty() && text != "all") {
        size_t comma = text.find(',');
        unsigned long v;
        // Without a comma, find returns npos and substr takes all that is left, so the last item
        // needs no case of its own.
        if (!parse_unsigned(text.substr(0, comma), 10, 0xFFFFFFFFul, v)) return false;
        rates.push_back(static_cast<uint32_t>(v));
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    }
    // Stored only once every item has parsed, so a bad item late in the list leaves the old rates
    // in force.
    out = rates;
    return true;
}

// The largest value allowed follows from the type of the field: FF for a uint8_t, FFFF for a
// uint16_t. T must be unsigned, since all bits set is the maximum only then.
template <typename T>
bool parse_number(std::string_view text, int base, T& out) {
    unsigned long v;
    if (!parse_unsigned(text, base, static_cast<unsigned long>(T(~T(0))), v)) return false;
    out = static_cast<T>(v);
    return true;
}

struct Option {
    BoardOptionInfo info;
    // Parses the value and stores it in the settings; false means the value was bad, and
    // apply_board_option then words the error.
    std::function<bool(BoardSettings&, std::string_view)> apply;
};

// The order of the entries matters to apply_board_environment, which applies them from first to
// last. A new entry is picked up by the lookup, the environment and the help texts without further
// changes, but its name must be unique, as the lookup stops at the first match.
const std::vector<Option>& options() {
    static const std::vector<Option> table = {
        {{"banner", "banner text sent on leaving reset"},
         [](BoardSettings& s, std::string_view v) {
             // The settings keep their own copy of the text, so the caller's buffer may go away
             // afterwards. An empty value gives an empty banner.
             s.banner = v;
             return true;
         }},
        {{"leading-nul", "send a 0 byte before the banner (flag)"},
         [](BoardSettings& s, std::string_view v) { return parse_flag(v, s.banner_leading_nul); }},
        {{"silent", "send no banner (flag)"},
         [](BoardSettings& s, std::string_view v) { return parse_flag(v, s.silent); }},
        {{"rates", "comma-separated line rates the board answers at, or \"all\""},
         [](BoardSettings& s, std::string_view v) { return parse_rates(v, s.answer_rates); }},
        {{"reset-on-dtr-low", "USB: FT_ClrDtr holds reset, FT_SetDtr releases (flag)"},
         [](BoardSettings& s, std::string_view v) { return parse_flag(v, s.reset_on_dtr_low); }},
        {{"qv6204-addr", "8-bit address of the QV6204 (hex) or \"none\""},
         [](BoardSettings& s, std::string_view v) { return parse_addr8(v, s.qv6204_addr8); }},
        {{"generic-addr", "8-bit address of the generic SMBus device (hex) or \"none\""},
         [](BoardSettings& s, std::string_view v) { return parse_addr8(v, s.generic_addr8); }},
        {{"inverting-addr", "8-bit address of the inverting SMBus device (hex) or \"none\""},
         [](BoardSettings& s, std::string_view v) { return parse_addr8(v, s.inverting_addr8); }},
        {{"alert-from", "byte the Alert Response Address answers (hex), \"none\" = no alert"},
         [](BoardSettings& s, std::string_view v) {
             // "none" is not a hex number, so it is dealt with before parsing. It stores 0, the
             // same as a value of 0 does.
             if (v == "none") return s.alert_from = 0, true;
             return parse_number(v, 16, s.alert_from);
         }},
        {{"native-mask", "native SMBus command mask reported by 0xA0 0x02 (hex)"},
         [](BoardSettings& s, std::string_view v) { return parse_number(v, 16, s.native_mask); }},
        {{"nack-status", "byte answering a primitive send that was not acknowledged (hex)"},
         [](BoardSettings& s, std::string_view v) { return parse_number(v, 16, s.nack_status); }},
        {{"no-native", "the board has no native SMBus commands (flag)"},
         [](BoardSettings& s, std::string_view v) {
             // The option is the reverse of the field, so it is parsed into a local first:
             // "no-native" with an empty value or "1" makes native_commands false, "0" makes it
             // true.
             bool no_native;
             if (!parse_flag(v, no_native)) return false;
             s.native_commands = !no_native;
             return true;
         }},
        {{"bench", "QV6204 inputs as on a bench: CS1/CS2 lag their DACs, noise, temperature drift (flag)"},
         [](BoardSettings& s, std::string_view v) { return parse_flag(v, s.bench.on); }},
        {{"bench-tau-ms", "time constant of the bench inputs' lag, milliseconds (default 1000)"},
         [](BoardSettings& s, std::string_view v) { return parse_number(v, 10, s.bench.tau_ms); }},
        {{"bench-seed", "seed of the bench inputs' noise (decimal)"},
         [](BoardSettings& s, std::string_view v) { return parse_number(v, 10, s.bench.seed); }},
        {{"spi-clock-floor", "fastest SPI clock descriptor the board takes (hex)"},
         [](BoardSettings& s, std::string_view v) { return parse_number(v, 16, s.spi_clock_floor); }},
        {{"scl-clock-floor", "fastest SCL clock descriptor the board takes (hex)"},
         [](BoardSettings& s, std::string_view v) { return parse_number(v, 16, s.scl_clock_floor); }},
        {{"reply-delay-us", "delay of each command's reply, microseconds"},
         [](BoardSettings& s, std::string_view v) { return parse_number(v, 10, s.reply_delay_us); }},
        {{"reply-limit", "cut each command's reply to this many bytes (0 = no limit)"},
         [](BoardSettings& s, std::string_view v) { return parse_number(v, 10, s.reply_limit); }},
        {{"reply-drop", "drop this many bytes from the end of each command's reply"},
         [](BoardSettings& s, std::string_view v) { return parse_number(v, 10, s.reply_drop); }},
        {{"mute", "the board never answers (flag)"},
         [](BoardSettings& s, std::string_view v) { return parse_flag(v, s.mute); }},
        {{"slow-cmd", "SMBus command byte (hex) at which the board stalls, or \"none\""},
         [](BoardSettings& s, std::string_view v) {
             // 0x100 lies just above the largest command byte, so no byte sent can match it.
             if (v == "none") return s.slow_command = 0x100, true;
             // Parsing into a byte refuses anything above FF, so a number can't produce the 0x100
             // that stands for none.
             uint8_t byte;
             if (!parse_number(v, 16, byte)) return false;
             s.slow_command = byte;
             return true;
         }},
        {{"slow-cmd-delay-us", "how long the board stalls at the slow command, microseconds"},
         [](BoardSettings& s, std::string_view v) { return parse_number(v, 10, s.slow_command_delay_us); }},
        {{"reply-surplus", "follow each reply with this many bytes of its own beginning"},
         [](BoardSettings& s, std::string_view v) { return parse_number(v, 10, s.reply_surplus); }},
        {{"reply-surplus-times", "only the next N replies get the surplus bytes (0 = every one)"},
         [](BoardSettings& s, std::string_view v) { return parse_number(v, 10, s.reply_surplus_times); }},
        {{"reply-surplus-delay-us", "the surplus bytes leave this long after their reply, microseconds"},
         [](BoardSettings& s, std::string_view v) { return parse_number(v, 10, s.reply_surplus_delay_us); }},
        {{"reply-surplus-next", "the surplus bytes leave just before the next reply (flag)"},
         [](BoardSettings& s, std::string_view v) { return parse_flag(v, s.reply_surplus_before_next); }},
        {{"restart-every", "the board restarts on every Nth command and sends its banner unasked (0 = never)"},
         [](BoardSettings& s, std::string_view v) { return parse_number(v, 10, s.restart_every_commands); }},
        {{"restart-banner-gap-us", "a restart's banner leaves one byte at a time, this far apart, microseconds"},
         [](BoardSettings& s, std::string_view v) { return parse_number(v, 10, s.restart_banner_gap_us); }},
        {{"restart-at", "the board restarts on its Nth command and sends its banner unasked (0 = never)"},
         [](BoardSettings& s, std::string_view v) { return parse_number(v, 10, s.restart_at_command); }},
        {{"mute-at", "the board stops answering at its Nth command (0 = never)"},
         [](BoardSettings& s, std::string_view v) { return parse_number(v, 10, s.mute_at_command); }},
        // Before the single link settings, so that those may change what it sets.
        {{"realistic", "wire time, USB receive path, replies in two pieces 100 us apart, bus time (flag)"},
         [](BoardSettings& s, std::string_view v) {
             // A false flag is not a no-op: it puts all the link settings back to the instant
             // link, including those set singly before it.
             bool on;
             if (!parse_flag(v, on)) return false;
             apply_realistic_link(s, on);
             return true;
         }},
        {{"wire-time", "each byte takes 10 bit times at the host's line rate (flag)"},
         [](BoardSettings& s, std::string_view v) { return parse_flag(v, s.wire_time); }},
        {{"reply-piece-bytes", "replies in pieces of at most N bytes, \"half\" = two pieces (0 = one piece)"},
         [](BoardSettings& s, std::string_view v) {
             if (v == "half") return s.reply_piece_bytes = BoardSettings::kHalfReply, true;
             return parse_number(v, 10, s.reply_piece_bytes) && s.reply_piece_bytes != BoardSettings::kHalfReply;
         }},
        {{"reply-piece-gap-us", "gap between the pieces of a reply, microseconds"},
         [](BoardSettings& s, std::string_view v) { return parse_number(v, 10, s.reply_piece_gap_us); }},
        {{"last-byte-delay-us", "the last byte of each reply comes this much later, microseconds"},
         [](BoardSettings& s, std::string_view v) { return parse_number(v, 10, s.last_byte_delay_us); }},
        {{"usb-packets", "USB: 62-byte packets on 1 ms frames, latency timer, event character (flag)"},
         [](BoardSettings& s, std::string_view v) { return parse_flag(v, s.usb_packets); }},
        {{"bus-time", "I2C bits at the SCL clock, SPI bytes at the SPI clock, one after the other (flag)"},
         [](BoardSettings& s, std::string_view v) { return parse_flag(v, s.bus_time); }},
    };
    return table;
}

// Makes the variable name for an option, for example "qv6204-addr" becomes KESPSIM_QV6204_ADDR.
std::string env_name(const char* option) {
    std::string name = "KESPSIM_";
    for (const char* p = option; *p; ++p) name += *p == '-' ? '_' : static_cast<char>(std::toupper(*p));
    return name;
}

}  // namespace

// Serves as the default of several BoardSettings members, so it runs for each settings object
// built. The answer is worked out at the first call and kept; changing the variable later has no
// effect here.
bool realistic_link_by_default() {
    static const bool on = [] {
        const char* v = std::getenv("KESPSIM_REALISTIC");
        bool flag = false;
        // Unset or unreadable text gives false without a message, while a variable set to empty
        // text gives true, as parse_flag takes it.
        return v && parse_flag(v, flag) && flag;
    }();
    return on;
}

// Writes every field of the group whichever way the flag goes, so values chosen earlier are lost.
// Callers that want a variation must set it after this call.
void apply_realistic_link(BoardSettings& s, bool on) {
    s.wire_time = on;
    s.usb_packets = on;
    s.reply_piece_bytes = on ? BoardSettings::kHalfReply : 0;
    s.reply_piece_gap_us = on ? 100 : 0;
    // Not part of the preset in either direction, but cleared so that a delay set earlier does not
    // linger.
    s.last_byte_delay_us = 0;
    s.bus_time = on;
}

// Bit 7 of the descriptor is ignored. For example, 0x23 has exponent 2 (1000 ns) and multiplier
// code 3 (2.0), which gives 2000 ns.
uint64_t descriptor_period_ns(uint8_t descriptor) {
    static const uint64_t unit_ns[8] = {10, 100, 1000, 10'000, 100'000, 1'000'000, 10'000'000, 100'000'000};
    // Multipliers in hundredths: 1.00, 1.25, 1.6, 2.0, 2.5, 3.2, 4.0, 5.0, 6.25, 8.0, and 10 beyond.
    static const uint64_t multiplier[11] = {100, 125, 160, 200, 250, 320, 400, 500, 625, 800, 1000};
    const unsigned m = descriptor & 0x0F;
    // Multiplies before dividing, to keep the hundredths until the end; what is left is rounded
    // down, so 0x01 gives 10 * 125 / 100 = 12 ns. The largest product is 100,000,000 * 1000, which
    // needs the 64-bit type.
    return unit_ns[(descriptor >> 4) & 0x07] * multiplier[m > 10 ? 10 : m] / 100;
}

// Names must match exactly, in lower case and with hyphens. The error text is written only on
// failure and only if the caller passed a string; on success it keeps whatever it held.
bool apply_board_option(BoardSettings& settings, std::string_view name, std::string_view value, std::string* error) {
    for (const Option& option : options()) {
        if (name != option.info.name) continue;
        if (option.apply(settings, value)) return true;
        if (error) *error = "bad value \"" + std::string(value) + "\" for " + std::string(name);
        return false;
    }
    if (error) *error = "unknown setting " + std::string(name);
    return false;
}

// Changes only the settings whose variable is set and leaves the others as the caller had them.
void apply_board_environment(BoardSettings& settings) {
    // Table order, not the order of the variables in the environment, decides what wins: with
    // KESPSIM_REALISTIC=1 and KESPSIM_WIRE_TIME=0 the preset comes first and wire time ends up
    // off.
    for (const Option& option : options()) {
        std::string var = env_name(option.info.name);
        const char* value = std::getenv(var.c_str());
        // Only an unset variable is skipped. One set to empty text is applied: it turns a flag on,
        // but is a bad value for a number.
        if (!value) continue;
        std::string error;
        if (!apply_board_option(settings, option.info.name, value, &error))
            std::fprintf(stderr, "kespsim: %s: %s (ignored)\n", var.c_str(), error.c_str());
    }
}

// Copies the name and help of each entry in table order, leaving the parsing functions private to
// this file. The list is built once, and the reference stays valid until static objects are
// destroyed at exit.
const std::vector<BoardOptionInfo>& option_names() {
    static const std::vector<BoardOptionInfo> names = [] {
        std::vector<BoardOptionInfo> v;
        for (const Option& option : options()) v.push_back(option.info);
        return v;
    }();
    return names;
}

}  // namespace kespsim
