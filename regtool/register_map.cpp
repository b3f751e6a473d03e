/*
 * Builds a Map from JSON text and answers questions about it afterwards. load_file reads the text
 * and load_text parses it into a JSON tree, which a Reader walks from the document down to
 * registers, fields and FIFO channels. The Reader doesn't stop at the first mistake: it collects
 * problems and fills in placeholder values, and a single problem makes the load fail. Checks
 * across registers run last, once the whole list is there. The lookup and decoding functions below
 * then rely on what was checked, such as unique names, codes and tags, and masks that are single
 * runs of bits.
 */
#include "regtool/register_map.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "regtool/json_value.h"

namespace kesp_regmap {

namespace {

using kesp_json::Value;

// Both sides of a name comparison go through this, which makes lookups and duplicate checks ignore
// case. The cast to unsigned char is needed because std::toupper is undefined for negative char
// values.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A mask of 0 gives 0, so the result can be used as a shift count even for a mask that was missing
// or malformed. 0x0FF0 gives 4.
unsigned lowest_bit(uint32_t mask) {
    unsigned shift = 0;
    while (mask != 0 && !(mask >> shift & 1)) ++shift;
    return shift;
}

// Moves the run down to bit 0 and adds 1: a solid run carries into a clear bit and shares nothing
// with the sum. 0x0FF0 becomes 0xFF, and 0xFF & 0x100 is 0, so true. 0x0F0F stays as it is, and
// 0x0F0F & 0x0F10 leaves 0x0F00, so false. A mask of 0 also passes, so callers test for that
// separately.
bool one_run(uint32_t mask) {
    const uint32_t low = mask >> lowest_bit(mask);
    return (low & (low + 1)) == 0;
}

struct Problem {
    int line;
    std::string what;
};

// Reads the map's values, keeping every problem with its line.
class Reader {
public:
    // load_text accepts the map only when this is empty, so whoever substitutes a placeholder for
    // a bad value must report it here too.
    std::vector<Problem> problems;

    void report(int line, const std::string& what) { problems.push_back({line, what}); }

    // Reports the keys of obj that are not in known; false when obj is no object.
    bool keys(const Value& obj, const std::string& where, std::initializer_list<const char*> known,
              std::initializer_list<const char*> required) {
        if (obj.kind != Value::Kind::object) {
            report(obj.line, where + " must be an object");
            return false;
        }
        for (const kesp_json::Member& member : obj.members) {
            const std::string& key = member.first;
            if (std::none_of(known.begin(), known.end(), [&key](const char* k) { return key == k; }))
                report(member.second.line, where + ": unknown key '" + key + "'");
        }
        // Missing keys are reported here once, which is why the getters below stay silent about an
        // absent key.
        for (const char* key : required)
            if (obj.find(key) == nullptr) report(obj.line, where + ": '" + key + "' is missing");
        // Still true after unknown or missing keys: the caller goes on reading the object, so one
        // load lists as many problems as it can.
        return true;
    }

    // Gives "" for an absent key or a value that isn't a string. With name set, a present value
    // must also look like an identifier, so an optional name may be left out but may not be given
    // as "". A bad name is reported yet still returned, so later messages can quote it.
    std::string text(const Value& obj, const char* key, const std::string& where, bool name = false) {
        const Value* v = obj.find(key);
        if (v == nullptr) return "";
        if (v->kind != Value::Kind::string) {
            report(v->line, where + "." + key + " must be a string");
            return "";
        }
        if (name && (v->text.empty() || !std::isalpha(static_cast<unsigned char>(v->text[0])) ||
                     std::any_of(v->text.begin(), v->text.end(),
                                 [](char c) { return !std::isalnum(static_cast<unsigned char>(c)) && c != '_'; })))
            report(v->line,
                   where + "." + key + ": '" + v->text + "' is not a name (a letter, then letters, digits and _)");
        return v->text;
    }

