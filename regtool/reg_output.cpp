/*
 * Formats register readings, written values and channel conversions as a table, JSON or CSV.
 * Output's three methods branch on the format chosen at construction and write to its stream. Raw
 * values first pass through decode() with the register map, and the helpers above the methods turn
 * the decoded parts into cells or JSON members. A register that could not be read still gets its
 * row or object, marked as failed. channels() is called once per conversion and relies on its
 * caller to ask for the heading on the first call.
 */
#include "regtool/reg_output.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace kesp_regmap;

namespace {

// digits is a minimum, filled up with zeros: 5 with two digits is 0x05, and a longer value is not
// cut.
std::string hex(uint32_t value, unsigned digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", static_cast<int>(digits), value);
    return text;
}

// Four bits per digit, so an 8-bit register shows two digits and a 16-bit one four, whatever the
// value.
std::string raw_hex(const Register& reg, uint32_t raw) { return hex(raw, reg.width / 4); }

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// "NAME=1 OTHER=3": the fields whose value is not 0.
std::string set_fields(const Decoded& d, const char* separator) {
    std::string text;
    for (const auto& [name, value] : d.fields)
        if (value != 0) text += (text.empty() ? "" : separator) + name + "=" + std::to_string(value);
    return text;
}

// Lists the fields with value 0 too, unlike set_fields(), so a program reading the JSON finds the
// same keys each time.
std::string fields_json(const Decoded& d) {
    std::string text = "{";
    for (const auto& [name, value] : d.fields)
        text += (text.size() > 1 ? ", " : "") + json_string(name) + ": " + std::to_string(value);
    return text + "}";
}

std::string value_text(const Decoded& d) { return d.has_value ? number_text(d.value) + " " + d.unit : ""; }

// The fields column of a table or CSV row: for a FIFO word its channel first.
std::string fields_text(const Register& reg, const Decoded& d, const char* separator) {
    std::string text = set_fields(d, separator);
    if (!reg.fifo) return text;
    // "none" stands for a word that decode() could not assign to a channel.
    const std::string channel = "channel=" + (d.channel ? d.channel->name : "none");
    return text.empty() ? channel : channel + separator + text;
}

// Goes over the rows twice, first for the widest cell of each column, then to print. It needs all
// the rows at once, which is why channels() lines up its columns in another way.
void print_table(std::ostream& out, const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths;
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size(); ++i) {
            // Grows the list as longer rows turn up, so rows need not have the same number of
            // cells.
            if (widths.size() <= i) widths.push_back(0);
            widths[i] = std::max(widths[i], row[i].size());
        }
    for (const auto& row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row[i] + std::string(widths[i] - row[i].size() + 2, ' ') : row[i];
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out << line << "\n";
    }
}

// Quotes a cell only when it contains a comma, a quote or a line end, and doubles the quotes
// inside: a"b becomes "a""b".
std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string power_on_text(const Register& reg) { return reg.power_on ? raw_hex(reg, *reg.power_on) : ""; }

// Empty when there is nothing to compare, because the read failed or the map gives no power-on
// value, so that "no" means a real difference.
std::string same_text(const Reading& r) {
    if (!r.ok || !r.reg->power_on) return "";
    return r.raw == *r.reg->power_on ? "yes" : "no";
}

}  // namespace

