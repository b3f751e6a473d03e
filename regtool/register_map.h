// A chip's register map (docs/register-map.md) read at run time: registers
// with their codes, width, byte order, power-on value, fields and units, and
// a FIFO of tagged words. load() refuses a map that is not the format, with
// the file, the line and what is wrong.
#ifndef REGTOOL_REGISTER_MAP_H
#define REGTOOL_REGISTER_MAP_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kesp_regmap {

// A value in units: (raw, two's complement over `bits` when is_signed) * scale + offset.
struct Scaling {
    std::string unit;  // "" when the map gives none
    double scale = 1, offset = 0;
    bool is_signed = false;
    unsigned bits = 16;
    double in_units(uint32_t raw) const;
};

struct Field {
    std::string name, label, description;
    std::vector<std::string> aliases;
    uint32_t mask = 0;
    unsigned shift = 0;
    uint32_t value(uint32_t raw) const { return (raw & mask) >> shift; }
    bool named(const std::string& name) const;  // its name or an alias, in any case
};

struct Channel {
    unsigned tag = 0;
    std::string name, label, start, fields_from, description;
    bool no_result = false;
    Scaling scaling;
};

struct Fifo {
    uint32_t tag_mask = 0, data_mask = 0;
    unsigned tag_shift = 0;
    std::string start_register, busy_register, busy_field;
    std::vector<Channel> channels;
    unsigned tag(uint32_t word) const { return (word & tag_mask) >> tag_shift; }
    const Channel* channel(uint32_t word) const;  // nullptr: a tag of no meaning
};

struct Write {
    std::string name;
    uint8_t code;
};

struct Register {
    std::string name, description;
    int read = -1;  // the read code; -1: write-only
    std::vector<Write> writes;
    unsigned width = 16;
    bool big_endian = false;
    std::optional<uint32_t> power_on;
    uint32_t value_mask = 0xFFFF;
    bool read_side_effects = false, write_side_effects = false, is_volatile = false;
    Scaling scaling;
    std::vector<Field> fields;
    std::optional<Fifo> fifo;

    bool readable() const { return read >= 0; }
    bool writable() const { return !writes.empty(); }
    std::string access() const;                         // "rw", "r" or "w"
    const Field* field(const std::string& name) const;  // by name or alias; nullptr when none
};

struct Map {
    std::string device, file;
    std::vector<uint8_t> addresses_8bit;
    std::vector<Register> registers;

    // By name (any case) or by a read or write code; nullptr when none.
    const Register* find(const std::string& name) const;
    const Register* by_code(unsigned code) const;
    // The code and register of a register's name (its plain write) or of a
    // write name ("THRUHI1"); false when none.
    bool write_target(const std::string& name, const Register*& reg, uint8_t& code) const;
    // The console's name of a code: "rd_NAME", "wr_NAME", "" for none.
    std::string code_name(unsigned code) const;
};

// What a raw value means: its fields (name, value) in the map's order; for a
// FIFO word, its channel (or none), data, the data in units, and for a
// status channel the fields of the register it copies.
struct Decoded {
    std::vector<std::pair<std::string, uint32_t>> fields;
    const Channel* channel = nullptr;
    unsigned tag = 0;
    uint32_t data = 0;
    bool has_value = false;
    double value = 0;
    std::string unit;
};

Decoded decode(const Map& map, const Register& reg, uint32_t raw);
// The console's text: the labels of the set fields each followed by a blank,
// the FIFO word decoded, or "(no bits defined for this register)".
std::string console_text(const Map& map, const Register& reg, uint32_t raw);
// A number as the console prints a double (six significant digits).
std::string number_text(double value);

// Reads a map from its text; false with "FILE:LINE: what is wrong" in error.
bool load_text(const std::string& text, const std::string& file, Map& map, std::string& error);
bool load_file(const std::string& file, Map& map, std::string& error);

}  // namespace kesp_regmap

#endif
