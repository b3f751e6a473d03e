"""Register maps: a chip's registers, fields, units and FIFO, read from a map file.

    from kespcomm import regmap

    chip = regmap.load("qv6204.json")          # or regmap.load() for the QV6204's
    hcfg = chip.register("HCFG")
    hcfg.decode(0xF021)                         # {'CkSel1': 1, 'DacRef01': 1, ...}
    hcfg.text(0x0021)                           # 'HCFG_CkSel1 HCFG_DacRef01 '

The format is described in docs/register-map.md; its structure is
``schema.json`` beside the maps, which :func:`check` reads. A map that is not
the format is refused with :class:`MapError`, whose lines say the file, the
line and what is wrong. ``python3 -m kespcomm.regmap check FILE...`` checks
files from the command line.

This module needs nothing beyond the standard library (the build runs it to
generate the console's device model), and loads no kespcomm library.
"""

import json
import os
import re
import sys
from pathlib import Path

__all__ = ["load", "check", "default_map_path", "MapError", "RegisterMap", "Register", "Field", "Fifo", "Channel"]

FORMAT = "kespcomm-regmap"


class MapError(ValueError):
    """A map file that is not the format: ``problems`` is a list of "file:line: what" lines."""

    def __init__(self, problems):
        self.problems = problems
        super().__init__("\n".join(problems))


# ---- JSON with the line of every value ----------------------------------------


class _Object(dict):
    """A JSON object that knows the line it starts on and the line of each key."""
    line = 1
    key_lines = None


class _Array(list):
    line = 1
    item_lines = None


class _JsonError(Exception):
    def __init__(self, line, what):
        super().__init__(what)
        self.line = line
        self.what = what


class _Parser:
    """A JSON reader (RFC 8259) that records where each object, key and item begins."""

    _NUMBER = re.compile(r"-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?")
    _LITERALS = {"true": True, "false": False, "null": None}

    def __init__(self, text):
        self.text = text
        self.pos = 0

    def line(self):
        return self.text.count("\n", 0, self.pos) + 1

    def fail(self, what):
        raise _JsonError(self.line(), what)

    def skip_space(self):
        while self.pos < len(self.text) and self.text[self.pos] in " \t\r\n":
            self.pos += 1

    def document(self):
        value = self.value()
        self.skip_space()
        if self.pos != len(self.text):
            self.fail("bad JSON: text after the end of the document")
        return value

    def value(self):
        self.skip_space()
        if self.pos >= len(self.text):
            self.fail("bad JSON: the document ends where a value should be")
        c = self.text[self.pos]
        if c == "{":
            return self.object()
        if c == "[":
            return self.array()
        if c == '"':
            return self.string()
        for word, value in self._LITERALS.items():
            if self.text.startswith(word, self.pos):
                self.pos += len(word)
                return value
        match = self._NUMBER.match(self.text, self.pos)
        if not match:
            self.fail(f"bad JSON: unexpected {c!r}")
        self.pos = match.end()
        return float(match.group()) if match.group(2) or match.group(3) else int(match.group())

    def string(self):
        start = self.pos
        end = start + 1
        while True:
            end = self.text.find('"', end)
            if end < 0:
                self.fail("bad JSON: a string is not closed")
            backslashes = len(self.text[start + 1:end]) - len(self.text[start + 1:end].rstrip("\\"))
            if backslashes % 2 == 0:
                break
            end += 1
        try:
            value = json.loads(self.text[start:end + 1])
        except ValueError as error:
            self.fail(f"bad JSON: {error.msg}")
        self.pos = end + 1
        return value

    def expect(self, char, what):
        self.skip_space()
        if self.text.startswith(char, self.pos):
            self.pos += 1
            return
        self.fail(f"bad JSON: {what}")

    def object(self):
        result = _Object()
        result.line, result.key_lines = self.line(), {}
        self.pos += 1
        self.skip_space()
        if self.text.startswith("}", self.pos):
            self.pos += 1
            return result
        while True:
            self.skip_space()
            if not self.text.startswith('"', self.pos):
                self.fail("bad JSON: a key (a string in double quotes) expected")
            key_line = self.line()
            key = self.string()
            if key in result:
                raise _JsonError(key_line, f"key {key!r} given twice")
            self.expect(":", f"':' expected after the key {key!r}")
            result.key_lines[key] = key_line
            result[key] = self.value()
            self.skip_space()
            if self.text.startswith(",", self.pos):
                self.pos += 1
                continue
            self.expect("}", "',' or '}' expected")
            return result

    def array(self):
        result = _Array()
        result.line, result.item_lines = self.line(), []
        self.pos += 1
        self.skip_space()
        if self.text.startswith("]", self.pos):
            self.pos += 1
            return result
        while True:
            self.skip_space()
            result.item_lines.append(self.line())
            result.append(self.value())
            self.skip_space()
            if self.text.startswith(",", self.pos):
                self.pos += 1
                continue
            self.expect("]", "',' or ']' expected")
            return result