    // An absent key and a malformed one both give nullopt, but only the malformed one is reported.
    // The prefix must be a lower-case 0x, while the digits may be in either case.
    std::optional<uint32_t> hex(const Value& obj, const char* key, const std::string& where, unsigned max_digits = 8) {
        const Value* v = obj.find(key);
        if (v == nullptr) return std::nullopt;
        const std::string& t = v->text;
        const bool ok =
            v->kind == Value::Kind::string && t.size() > 2 && t.size() <= 2 + max_digits &&
            t.compare(0, 2, "0x") == 0 &&
            std::all_of(t.begin() + 2, t.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
        if (!ok) {
            report(v->line, where + "." + key + " is not a number in hexadecimal (\"0x0FFF\")");
            return std::nullopt;
        }
        // Cannot throw or lose bits: the text after the prefix is known to be 1 to 8 hexadecimal
        // digits, which fits in 32 bits. Callers that pass max_digits 2 can narrow the result to
        // uint8_t for the same reason.
        return static_cast<uint32_t>(std::stoul(t.substr(2), nullptr, 16));
    }

    bool flag(const Value& obj, const char* key, const std::string& where) {
        const Value* v = obj.find(key);
        if (v == nullptr) return false;
        if (v->kind != Value::Kind::boolean) report(v->line, where + "." + key + " must be true or false");
        return v->boolean;
    }

    double number(const Value& obj, const char* key, const std::string& where, double otherwise) {
        const Value* v = obj.find(key);
        if (v == nullptr) return otherwise;
        if (v->kind != Value::Kind::number) report(v->line, where + "." + key + " must be a number");
        return v->number;
    }

    // The pointer leads into the parsed document, so it is good only while that document lives.
    // nullptr covers both an absent list and a value of another kind.
    const std::vector<Value>* list(const Value& obj, const char* key, const std::string& where) {
        const Value* v = obj.find(key);
        if (v == nullptr) return nullptr;
        if (v->kind != Value::Kind::array) {
            report(v->line, where + "." + key + " must be a list");
            return nullptr;
        }
        return &v->items;
    }

    // Shared by registers and FIFO channels. bits is not a key of the map: the caller passes the
    // register's width or the number of data bits, and it decides which bit is the sign.
    Scaling scaling(const Value& obj, const std::string& where, unsigned bits) {
        Scaling s;
        s.unit = text(obj, "unit", where);
        s.scale = number(obj, "scale", where, 1);
        s.offset = number(obj, "offset", where, 0);
        s.is_signed = flag(obj, "signed", where);
        s.bits = bits;
        return s;
    }

    // Needs reg.name and reg.width set beforehand, for the messages and for the test that each
    // mask fits.
    void fields_of(const Value& obj, Register& reg) {
        const auto* items = list(obj, "fields", reg.name);
        if (items == nullptr) return;
        // Bits claimed by the fields so far. With 0x000F taken, a later mask of 0x0018 shares bit
        // 3 and is reported as an overlap.
        uint32_t taken = 0;
        std::set<std::string> names;
        for (const Value& item : *items) {
            const std::string where = reg.name + " field";
            if (!keys(item, where, {"name", "mask", "label", "aliases", "description"}, {"name", "mask"})) continue;
            Field f;
            f.name = text(item, "name", where, true);
            // Without a label of its own a field gets REGISTER_FIELD, the text console_text prints
            // when the field is set.
            f.label = item.find("label") ? text(item, "label", where, true) : reg.name + "_" + f.name;
            f.description = text(item, "description", where);
            if (const auto* aliases = list(item, "aliases", where))
                for (const Value& alias : *aliases) f.aliases.push_back(alias.text);
            f.mask = hex(item, "mask", where).value_or(0);
            f.shift = lowest_bit(f.mask);
            const std::string at = reg.name + "." + f.name;
            if (f.mask == 0) report(item.line, at + ": the mask is 0");
            if (f.mask >> reg.width)
                report(item.line, at + ": the mask does not fit in " + std::to_string(reg.width) + " bits");
            if (f.mask != 0 && !one_run(f.mask)) report(item.line, at + ": the mask is not one run of bits");
            if (f.mask & taken) report(item.line, at + ": the mask overlaps another field's");
            taken |= f.mask;
            // Names and aliases share one set across the register, because Field::named accepts
            // either and a repeated word would make the lookup ambiguous. An alias that repeats
            // its own field's name is reported as well.
            std::vector<std::string> all = f.aliases;
            all.push_back(f.name);
            for (const std::string& n : all)
                if (!names.insert(upper(n)).second)
                    report(item.line, reg.name + ": field name '" + n + "' given twice");
            reg.fields.push_back(std::move(f));
        }
    }

    // Leaves reg.fifo empty when the map gives none; decode and console_text choose between plain
    // register and tagged word by that. Like the fields, it needs reg.name and reg.width first.
    void fifo_of(const Value& obj, Register& reg) {
        const Value* v = obj.find("fifo");
        if (v == nullptr) return;
        const std::string where = reg.name + ".fifo";
        if (!keys(*v, where, {"tag_mask", "data_mask", "start_register", "busy", "channels"},
                  {"tag_mask", "data_mask", "channels"}))
            return;
        Fifo fifo;
        fifo.tag_mask = hex(*v, "tag_mask", where).value_or(0);
        fifo.data_mask = hex(*v, "data_mask", where).value_or(0);
        fifo.tag_shift = lowest_bit(fifo.tag_mask);
        // Tag and data must not share bits, and neither may reach past the register's width. With
        // width 16, 0xF000 and 0x0FFF pass; 0xF000 and 0x1FFF fail because both hold bit 12.
        if (fifo.tag_mask == 0 || !one_run(fifo.tag_mask) || fifo.data_mask == 0 || !one_run(fifo.data_mask) ||
            (fifo.tag_mask & fifo.data_mask) || ((fifo.tag_mask | fifo.data_mask) >> reg.width))
            report(v->line, where + ": tag_mask and data_mask must be separate runs of bits in the register");
        fifo.start_register = text(*v, "start_register", where, true);
        if (const Value* busy = v->find("busy");
            busy && keys(*busy, where + ".busy", {"register", "field"}, {"register", "field"})) {
            fifo.busy_register = text(*busy, "register", where + ".busy", true);
            fifo.busy_field = text(*busy, "field", where + ".busy", true);
        }
        // Counts the set bits of the data mask, which for a single run is its length: 0x0FFF gives
        // 12. The channels' scaling takes it as the width for signed values, so it must be known
        // before they are read.
        unsigned data_bits = 0;
        for (uint32_t m = fifo.data_mask; m; m >>= 1) data_bits += m & 1;
        std::set<unsigned> tags;
        std::set<std::string> names;
        if (const auto* channels = list(*v, "channels", where))
            for (const Value& item : *channels) {
                const std::string at = where + " channel";
                if (!keys(item, at,
                          {"tag", "name", "label", "description", "start", "signed", "scale", "offset", "unit",
                           "fields_from", "no_result"},
                          {"tag", "name"}))
                    continue;
                Channel c;
                const Value* tag = item.find("tag");
                // The upper limit is the tag mask moved down to bit 0, so 0xF000 allows tags 0 to
                // 15. The integer test turns away fractions before the cast to unsigned.
                const bool tag_ok = tag && tag->kind == Value::Kind::number && tag->integer && tag->number >= 0 &&
                                    tag->number <= (fifo.tag_mask >> fifo.tag_shift);
                if (tag && !tag_ok) report(tag->line, at + ": the tag must be a whole number within the tag bits");
                c.tag = tag_ok ? static_cast<unsigned>(tag->number) : 0;
                c.name = text(item, "name", at, true);
                char label[16];
                // The default label carries the tag in hexadecimal: tag 10 of channel X in
                // register R becomes R_A_X.
                std::snprintf(label, sizeof label, "_%X_", c.tag);
                c.label = item.find("label") ? text(item, "label", at, true) : reg.name + label + c.name;
                c.start = text(item, "start", at, true);
                c.fields_from = text(item, "fields_from", at, true);
                c.description = text(item, "description", at);
                c.no_result = flag(item, "no_result", at);
                c.scaling = scaling(item, at, data_bits);
                // Fifo::channel returns the first channel with a matching tag, so a second one
                // with the same tag could never be reached.
                if (!tags.insert(c.tag).second)
                    report(item.line, where + ": tag " + std::to_string(c.tag) + " given twice");
                if (!names.insert(upper(c.name)).second)
                    report(item.line, where + ": channel '" + c.name + "' given twice");
                fifo.channels.push_back(std::move(c));
            }
        reg.fifo = std::move(fifo);
    }

    // width and big_endian are the map-wide defaults, used where the register gives no value of
    // its own. An entry that is not an object is reported and left out altogether.
    void register_of(const Value& obj, Map& map, unsigned width, bool big_endian) {
        if (!keys(obj, "register",
                  {"name", "description", "read", "writes", "width", "byte_order", "power_on", "after_setup",
                   "value_mask", "read_side_effects", "write_side_effects", "volatile", "signed", "scale", "offset",
                   "unit", "fields", "fifo"},
                  {"name"}))
            return;
        Register reg;
        reg.name = text(obj, "name", "register", true);
        reg.description = text(obj, "description", reg.name);
        // At most two digits, so a read code lies in 0 to 0xFF. Without a valid code, read keeps
        // its -1 and the register counts as write-only.
        if (auto code = hex(obj, "read", reg.name, 2)) reg.read = static_cast<int>(*code);
        if (const auto* writes = list(obj, "writes", reg.name))
            for (const Value& item : *writes) {
                if (!keys(item, reg.name + " write", {"name", "code", "description"}, {"name", "code"})) continue;
                reg.writes.push_back({text(item, "name", reg.name + " write", true),
                                      static_cast<uint8_t>(hex(item, "code", reg.name + " write", 2).value_or(0))});
            }
        // The width is settled before the masks, scaling, fields and FIFO because they all depend
        // on it. Allowing only 8 or 16 also keeps the shifts by reg.width below within range for a
        // 32-bit value.
        reg.width = width;
        if (const Value* w = obj.find("width")) {
            if (w->kind != Value::Kind::number || (w->number != 8 && w->number != 16))
                report(w->line, reg.name + ".width must be 8 or 16");
            else
                reg.width = static_cast<unsigned>(w->number);
        }
        reg.big_endian = big_endian;
        if (obj.find("byte_order")) reg.big_endian = byte_order(obj, reg.name, big_endian);
        reg.power_on = hex(obj, "power_on", reg.name);
        // The default covers the whole register: 0xFF for width 8, 0xFFFF for width 16.
        reg.value_mask = hex(obj, "value_mask", reg.name).value_or((1u << reg.width) - 1);
        // Shifting out the register's own bits leaves whatever doesn't fit: at width 8, 0x1FF >> 8
        // is 1 and is reported.
        for (const char* key : {"power_on", "after_setup", "value_mask"})
            if (auto v = hex(obj, key, reg.name); v && *v >> reg.width)
                report(obj.find(key)->line,
                       reg.name + "." + key + " does not fit in " + std::to_string(reg.width) + " bits");
        reg.read_side_effects = flag(obj, "read_side_effects", reg.name);
        reg.write_side_effects = flag(obj, "write_side_effects", reg.name);
        reg.is_volatile = flag(obj, "volatile", reg.name);
        reg.scaling = scaling(obj, reg.name, reg.width);
        fields_of(obj, reg);
        fifo_of(obj, reg);
        if (!reg.readable() && !reg.writable()) report(obj.line, reg.name + " has neither a read code nor a write");
        // The two push_backs belong together: between_registers uses lines_[i] as the line of
        // map.registers[i], so a register added without its line would shift or overrun the
        // reported positions.
        map.registers.push_back(std::move(reg));
        lines_.push_back(obj.line);
    }

    // Call it only when the key is present, since the report takes the line from the found value
    // without a null check. Both callers test with find first. Only the exact lower-case words are
    // accepted.
    bool byte_order(const Value& obj, const std::string& where, bool otherwise) {
        const std::string order = text(obj, "byte_order", where);
        if (order == "big") return true;
        if (order == "little") return false;
        report(obj.find("byte_order")->line, where + ".byte_order must be \"big\" or \"little\"");
        return otherwise;
    }

    void map_of(const Value& doc, Map& map) {
        if (!keys(doc, "the map",
                  {"$schema", "format", "version", "device", "description", "addresses_8bit", "width", "byte_order",
                   "setup_writes", "registers"},
                  {"format", "version", "device", "addresses_8bit", "registers"}))
            return;
        // The second condition keeps a missing format from being reported twice, since keys has
        // already done so.
        if (text(doc, "format", "the map") != "kespcomm-regmap" && doc.find("format"))
            report(doc.find("format")->line, "format must be \"kespcomm-regmap\"");
        if (const Value* v = doc.find("version"); v && (v->kind != Value::Kind::number || v->number != 1))
            report(v->line, "version must be 1");
        map.device = text(doc, "device", "the map", true);
        if (const auto* addresses = list(doc, "addresses_8bit", "the map"))
            for (const Value& a : *addresses) {
                // hex looks its value up by key, but a list element has none. Wrapping the element
                // in a one-member object lets addresses go through the same check as the other
                // codes.
                Value holder;
                holder.kind = Value::Kind::object;
                holder.members.push_back(kesp_json::Member{"address", a});
                map.addresses_8bit.push_back(
                    static_cast<uint8_t>(hex(holder, "address", "addresses_8bit", 2).value_or(0)));
            }
        // Starting values for registers that say nothing themselves: 16 bits and, below,
        // little-endian. Both must be known before the register list is read.
        unsigned width = 16;
        if (const Value* w = doc.find("width")) {
            if (w->kind != Value::Kind::number || (w->number != 8 && w->number != 16))
                report(w->line, "width must be 8 or 16");
            else
                width = static_cast<unsigned>(w->number);
        }
        const bool big_endian = doc.find("byte_order") ? byte_order(doc, "the map", false) : false;
        if (const auto* registers = list(doc, "registers", "the map"))
            for (const Value& item : *registers) register_of(item, map, width, big_endian);
        // Has to come after the loop, as it compares each register with the others.
        between_registers(map);
    }

    // Names and codes unique; a code that reads and writes belongs to one register.
    void between_registers(const Map& map) {
        std::map<std::string, std::string> names, write_names;
        std::map<unsigned, std::string> reads, writes;
        for (size_t i = 0; i < map.registers.size(); ++i) {
            const Register& reg = map.registers[i];
            const int line = lines_[i];
            // emplace leaves an existing entry alone, so on a clash the maps still name the first
            // register to use the name or code, and the messages point to that one.
            if (!names.emplace(upper(reg.name), reg.name).second)
                report(line, "register name '" + reg.name + "' given twice");
            // The readable test comes first so that the -1 of write-only registers is never
            // entered as a code; otherwise two of them would clash.
            if (reg.readable() && !reads.emplace(reg.read, reg.name).second)
                report(line, reg.name + ": read code " + hex_text(reg.read) + " is also " + reads[reg.read] + "'s");
            for (const Write& w : reg.writes) {
                if (!writes.emplace(w.code, reg.name).second)
                    report(line, reg.name + ": write code " + hex_text(w.code) + " is also " + writes[w.code] + "'s");
                if (!write_names.emplace(upper(w.name), reg.name).second)
                    report(line,
                           reg.name + ": write name '" + w.name + "' is also " + write_names[upper(w.name)] + "'s");
            }
        }
        // A second pass is needed because a write code may clash with the read code of a register
        // further down: if the first register writes 0x20 and the third reads 0x20, that shows
        // only once reads is complete. A register may read and write through the same code itself.
        for (size_t i = 0; i < map.registers.size(); ++i) {
            const Register& reg = map.registers[i];
            for (const Write& w : reg.writes)
                if (reads.count(w.code) && reads[w.code] != reg.name)
                    report(lines_[i], reg.name + ": write code " + hex_text(w.code) + " reads " + reads[w.code]);
        }
    }

    static std::string hex_text(unsigned code) {
        char text[8];
        std::snprintf(text, sizeof text, "0x%02X", code);
        return text;
    }

private:
    std::vector<int> lines_;  // of each register read
};

}  // namespace

// A set sign bit means the value lies 2^bits too high. With 12 bits, raw 0xFFF is 4095 - 4096 =
// -1, and scale 0.125 with offset 0 gives -0.125. Bits above the sign bit are not masked off, so
// raw must already be limited to bits.
double Scaling::in_units(uint32_t raw) const {
    double value = raw;
    if (is_signed && bits > 0 && (raw >> (bits - 1) & 1)) value -= static_cast<double>(1ull << bits);
    return value * scale + offset;
}

bool Field::named(const std::string& wanted) const {
    if (upper(wanted) == upper(name)) return true;
    return std::any_of(aliases.begin(), aliases.end(), [&](const std::string& a) { return upper(a) == upper(wanted); });
}

// The result points into channels and lasts only as long as that vector is unchanged.
const Channel* Fifo::channel(uint32_t word) const {
    for (const Channel& c : channels)
        if (c.tag == tag(word)) return &c;
    return nullptr;
}

std::string Register::access() const { return std::string(readable() ? "r" : "") + (writable() ? "w" : ""); }

const Field* Register::field(const std::string& wanted) const {
    for (const Field& f : fields)
        if (f.named(wanted)) return &f;
    return nullptr;
}

// Names are unique regardless of case in a loaded map, so the first match is the only one. The
// pointer leads into registers and is lost when the map is reloaded or the list changes.
const Register* Map::find(const std::string& name) const {
    for (const Register& reg : registers)
        if (upper(reg.name) == upper(name)) return &reg;
    return nullptr;
}

// The order of the tests doesn't matter for a loaded map: a code used for both reading and writing
// belongs to one register.
const Register* Map::by_code(unsigned code) const {
    for (const Register& reg : registers) {
        if (reg.read == static_cast<int>(code)) return &reg;
        for (const Write& w : reg.writes)
            if (w.code == code) return &reg;
    }
    return nullptr;
}

// A register's name wins over a write's name and stands for the first write in its list, so the
// order of writes in the map matters. The name of a read-only register falls through to the write
// names. On false, reg and code are left as they were.
bool Map::write_target(const std::string& name, const Register*& reg, uint8_t& code) const {
    if (const Register* r = find(name); r && r->writable()) {
        reg = r;
        code = r->writes.front().code;
        return true;
    }
    for (const Register& r : registers)
        for (const Write& w : r.writes)
            if (upper(w.name) == upper(name)) {
                reg = &r;
                code = w.code;
                return true;
            }
    return false;
}

// All read codes are tried before any write code, so a code that serves for both is named rd_ and
// never wr_.
std::string Map::code_name(unsigned code) const {
    for (const Register& reg : registers)
        if (reg.read == static_cast<int>(code)) return "rd_" + reg.name;
    for (const Register& reg : registers)
        for (const Write& w : reg.writes)
            if (w.code == code) return "wr_" + w.name;
    return "";
}

Decoded decode(const Map& map, const Register& reg, uint32_t raw) {
    Decoded d;
    if (!reg.fifo) {
        // Fields are listed even when their value is 0, unlike in console_text, which names only
        // those with a bit set.
        for (const Field& f : reg.fields) d.fields.emplace_back(f.name, f.value(raw));
        // The unit decides whether there is a value in units: a scale or offset without a unit
        // leaves has_value false.
        if (!reg.scaling.unit.empty()) {
            d.has_value = true;
            d.value = reg.scaling.in_units(raw);
            d.unit = reg.scaling.unit;
        }
        return d;
    }
    const Fifo& fifo = *reg.fifo;
    d.tag = fifo.tag(raw);
    // The data bits stay where they are in the word, so the masks of a fields_from register apply
    // to them directly. With masks 0xF000 and 0x0FFF, word 0xD003 gives tag 13 and data 3, and a
    // source field with mask 0x0002 reads 1.
    d.data = raw & fifo.data_mask;
    d.channel = fifo.channel(raw);
    // An unknown tag still returns the tag and data, only without fields or a value.
    if (d.channel == nullptr) return d;
    if (const Register* source = map.find(d.channel->fields_from); source && !d.channel->fields_from.empty())
        for (const Field& f : source->fields) d.fields.emplace_back(f.name, f.value(d.data));
    if (!d.channel->scaling.unit.empty()) {
        d.has_value = true;
        d.value = d.channel->scaling.in_units(d.data);
        d.unit = d.channel->scaling.unit;
    }
    return d;
}

// Relies on the stream's default precision: 0.1234567 becomes 0.123457, and 1234567 becomes
// 1.23457e+06.
std::string number_text(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

std::string console_text(const Map& map, const Register& reg, uint32_t raw) {
    if (!reg.fifo) {
        if (reg.fields.empty()) return "(no bits defined for this register)";
        std::string text;
        // A field of several bits shows its label when any one of them is set; its value is not
        // printed.
        for (const Field& f : reg.fields)
            if (raw & f.mask) text += f.label + " ";
        return text;
    }
    const Fifo& fifo = *reg.fifo;
    const Channel* channel = fifo.channel(raw);
    char tag_label[32];
    std::snprintf(tag_label, sizeof tag_label, "_%X", fifo.tag(raw));
    // A word whose tag has no channel is shown as the register's name and the tag in hexadecimal,
    // such as R_D for tag 13, and nothing more.
    std::string text = (channel ? channel->label : reg.name + tag_label) + " ";
    if (channel == nullptr) return text;
    const uint32_t data = raw & fifo.data_mask;
    // The channel's data is printed as if it had been read from the source register, giving the
    // labels of its set fields. This takes precedence over a unit, whereas decode can return both
    // fields and a value.
    if (const Register* source = map.find(channel->fields_from); source && !channel->fields_from.empty())
        return text + console_text(map, *source, data);
    const double value = channel->scaling.in_units(data);
    // Temperatures appear in both scales and without the raw number: 25 gives "25 deg C 77 deg F
    // ". Other units show the raw data first, so data 100 at scale 0.5 in V gives "100 50V ".
    if (channel->scaling.unit == "degC")
        return text + number_text(value) + " deg C " + number_text(value * 9 / 5 + 32) + " deg F ";
    if (!channel->scaling.unit.empty())
        return text + std::to_string(data) + " " + number_text(value) + channel->scaling.unit + " ";
    return text;
}

bool load_text(const std::string& text, const std::string& file, Map& map, std::string& error) {
    // The caller's map is cleared first and filled in place, so after a failure it may be empty or
    // partly read and must not be used. On success error is not touched.
    map = Map();
    map.file = file;
    Value doc;
    int line = 0;
    std::string what;
    if (!kesp_json::parse(text, doc, line, what)) {
        error = file + ":" + std::to_string(line) + ": " + what;
        return false;
    }
    Reader reader;
    reader.map_of(doc, map);
    if (reader.problems.empty()) return true;
    // Problems are found out of line order, since the checks between registers come last. The
    // stable sort puts them in file order and keeps those on one line in the order found.
    std::stable_sort(reader.problems.begin(), reader.problems.end(),
                     [](const Problem& a, const Problem& b) { return a.line < b.line; });
    error.clear();
    for (const Problem& p : reader.problems)
        error += (error.empty() ? "" : "\n") + file + ":" + std::to_string(p.line) + ": " + p.what;
    return false;
}

bool load_file(const std::string& file, Map& map, std::string& error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = file + ": cannot be read";
        return false;
    }
    // A map is a few dozen kilobytes; a file far larger is no map, and is not read whole.
    constexpr std::streamsize kMaxMapBytes = 1 << 20;
    // One byte more than the limit is requested, so that a file of exactly 1 << 20 bytes can be
    // told from a larger one by gcount alone.
    std::string text(static_cast<size_t>(kMaxMapBytes) + 1, '\0');
    in.read(text.data(), kMaxMapBytes + 1);
    if (in.gcount() > kMaxMapBytes) {
        error = file + ": larger than 1 MB: not a register map";
        return false;
    }
    // Reading a shorter file ends at its end and sets the stream's fail state, which is expected
    // here. gcount tells how much arrived, and the resize drops the unused zero bytes before
    // parsing.
    text.resize(static_cast<size_t>(in.gcount()));
    return load_text(text, file, map, error);
}

}  // namespace kesp_regmap