// Finds the shortest of 15, 16 or 17 digits that reads back as the same double; 17 are enough for
// any finite one. 0.1 is done at 15 digits, while the sum 0.1 + 0.2 needs all 17 and gives
// 0.30000000000000004.
std::string json_number(double value) {
    char text[32];
    for (int digits = 15; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return text;
}

void Output::registers(const std::vector<Reading>& readings) const {
    if (format_ == Format::json) {
        out_ << "{\"device\": " << json_string(map_.device) << ", \"address_8bit\": " << json_string(hex(address8_, 2))
             << ", \"registers\": [";
        for (size_t i = 0; i < readings.size(); ++i) {
            const Reading& r = readings[i];
            const Register& reg = *r.reg;
            out_ << (i ? "," : "") << "\n  {\"name\": " << json_string(reg.name)
                 << ", \"code\": " << json_string(hex(static_cast<uint32_t>(reg.read), 2));
            // Closes the object early: a failed read has no raw value to decode, so the members
            // after the error are left out.
            if (!r.ok) {
                out_ << ", \"raw\": null, \"error\": \"read failed\"}";
                continue;
            }
            const Decoded d = decode(map_, reg, r.raw);
            out_ << ", \"raw\": " << json_string(raw_hex(reg, r.raw)) << ", \"raw_value\": " << r.raw;
            out_ << ", \"power_on\": " << (reg.power_on ? json_string(power_on_text(reg)) : "null");
            // Three outcomes: null when the map has no power-on value, else true or false from
            // comparing the whole raw value.
            out_ << ", \"is_power_on\": " << (reg.power_on ? (r.raw == *reg.power_on ? "true" : "false") : "null");
            if (reg.fifo)
                out_ << ", \"channel\": " << (d.channel ? json_string(d.channel->name) : "null")
                     << ", \"data\": " << d.data;
            out_ << ", \"fields\": " << fields_json(d);
            out_ << ", \"value\": " << (d.has_value ? json_number(d.value) : "null")
                 << ", \"unit\": " << (d.has_value ? json_string(d.unit) : "null") << "}";
        }
        out_ << "\n]}\n";
        return;
    }
    if (format_ == Format::csv) {
        out_ << "register,code,raw,power_on,same,value,unit,fields\n";
        for (const Reading& r : readings) {
            const Register& reg = *r.reg;
            // A failed read is not decoded; its raw value means nothing.
            const Decoded d = r.ok ? decode(map_, reg, r.raw) : Decoded();
            out_ << reg.name << "," << hex(static_cast<uint32_t>(reg.read), 2) << ","
                 << (r.ok ? raw_hex(reg, r.raw) : "failed") << "," << power_on_text(reg) << "," << same_text(r) << ","
                 << (d.has_value ? json_number(d.value) : "") << "," << csv_field(d.unit) << ","
                 << csv_field(r.ok ? fields_text(reg, d, ";") : "") << "\n";
        }
        return;
    }
    std::vector<std::vector<std::string>> rows = {{"REGISTER", "CODE", "RAW", "POWER-ON", "SAME", "VALUE", "FIELDS"}};
    for (const Reading& r : readings) {
        const Register& reg = *r.reg;
        const Decoded d = r.ok ? decode(map_, reg, r.raw) : Decoded();
        rows.push_back({reg.name, hex(static_cast<uint32_t>(reg.read), 2), r.ok ? raw_hex(reg, r.raw) : "failed",
                        power_on_text(reg), same_text(r), r.ok ? value_text(d) : "",
                        r.ok ? fields_text(reg, d, " ") : ""});
    }
    // The map and the library use the 8-bit form of the address, with the 7-bit address in the
    // upper bits: 0x52 is shown as 7-bit 0x29.
    out_ << map_.device << " at " << hex(address8_, 2) << " (7-bit " << hex(address8_ >> 1u, 2) << ")\n";
    print_table(out_, rows);
}

void Output::written(const Register& reg, uint8_t code, uint32_t value, bool ok) const {
    // Decodes the value that was sent, not one read back, so the fields shown are those asked for.
    const Decoded d = decode(map_, reg, value);
    // Drops the first three characters of the code's name. The name must have at least three,
    // since substr() throws when the start lies beyond the end.
    const std::string write_name = map_.code_name(code).substr(3);
    if (format_ == Format::json) {
        out_ << "{\"register\": " << json_string(reg.name) << ", \"write\": " << json_string(write_name)
             << ", \"code\": " << json_string(hex(code, 2)) << ", \"value\": " << json_string(raw_hex(reg, value))
             << ", \"fields\": " << fields_json(d) << ", \"ok\": " << (ok ? "true" : "false") << "}\n";
    } else if (format_ == Format::csv) {
        out_ << "register,write,code,value,ok,fields\n"
             << reg.name << "," << write_name << "," << hex(code, 2) << "," << raw_hex(reg, value) << ","
             << (ok ? "yes" : "no") << "," << csv_field(set_fields(d, ";")) << "\n";
    } else {
        out_ << write_name << " (" << hex(code, 2) << ") <- " << raw_hex(reg, value);
        const std::string fields = set_fields(d, " ");
        if (!fields.empty()) out_ << ": " << fields;
        out_ << (ok ? "" : "  FAILED") << "\n";
    }
}

void Output::channels(const std::vector<ChannelReading>& readings, double seconds, bool header) const {
    auto heading = [](const Channel& c) { return c.name + (c.scaling.unit.empty() ? "" : "[" + c.scaling.unit + "]"); };
    // A channel without a unit is shown as its plain data number; the others are converted to
    // units first.
    auto value = [](const ChannelReading& r) {
        return r.channel->scaling.unit.empty() ? std::to_string(r.data)
                                               : number_text(r.channel->scaling.in_units(r.data));
    };
    char time[32];
    std::snprintf(time, sizeof time, "%.3f", seconds);
    if (format_ == Format::json) {
        out_ << "{\"time_s\": " << time;
        for (const ChannelReading& r : readings) {
            out_ << ", " << json_string(r.channel->name) << ": {\"value\": "
                 << (r.channel->scaling.unit.empty() ? std::to_string(r.data)
                                                     : json_number(r.channel->scaling.in_units(r.data)))
                 << ", \"unit\": " << (r.channel->scaling.unit.empty() ? "null" : json_string(r.channel->scaling.unit))
                 << ", \"data\": " << r.data << "}";
        }
        // endl flushes after each reading, so a program at the other end of a pipe gets it at once
        // and not when a buffer fills.
        out_ << "}" << std::endl;
        return;
    }
    if (format_ == Format::csv) {
        // The heading comes from the channels of this reading; later rows match it as long as the
        // channels and their order stay the same.
        if (header) {
            out_ << "time_s";
            for (const ChannelReading& r : readings) out_ << "," << csv_field(heading(*r.channel));
            out_ << "\n";
        }
        out_ << time;
        for (const ChannelReading& r : readings) out_ << "," << value(r);
        out_ << std::endl;
        return;
    }
    // Columns as wide as their headings (at least 9), so every row lines up.
    std::vector<std::string> headings = {"TIME_S"};
    for (const ChannelReading& r : readings) headings.push_back(heading(*r.channel));
    // Must have as many cells as there are headings, in the same order, because line() takes each
    // column's width from headings.
    std::vector<std::string> cells = {time};
    for (const ChannelReading& r : readings) cells.push_back(value(r));
    auto line = [&](const std::vector<std::string>& row) {
        std::string text;
        for (size_t i = 0; i < row.size(); ++i) {
            const size_t width = std::max<size_t>(headings[i].size(), 9);
            // The min() keeps the unsigned subtraction from wrapping when a cell is wider than its
            // column. With width 9, a cell of 5 characters gets 4 + 2 blanks and one of 11 gets
            // just the 2.
            text += i + 1 < row.size() ? row[i] + std::string(width - std::min(width, row[i].size()) + 2, ' ') : row[i];
        }
        return text;
    };
    if (header) out_ << line(headings) << "\n";
    out_ << line(cells) << std::endl;
}