# ---- the schema's rules ---------------------------------------------------------

_TYPES = {
    "object": lambda v: isinstance(v, dict),
    "array": lambda v: isinstance(v, list),
    "string": lambda v: isinstance(v, str),
    "integer": lambda v: isinstance(v, int) and not isinstance(v, bool),
    "number": lambda v: isinstance(v, (int, float)) and not isinstance(v, bool),
    "boolean": lambda v: isinstance(v, bool),
}


class _SchemaCheck:
    """The part of JSON Schema that schema.json uses: type, const, enum, pattern,
    minLength, minimum, maximum, minItems, items, properties, required,
    additionalProperties (false) and $ref into $defs."""

    def __init__(self, schema):
        self.root = schema
        self.problems = []  # (line, what)

    def resolve(self, schema):
        while "$ref" in schema:
            name = schema["$ref"].rsplit("/", 1)[-1]
            schema = self.root["$defs"][name]
        return schema

    def check(self, value, schema, line, where):
        schema = self.resolve(schema)
        if "type" in schema and not _TYPES[schema["type"]](value):
            return self.problems.append((line, f"{where} must be {_kind(schema['type'])}, not {_shown(value)}"))
        if "const" in schema and value != schema["const"]:
            return self.problems.append((line, f"{where} must be {_shown(schema['const'])}, not {_shown(value)}"))
        if "enum" in schema and value not in schema["enum"]:
            choices = ", ".join(_shown(c) for c in schema["enum"])
            return self.problems.append((line, f"{where} must be one of {choices}, not {_shown(value)}"))
        if isinstance(value, str):
            if "pattern" in schema and not re.search(schema["pattern"], value):
                return self.problems.append((line, f"{where}: {_shown(value)} is not {_pattern_words(schema)}"))
            if len(value) < schema.get("minLength", 0):
                return self.problems.append((line, f"{where} must not be empty"))
        if isinstance(value, (int, float)) and not isinstance(value, bool):
            if "minimum" in schema and value < schema["minimum"] or "maximum" in schema and value > schema["maximum"]:
                return self.problems.append(
                    (line, f"{where} must be from {schema.get('minimum')} to {schema.get('maximum')}, not {value}"))
        if isinstance(value, list):
            if len(value) < schema.get("minItems", 0):
                return self.problems.append((line, f"{where} must have at least {schema['minItems']} entries"))
            if "items" in schema:
                for i, item in enumerate(value):
                    self.check(item, schema["items"], value.item_lines[i], f"{where}[{i}]")
        if isinstance(value, dict):
            self.check_object(value, schema, where)

    def check_object(self, value, schema, where):
        properties = schema.get("properties", {})
        for key in schema.get("required", []):
            if key not in value:
                self.problems.append((value.line, f"{where}: {key!r} is missing"))
        for key, item in value.items():
            line = value.key_lines[key]
            if key in properties:
                self.check(item, properties[key], line, f"{where}.{key}" if where else key)
            elif schema.get("additionalProperties") is False:
                known = ", ".join(sorted(properties))
                self.problems.append((line, f"{where or 'the map'}: unknown key {key!r} (known: {known})"))


def _kind(type_name):
    return {"object": "an object", "array": "a list", "integer": "a whole number", "number": "a number",
            "string": "a string", "boolean": "true or false"}[type_name]


def _shown(value):
    return json.dumps(value) if not isinstance(value, (dict, list)) else ("an object" if isinstance(value, dict)
                                                                          else "a list")


def _pattern_words(schema):
    words = {"^0x[0-9A-Fa-f]{1,2}$": "a byte in hexadecimal (\"0x4E\")",
             "^0x[0-9A-Fa-f]{1,8}$": "a number in hexadecimal (\"0x0FFF\")",
             "^[A-Za-z][A-Za-z0-9_]*$": "a name (a letter, then letters, digits and _)"}
    return words.get(schema["pattern"], f"of the form {schema['pattern']}")


