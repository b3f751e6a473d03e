#!/usr/bin/env python3
"""Capture decoders generated from a register map (device/maps/*.json).

    regmap_decoders.py MAP.json --sigrok DIR --wireshark FILE.lua

writes a sigrok protocol decoder package (DIR/__init__.py, DIR/pd.py),
stacked on sigrok's stock i2c decoder, and a Wireshark/tshark Lua dissector
for the LINKTYPE_I2C_LINUX records of the library's pcap captures. Both name
the map's registers and decode their values (fields, FIFO channels, units)
at the map's bus addresses. The decoding code is the same for every map
(sigrok_pd.py, wireshark.lua beside this file); what a map gives is one
table, written into each.
"""

import argparse
import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# How units read in a decoder's text; the others as the map writes them.
UNIT_TEXT = {"degC": "\u00b0C"}


class MapError(Exception):
    pass


def _number(text, where):
    if not isinstance(text, str) or not re.fullmatch(r"0x[0-9A-Fa-f]{1,8}", text):
        raise MapError(f"{where}: {text!r} is not a hexadecimal number (0x...)")
    return int(text, 16)


def _shift(mask):
    return (mask & -mask).bit_length() - 1


def _quantity(entry):
    """The units of a register or a channel, or None."""
    if not any(k in entry for k in ("scale", "offset", "unit", "signed")):
        return None
    unit = entry.get("unit", "")
    return {"signed": bool(entry.get("signed", False)), "scale": float(entry.get("scale", 1)),
            "offset": float(entry.get("offset", 0)), "unit": UNIT_TEXT.get(unit, unit)}


def _fields(entries, width, where):
    fields, used = [], 0
    for f in entries:
        mask = _number(f.get("mask"), f"{where}: field {f.get('name')}")
        if mask >> width or mask & used:
            raise MapError(f"{where}: field {f['name']}: mask 0x{mask:x} overlaps another or lies outside {width} bits")
        used |= mask
        fields.append({"name": f["name"], "mask": mask, "shift": _shift(mask)})
    return sorted(fields, key=lambda f: -f["mask"])


def decoder_table(regmap, path):
    """What the decoders need of a map: a table of plain values."""
    device = regmap.get("device")
    if not isinstance(device, str) or not re.fullmatch(r"[A-Za-z][A-Za-z0-9_]*", device):
        raise MapError(f"{path}: no device name")
    width = regmap.get("width", 16)
    order = regmap.get("byte_order", "little")
    addresses = [_number(a, f"{path}: addresses_8bit") >> 1 for a in regmap.get("addresses_8bit", [])]
    if not addresses:
        raise MapError(f"{path}: addresses_8bit names no address")
    registers, reads, writes = [], {}, {}
    for r in regmap.get("registers", []):
        where = f"{path}: register {r.get('name')}"
        r_width = r.get("width", width)
        entry = {
            "name": r["name"],
            "bytes": r_width // 8,
            "order": r.get("byte_order", order),
            "value_mask": _number(r["value_mask"], where) if "value_mask" in r else (1 << r_width) - 1,
            "fields": _fields(r.get("fields", []), r_width, where),
            "quantity": _quantity(r),
            "read_side_effects": bool(r.get("read_side_effects", False)),
        }
        if "fifo" in r:
            fifo = r["fifo"]
            tag_mask = _number(fifo["tag_mask"], where)
            data_mask = _number(fifo["data_mask"], where)
            entry["fifo"] = {"tag_mask": tag_mask, "tag_shift": _shift(tag_mask), "data_mask": data_mask,
                             "data_shift": _shift(data_mask),
                             "channels": [{"tag": c["tag"], "name": c["name"], "quantity": _quantity(c),
                                           "fields_from": c.get("fields_from"),
                                           "no_result": bool(c.get("no_result", False))}
                                          for c in fifo["channels"]]}
        index = len(registers)
        registers.append(entry)
        if "read" in r:
            code = _number(r["read"], where)
            if code in reads:
                raise MapError(f"{where}: read code 0x{code:02x} is also {registers[reads[code]]['name']}'s")
            reads[code] = index
        for w in r.get("writes", []):
            code = _number(w["code"], f"{where}: write {w.get('name')}")
            if code in writes:
                raise MapError(f"{where}: write code 0x{code:02x} is also {writes[code][0]}'s")
            writes[code] = (w["name"], index)
    by_name = {r["name"]: r for r in registers}
    for r in registers:
        for c in r.get("fifo", {}).get("channels", []):
            if c["fields_from"] is not None:
                if c["fields_from"] not in by_name:
                    raise MapError(f"{path}: register {r['name']}: channel {c['name']}: "
                                   f"fields_from names no register ({c['fields_from']})")
                c["fields"] = by_name[c["fields_from"]]["fields"]
            del c["fields_from"]
    return {
        "id": device.lower(),
        "device": device,
        "description": " ".join(regmap.get("description", device).split()),
        "addresses": addresses,
        "registers": registers,
        "reads": [[code, index] for code, index in sorted(reads.items())],
        "writes": [[code, name, index] for code, (name, index) in sorted(writes.items())],
    }


