#!/usr/bin/env python3
"""The C++ of a register map, for the console's device model.

    regmap_to_cpp.py MAP.json OUT.h STRUCT

checks the map (kespcomm.regmap: a map with errors stops the build with its
file, line and what is wrong) and writes OUT.h: ``struct STRUCT`` with the
codes, bits and FIFO tags as enumerations, and in ``namespace <struct in
lower case>`` the tables the model is built from (names of the codes, fields
with masks and shifts, the FIFO's channels, the registers' expected values,
the setup writes) and X-macros over the readable registers and the registers
with fields. The file is written only when its text changes.
"""

import importlib.util
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent


def load_regmap_module():
    # By path: the package's __init__ would look for the library, which the build does not need.
    spec = importlib.util.spec_from_file_location("regmap", HERE.parent / "python" / "kespcomm" / "regmap.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def hex_of(value, digits):
    return f"0x{value:0{digits}X}"


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def double_text(value):
    return repr(float(value))


class Writer:
    def __init__(self, chip, struct):
        self.chip = chip
        self.struct = struct
        self.space = struct.lower()
        self.lines = []

    def out(self, line=""):
        self.lines.append(line)

    def enum(self, name, members):
        self.out(f"    enum {name} {{")
        for member, value in members:
            self.out(f"        {member} = {value},")
        self.out("    };")

    def digits(self, reg):
        return reg.width // 4

    def enums(self):
        chip = self.chip
        self.out(f"struct {self.struct} {{")
        self.enum("regAddr_Writeable",
                  [(f"wr_{name}", hex_of(code, 2)) for reg in chip.registers for name, code in reg.writes])
        self.enum("regAddr_Readable", [(f"rd_{reg.name}", hex_of(reg.read, 2)) for reg in chip.readable()])
        for reg in chip.registers:
            d = self.digits(reg)
            if reg.fields:
                members = [(f.label, hex_of(f.mask, d)) for f in reg.fields]
                members += [(f"{reg.name}_{alias}", hex_of(f.mask, d)) for f in reg.fields for alias in f.aliases]
                self.enum(f"{reg.name}_bits", members)
            if reg.fifo:
                fifo = reg.fifo
                members = [(f"{reg.name}_Tag_Mask", hex_of(fifo.tag_mask, d)),
                           (f"{reg.name}_Data_Mask", hex_of(fifo.data_mask, d))]
                top = fifo.tag_mask >> fifo.tag_shift
                members += [(f"{reg.name}_{tag:X}", hex_of(tag << fifo.tag_shift, d)) for tag in range(top + 1)]
                self.enum(f"{reg.name}_bits", members)
        self.out("};")

    def tables(self):
        chip = self.chip
        self.out(f"namespace {self.space} {{")
        self.out()
        self.out(f"inline constexpr const char* device_name = {c_string(chip.device)};")
        self.out("// Where the chip may answer (8-bit form), in the order to probe.")
        self.out("inline constexpr uint8_t addresses_8bit[] = {"
                 + ", ".join(hex_of(a, 2) for a in chip.addresses_8bit) + "};")
        self.out()
        self.out("struct CodeName {\n    uint8_t code;\n    const char* name;\n};")
        self.out("// Every write code, then every read code.")
        self.out("inline constexpr CodeName code_names[] = {")
        for reg in chip.registers:
            for name, code in reg.writes:
                self.out(f"    {{{hex_of(code, 2)}, \"wr_{name}\"}},")
        for reg in chip.readable():
            self.out(f"    {{{hex_of(reg.read, 2)}, \"rd_{reg.name}\"}},")
        self.out("};")
        self.out()
        self.out("struct Field {\n    uint16_t mask;\n    uint8_t shift;\n    const char* label;\n};")
        for reg in chip.registers:
            if not reg.fields:
                continue
            self.out(f"// {reg.name}'s fields, in the map's order.")
            self.out(f"inline constexpr Field {reg.name}_fields[] = {{")
            for f in reg.fields:
                self.out(f"    {{{hex_of(f.mask, self.digits(reg))}, {f.shift}, {c_string(f.label)}}},")
            self.out("};")
        self.out("struct FieldsOf {\n    uint8_t code;\n    const Field* fields;\n    size_t count;\n};")
        self.out("// Each code of a register with fields: its fields.")
        self.out("inline constexpr FieldsOf fields_of_code[] = {")
        for reg in chip.registers:
            if reg.fields:
                codes = [code for _, code in reg.writes] + ([reg.read] if reg.readable else [])
                for code in codes:
                    self.out(f"    {{{hex_of(code, 2)}, {reg.name}_fields, std::size({reg.name}_fields)}},")
        self.out("};")
        self.out()
        self.fifo_tables()
        self.out("// The registers that can be read, in the map's order, with the value")
        self.out("// each holds after power-on and the setup writes.")
        self.out("struct Expected {\n    uint8_t code;\n    uint16_t value;\n};")
        self.out("inline constexpr Expected expected_values[] = {")
        for reg in chip.readable():
            value = reg.after_setup if reg.after_setup is not None else 0
            self.out(f"    {{{hex_of(reg.read, 2)}, {hex_of(value, self.digits(reg))}}},  // {reg.name}")
        self.out("};")
        self.out()
        self.out("struct Write {\n    uint8_t code;\n    uint16_t value;\n};")
        self.out("// The writes made once the chip has been found.")
        self.out("inline constexpr Write setup_writes[] = {")
        for name, value in chip.setup_writes:
            self.out(f"    {{{hex_of(chip.write_code(name), 2)}, {hex_of(value, 4)}}},  // {name}")
        if not chip.setup_writes:
            self.out("    {0, 0},")
        self.out("};")
        self.out()
        self.out(f"}}  // namespace {self.space}")

    def fifo_tables(self):
        fifos = [reg for reg in self.chip.registers if reg.fifo]
        if not fifos:
            return
        reg = fifos[0]
        fifo = reg.fifo
        self.out("// How the data of a FIFO word is shown: in units, as fields, not at all.")
        self.out("enum class Data { none, degC, percentFS, fields };")
        self.out("struct Tag {\n    const char* label;\n    Data data;\n    double scale;\n    double offset;")
        self.out("    const Field* fields;  // Data::fields\n    size_t field_count;\n    uint16_t start;  // the start "
                 "register's bits for this channel\n    bool no_result;\n};")
        self.out(f"inline constexpr uint8_t {reg.name}_code = {hex_of(reg.read, 2)};")
        self.out(f"inline constexpr unsigned {reg.name}_tag_shift = {fifo.tag_shift};")
        start = self.chip.register(fifo.start_register) if fifo.start_register else None
        self.out(f"// {reg.name}'s words by tag.")
        top = fifo.tag_mask >> fifo.tag_shift
        self.out(f"inline constexpr Tag {reg.name}_tags[{top + 1}] = {{")
        for tag in range(top + 1):
            channel = fifo.channels.get(tag)
            if channel is None:
                self.out(f"    {{\"{reg.name}_{tag:X}\", Data::none, 1.0, 0.0, nullptr, 0, 0, false}},")
                continue
            data, fields = "Data::none", "nullptr, 0"
            if channel.fields_from:
                data, fields = "Data::fields", f"{channel.fields_from}_fields, std::size({channel.fields_from}_fields)"
            elif channel.unit == "degC":
                data = "Data::degC"
            elif channel.unit == "%FS":
                data = "Data::percentFS"
            elif channel.unit is not None:
                sys.exit(f"{self.chip.path}: channel {channel.name}: the console shows no unit {channel.unit!r}")
            start_bits = start.field(channel.start).mask if start and channel.start else 0
            self.out(f"    {{{c_string(channel.label)}, {data}, {double_text(channel.scale)}, "
                     f"{double_text(channel.offset)}, {fields}, {hex_of(start_bits, 4)}, "
                     f"{'true' if channel.no_result else 'false'}}},")
        self.out("};")
        self.out()

    def macros(self):
        prefix = self.struct.upper()
        self.out("// X(NAME) for each readable register, in the map's order.")
        self.out(f"#define {prefix}_READABLE(X) " + " ".join(f"X({r.name})" for r in self.chip.readable()))
        self.out("// X(NAME) for each register with fields.")
        self.out(f"#define {prefix}_WITH_FIELDS(X) " + " ".join(f"X({r.name})" for r in self.chip.registers
                                                               if r.fields))

    def text(self, map_name):
        guard = f"{self.struct.upper()}_H"
        self.out(f"// Generated from {map_name} by device/regmap_to_cpp.py: edit the map, not this file.")
        self.out(f"#ifndef {guard}")
        self.out(f"#define {guard}")
        self.out()
        self.out("#include <cstddef>\n#include <cstdint>\n#include <iterator>")
        self.out()
        self.out("// clang-format off")
        self.enums()
        self.out()
        self.tables()
        self.out()
        self.macros()
        self.out("// clang-format on")
        self.out()
        self.out("#endif")
        return "\n".join(self.lines) + "\n"


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    map_path, out_path, struct = Path(argv[0]), Path(argv[1]), argv[2]
    regmap = load_regmap_module()
    try:
        chip = regmap.load(map_path)
    except regmap.MapError as error:
        print(error, file=sys.stderr)
        return 1
    text = Writer(chip, struct).text(map_path.name)
    if not out_path.is_file() or out_path.read_text(encoding="utf-8") != text:
        out_path.parent.mkdir(parents=True, exist_ok=True)
        out_path.write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