# ---- the map --------------------------------------------------------------------


def _hex(text):
    return int(text, 16)


def _shift(mask):
    return (mask & -mask).bit_length() - 1


def _contiguous(mask):
    low = mask >> _shift(mask)
    return low & (low + 1) == 0


def _number_text(value):
    """A number as the console prints a double: six significant digits, no trailing zeros."""
    return f"{value:g}"


class Field:
    """One bit field: ``name``, ``mask``, ``shift``, ``label`` (the console's text), ``aliases``, ``description``."""

    def __init__(self, register_name, data):
        self.name = data["name"]
        self.mask = _hex(data["mask"])
        self.shift = _shift(self.mask) if self.mask else 0
        self.label = data.get("label", f"{register_name}_{self.name}")
        self.aliases = list(data.get("aliases", []))
        self.description = data.get("description", "")

    def value(self, raw):
        return (raw & self.mask) >> self.shift

    def __repr__(self):
        return f"Field({self.name}, {self.mask:#06x})"


class _Scaled:
    """A number in units: (raw, signed over ``bits`` when ``signed``) × scale + offset."""

    def _scaling(self, data, bits):
        self.unit = data.get("unit")
        self.scale = data.get("scale", 1)
        self.offset = data.get("offset", 0)
        self.signed = data.get("signed", False)
        self._bits = bits

    def in_units(self, raw):
        """The value in ``unit``; None when the map gives no unit."""
        if self.unit is None:
            return None
        if self.signed and raw >> (self._bits - 1) & 1:
            raw -= 1 << self._bits
        return raw * self.scale + self.offset


class Channel(_Scaled):
    """One FIFO tag: ``tag``, ``name``, ``label``, ``start`` (the field that starts it), units, ``fields_from``."""

    def __init__(self, fifo_name, data, data_bits):
        self.tag = data["tag"]
        self.name = data["name"]
        self.label = data.get("label", f"{fifo_name}_{self.tag:X}_{self.name}")
        self.start = data.get("start")
        self.fields_from = data.get("fields_from")
        self.no_result = data.get("no_result", False)
        self.description = data.get("description", "")
        self._scaling(data, data_bits)


class Fifo:
    """A FIFO of tagged words: ``tag_mask``, ``data_mask``, ``channels`` (by tag), ``start_register``, ``busy``."""

    def __init__(self, register_name, data):
        self.register_name = register_name
        self.tag_mask = _hex(data["tag_mask"])
        self.data_mask = _hex(data["data_mask"])
        self.tag_shift = _shift(self.tag_mask) if self.tag_mask else 0
        data_bits = bin(self.data_mask).count("1")
        self.channels = {c["tag"]: Channel(register_name, c, data_bits) for c in data["channels"]}
        self.start_register = data.get("start_register")
        busy = data.get("busy")
        self.busy = (busy["register"], busy["field"]) if busy else None

    def tag(self, word):
        return (word & self.tag_mask) >> self.tag_shift

    def channel(self, word):
        """The word's Channel, or None for a tag of no meaning."""
        return self.channels.get(self.tag(word))

    def label(self, word):
        channel = self.channel(word)
        return channel.label if channel else f"{self.register_name}_{self.tag(word):X}"