def load(path):
    try:
        with open(path, encoding="utf-8") as f:
            regmap = json.load(f)
    except json.JSONDecodeError as e:
        raise MapError(f"{path}:{e.lineno}: bad JSON: {e.msg}") from None
    except OSError as e:
        raise MapError(f"{path}: {e.strerror}") from None
    try:
        return decoder_table(regmap, path)
    except (KeyError, TypeError, AttributeError) as e:
        raise MapError(f"{path}: not a register map this generator reads ({type(e).__name__}: {e})") from None


def lua_literal(value, indent=""):
    """A Lua table constructor for plain JSON-like data (lists 1-based)."""
    if value is None:
        return "nil"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return repr(value)
    if isinstance(value, str):
        return json.dumps(value, ensure_ascii=False)
    inner = indent + "  "
    if isinstance(value, list):
        items = [lua_literal(v, inner) for v in value]
    else:
        items = [f"{k} = {lua_literal(v, inner)}" for k, v in value.items() if v is not None]
    text = "{" + ", ".join(items) + "}"
    if len(text) + len(indent) <= 100:
        return text
    return "{\n" + ",\n".join(inner + i for i in items) + "\n" + indent + "}"


def fill(template_name, marker, table_text):
    with open(os.path.join(HERE, template_name), encoding="utf-8") as f:
        template = f.read()
    if marker not in template:
        raise MapError(f"{template_name}: no line {marker!r} to fill")
    return template.replace(marker, table_text, 1)


def write_file(path, text):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def generated_from(map_name):
    return f"Generated from the register map {map_name} by regmap_decoders.py: edit the map, not this file."


def write_sigrok(table, directory, map_name):
    init = (f"'''\n{table['device']} registers on I2C, decoded from the register map {map_name}:\n"
            f"register name, read or write, value, fields and units.\n\n"
            f"Stacked on the stock i2c decoder:\n"
            f"  sigrok-cli -i capture.vcd -P i2c:scl=scl:sda=sda,{table['id']}\n'''\n\n"
            "from .pd import Decoder\n")
    pd = f"## {generated_from(map_name)}\n" + fill("sigrok_pd.py", "REGISTER_MAP = None  # the map's table\n",
                                                  f"REGISTER_MAP = {table!r}\n")
    write_file(os.path.join(directory, "__init__.py"), init)
    write_file(os.path.join(directory, "pd.py"), pd)


def write_wireshark(table, path, map_name):
    write_file(path, f"-- {generated_from(map_name)}\n" +
               fill("wireshark.lua", "local register_map = nil -- the map's table\n",
                    f"local register_map = {lua_literal(table)}\n"))


def main(argv=None):
    parser = argparse.ArgumentParser(description="capture decoders generated from a register map")
    parser.add_argument("map", help="the register map (JSON)")
    parser.add_argument("--sigrok", metavar="DIR", help="write the sigrok decoder package into DIR")
    parser.add_argument("--wireshark", metavar="FILE", help="write the Lua dissector to FILE")
    args = parser.parse_args(argv)
    try:
        table = load(args.map)
        if args.sigrok:
            write_sigrok(table, args.sigrok, os.path.basename(args.map))
        if args.wireshark:
            write_wireshark(table, args.wireshark, os.path.basename(args.map))
    except MapError as e:
        print(f"regmap_decoders: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