class Register(_Scaled):
    """One register of a map.

    ``name``, ``read`` (code or None), ``writes`` (list of (name, code)),
    ``width``, ``byte_order``, ``power_on`` and ``after_setup`` (or None),
    ``value_mask``, ``fields``, ``fifo`` (a :class:`Fifo` or None), and the
    flags ``read_side_effects``, ``write_side_effects``, ``volatile``.
    """

    def __init__(self, chip, data):
        self._chip = chip
        self.name = data["name"]
        self.description = data.get("description", "")
        self.read = _hex(data["read"]) if "read" in data else None
        self.writes = [(w["name"], _hex(w["code"])) for w in data.get("writes", [])]
        self.write_descriptions = {w["name"]: w.get("description", "") for w in data.get("writes", [])}
        self.width = data.get("width", chip.width)
        self.byte_order = data.get("byte_order", chip.byte_order)
        self.power_on = _hex(data["power_on"]) if "power_on" in data else None
        self.after_setup = _hex(data["after_setup"]) if "after_setup" in data else self.power_on
        self.value_mask = _hex(data.get("value_mask", hex((1 << self.width) - 1)))
        self.fields = [Field(self.name, f) for f in data.get("fields", [])]
        self.fifo = Fifo(self.name, data["fifo"]) if "fifo" in data else None
        self.read_side_effects = data.get("read_side_effects", False)
        self.write_side_effects = data.get("write_side_effects", False)
        self.volatile = data.get("volatile", False)
        self._scaling(data, self.width)

    @property
    def readable(self):
        return self.read is not None

    @property
    def writable(self):
        return bool(self.writes)

    @property
    def access(self):
        return ("r" if self.readable else "") + ("w" if self.writable else "")

    @property
    def write_code(self):
        """The code of the register's first (plain) write, or None."""
        return self.writes[0][1] if self.writes else None

    def field(self, name):
        """The field of that name or alias; KeyError when there is none."""
        for field in self.fields:
            if name == field.name or name in field.aliases:
                return field
        raise KeyError(f"{self.name} has no field {name!r} (fields: {', '.join(f.name for f in self.fields)})")

    def with_fields(self, raw, **values):
        """raw with the named fields set to the values given, the other bits kept."""
        for name, value in values.items():
            field = self.field(name)
            top = field.mask >> field.shift
            if not isinstance(value, int) or not 0 <= value <= top:
                raise ValueError(f"{self.name}.{field.name} takes 0 to {top}, not {value!r}")
            raw = raw & ~field.mask | value << field.shift
        return raw

    def decode(self, raw):
        """What raw means: a dict of field name to value; for a FIFO word, its
        channel, tag, data, and the data in units or as fields."""
        if self.fifo:
            return self._decode_fifo_word(raw)
        return {f.name: f.value(raw) for f in self.fields}

    def _decode_fifo_word(self, word):
        fifo = self.fifo
        data = word & fifo.data_mask
        channel = fifo.channel(word)
        result = {"tag": fifo.tag(word), "channel": channel.name if channel else None, "data": data}
        if channel and channel.fields_from:
            result["fields"] = self._chip.register(channel.fields_from).decode(data)
        if channel and channel.unit:
            result["value"], result["unit"] = channel.in_units(data), channel.unit
        return result

    def text(self, raw):
        """The console's text of raw: the names of the set bits, or the FIFO word decoded."""
        if self.fifo:
            return self._fifo_text(raw)
        if not self.fields:
            return "(no bits defined for this register)"
        return "".join(f.label + " " for f in self.fields if raw & f.mask)

    def _fifo_text(self, word):
        fifo = self.fifo
        data = word & fifo.data_mask
        channel = fifo.channel(word)
        text = fifo.label(word) + " "
        if channel is None:
            return text
        if channel.fields_from:
            return text + self._chip.register(channel.fields_from).text(data)
        if channel.unit == "degC":
            celsius = channel.in_units(data)
            return text + f"{_number_text(celsius)} deg C {_number_text(celsius * 9 / 5 + 32)} deg F "
        if channel.unit is not None:
            return text + f"{data} {_number_text(channel.in_units(data))}{channel.unit} "
        return text

    def __repr__(self):
        return f"Register({self.name})"


class RegisterMap:
    """A chip's map: ``device``, ``addresses_8bit``, ``registers`` (in the map's
    order), ``setup_writes`` ((write name, value) pairs), ``path``."""

    def __init__(self, data, path=None):
        self.path = path
        self.device = data["device"]
        self.description = data.get("description", "")
        self.addresses_8bit = [_hex(a) for a in data["addresses_8bit"]]
        self.width = data.get("width", 16)
        self.byte_order = data.get("byte_order", "little")
        self.registers = [Register(self, r) for r in data["registers"]]
        self.setup_writes = [(w["write"], _hex(w["value"])) for w in data.get("setup_writes", [])]

    @property
    def address_7bit(self):
        """The default bus address in the 7-bit form (smbus2, i2c-tools)."""
        return self.addresses_8bit[0] >> 1

    def register(self, name_or_code):
        """The register of that name, or of that read or write code (an int); KeyError when none."""
        for reg in self.registers:
            if isinstance(name_or_code, str):
                if reg.name.upper() == name_or_code.upper():
                    return reg
            elif name_or_code == reg.read or name_or_code in (code for _, code in reg.writes):
                return reg
        raise KeyError(f"{self.device} has no register {name_or_code!r}")

    def write_code(self, write_name):
        """The code of a write name (a register's plain one or another: "THRUHI1")."""
        for reg in self.registers:
            for name, code in reg.writes:
                if name.upper() == write_name.upper():
                    return code
        raise KeyError(f"{self.device} has no write {write_name!r}")

    def code_name(self, code):
        """The console's name of a code ("rd_TH1", "wr_THRUHI1"); "" for a code of no register."""
        for reg in self.registers:
            if reg.read == code:
                return f"rd_{reg.name}"
            for name, write in reg.writes:
                if write == code:
                    return f"wr_{name}"
        return ""

    def text(self, code, raw):
        """The console's text of raw read from or written to code."""
        try:
            return self.register(code).text(raw)
        except KeyError:
            return "(no bits defined for this register)"

    def readable(self):
        return [r for r in self.registers if r.readable]


# ---- checks between keys --------------------------------------------------------


class _Rules:
    """The rules the schema cannot say: names and codes unique, masks sound, names that name something."""

    def __init__(self, data):
        self.data = data
        self.problems = []

    def report(self, line, what):
        self.problems.append((line, what))

    def run(self):
        registers = self.data["registers"]
        self.unique(registers, lambda r: [("name", r["name"].upper())], "register name")
        read_owner, write_owner = {}, {}
        write_names = {}
        for i, reg in enumerate(registers):
            line = registers.item_lines[i]
            width = reg.get("width", self.data.get("width", 16))
            self.register(reg, width)
            if "read" in reg:
                code = _hex(reg["read"])
                if code in read_owner:
                    self.report(reg.key_lines["read"],
                                f"read code {reg['read']} is also {read_owner[code]}'s")
                read_owner.setdefault(code, reg["name"])
            writes = reg.get("writes", [])
            for j, write in enumerate(writes):
                code, wline = _hex(write["code"]), writes.item_lines[j]
                if code in write_owner:
                    self.report(wline, f"write code {write['code']} is also {write_owner[code]}'s")
                write_owner.setdefault(code, f"{reg['name']} ({write['name']})")
                if write["name"].upper() in write_names:
                    self.report(wline, f"write name {write['name']!r} is also {write_names[write['name'].upper()]}'s")
                write_names.setdefault(write["name"].upper(), reg["name"])
            if "read" not in reg and not writes:
                self.report(line, f"register {reg['name']} has neither a read code nor a write")
        for code, owner in read_owner.items():
            other = write_owner.get(code)
            if other is not None and other.split(" ")[0] != owner:
                self.report(self.data.key_lines["registers"],
                            f"code 0x{code:02X} reads {owner} but writes {other}")
        setup = self.data.get("setup_writes", [])
        for j, write in enumerate(setup):
            if write["write"].upper() not in write_names:
                self.report(setup.item_lines[j], f"setup write {write['write']!r}: no register has that write")
        self.references()
        return self.problems

    def unique(self, items, keys_of, what):
        seen = {}
        for i, item in enumerate(items):
            for _, key in keys_of(item):
                if key in seen:
                    self.report(items.item_lines[i], f"{what} {key!r} given twice (first on line {seen[key]})")
                seen.setdefault(key, items.item_lines[i])

    def value_fits(self, reg, key, width):
        if key in reg and _hex(reg[key]) >> width:
            self.report(reg.key_lines[key], f"{reg['name']}.{key} {reg[key]} does not fit in {width} bits")

    def register(self, reg, width):
        for key in ("power_on", "after_setup", "value_mask"):
            self.value_fits(reg, key, width)
        fields = reg.get("fields", [])
        self.unique(fields, lambda f: [("n", n.upper()) for n in [f["name"]] + list(f.get("aliases", []))],
                    f"{reg['name']}: field name")
        self.masks(reg["name"], fields, width)
        if "fifo" in reg:
            self.fifo(reg, width)

    def masks(self, owner, fields, width):
        taken = 0
        for i, field in enumerate(fields):
            line, mask = fields.item_lines[i], _hex(field["mask"])
            if mask == 0:
                self.report(line, f"{owner}.{field['name']}: the mask is 0")
                continue
            if mask >> width:
                self.report(line, f"{owner}.{field['name']}: mask {field['mask']} does not fit in {width} bits")
            if not _contiguous(mask):
                self.report(line, f"{owner}.{field['name']}: mask {field['mask']} is not one run of bits")
            if mask & taken:
                self.report(line, f"{owner}.{field['name']}: mask {field['mask']} overlaps another field's")
            taken |= mask

    def fifo(self, reg, width):
        fifo = reg["fifo"]
        tag_mask, data_mask = _hex(fifo["tag_mask"]), _hex(fifo["data_mask"])
        line = reg.key_lines["fifo"]
        for name, mask in (("tag_mask", tag_mask), ("data_mask", data_mask)):
            if mask == 0 or mask >> width or not _contiguous(mask):
                self.report(fifo.key_lines[name], f"{reg['name']}.fifo.{name} must be one run of bits in {width}")
        if tag_mask & data_mask:
            self.report(line, f"{reg['name']}.fifo: tag_mask and data_mask overlap")
        channels = fifo["channels"]
        self.unique(channels, lambda c: [("t", c["tag"])], f"{reg['name']}.fifo: tag")
        self.unique(channels, lambda c: [("n", c["name"].upper())], f"{reg['name']}.fifo: channel name")
        top_tag = tag_mask >> _shift(tag_mask) if tag_mask else 0
        for i, channel in enumerate(channels):
            if channel["tag"] > top_tag:
                self.report(channels.item_lines[i], f"{reg['name']}.fifo: tag {channel['tag']} is beyond the tag bits")

    def references(self):
        registers = {r["name"]: r for r in self.data["registers"]}

        def field_names(reg_name):
            reg = registers.get(reg_name, {})
            return {n for f in reg.get("fields", []) for n in [f["name"]] + list(f.get("aliases", []))}

        for reg in self.data["registers"]:
            fifo = reg.get("fifo")
            if not fifo:
                continue
            start = fifo.get("start_register")
            if start is not None and start not in registers:
                self.report(fifo.key_lines["start_register"], f"start_register {start!r}: no such register")
            busy = fifo.get("busy")
            if busy and busy["field"] not in field_names(busy["register"]):
                self.report(fifo.key_lines["busy"], f"busy: {busy['register']} has no field {busy['field']!r}")
            channels = fifo["channels"]
            for i, channel in enumerate(channels):
                line = channels.item_lines[i]
                if "start" in channel and (start is None or channel["start"] not in field_names(start)):
                    self.report(line, f"channel {channel['name']}: start {channel['start']!r} is no field of the "
                                f"start_register {start!r}")
                source = channel.get("fields_from")
                if source is not None and not registers.get(source, {}).get("fields"):
                    self.report(line, f"channel {channel['name']}: fields_from {source!r} is no register with fields")


# ---- loading ----------------------------------------------------------------------


def _maps_folders():
    here = Path(__file__).resolve().parent
    # Installed: beside the modules; in the source tree: device/maps.
    return [here / "maps", here.parent.parent / "device" / "maps"]


def default_map_path(name="qv6204.json"):
    """Where the map file of that name is: beside the package, else in the source tree."""
    for folder in _maps_folders():
        if (folder / name).is_file():
            return folder / name
    raise FileNotFoundError(f"{name}: not found in {', '.join(str(f) for f in _maps_folders())}")


def _schema():
    return json.loads(default_map_path("schema.json").read_text(encoding="utf-8"))


def _read(path):
    path = Path(path)
    try:
        text = path.read_text(encoding="utf-8")
    except (OSError, UnicodeDecodeError) as error:
        raise MapError([f"{path}: cannot be read: {error}"]) from None
    try:
        data = _Parser(text).document()
    except _JsonError as error:
        raise MapError([f"{path}:{error.line}: {error.what}"]) from None
    schema_check = _SchemaCheck(_schema())
    schema_check.check(data, schema_check.root, 1, "")
    problems = schema_check.problems
    if not problems:
        problems = _Rules(data).run()
    if problems:
        raise MapError([f"{path}:{line}: {what}" for line, what in sorted(problems, key=lambda p: p[0])])
    return data


def check(path):
    """Raises :class:`MapError` unless the file is a sound map."""
    _read(path)


def load(path=None):
    """The :class:`RegisterMap` of a map file (default: the QV6204's)."""
    path = Path(path) if path is not None else default_map_path()
    return RegisterMap(_read(path), path)


def _main(argv):
    if len(argv) < 2 or argv[0] != "check":
        print("usage: python3 -m kespcomm.regmap check FILE...", file=sys.stderr)
        return 2
    status = 0
    for name in argv[1:]:
        try:
            check(name)
        except MapError as error:
            print(error, file=sys.stderr)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(_main(sys.argv[1:]))
