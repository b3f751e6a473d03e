"""Register maps: the golden vectors, maps with errors refused with their line, and the chip on the simulated board."""

import json
import subprocess
import sys
from pathlib import Path

import pytest

import kespcomm
from kespcomm import regmap

TESTS = Path(__file__).resolve().parents[2] / "tests"
MAPS = Path(__file__).resolve().parents[2] / "device" / "maps"


def vectors():
    return json.loads((TESTS / "qv6204_vectors.json").read_text())


def test_golden_vectors_decode_as_the_console_does():
    chip = regmap.load()
    table = vectors()
    for row in table["names"]:
        assert chip.code_name(int(row["code"], 16)) == row["name"], row
    for row in table["values"]:
        code, raw = int(row["code"], 16), int(row["raw"], 16)
        reg = chip.register(code)
        assert chip.text(code, raw) == row["text"], row
        decoded = reg.decode(raw)
        if reg.fifo:
            assert decoded["channel"] == row["channel"] and decoded["data"] == row["data"], row
            assert decoded.get("value") == row.get("value") and decoded.get("unit") == row.get("unit"), row
            assert {k: v for k, v in decoded.get("fields", {}).items() if v} == row.get("fields", {}), row
        else:
            assert {k: v for k, v in decoded.items() if v} == row["fields"], row


def test_other_chip_with_byte_registers_and_signed_units():
    chip = regmap.load(MAPS / "kespsim_generic.json")
    assert chip.address_7bit == 0x48
    config, level = chip.register("CONFIG"), chip.register("LEVEL")
    assert (config.width, config.byte_order, level.byte_order) == (8, "little", "little")
    assert config.decode(0x87) == {"Alert": 1, "Mode": 3, "Enable": 1}
    assert config.with_fields(0x01, Mode=2) == 0x05
    assert level.in_units(0xFFFE) == -1.0 and level.unit == "mV"
    with pytest.raises(ValueError):
        config.with_fields(0, Mode=4)


# A small map whose lines the cases below point at.
SMALL_MAP = """{
  "format": "kespcomm-regmap",
  "version": 1,
  "device": "SMALL",
  "addresses_8bit": ["0x90"],
  "registers": [
    {"name": "A", "read": "0x01", "writes": [{"name": "A", "code": "0x01"}],
     "fields": [{"name": "X", "mask": "0x0003"},
                {"name": "Y", "mask": "0x0004"}]},
    {"name": "B", "read": "0x02"}
  ]
}
"""

BAD_MAPS = [
    # (what is changed, the text after, the line, words of the message)
    ("unknown key in a field", ('"mask": "0x0004"}', '"mask": "0x0004", "colour": "red"}'), 9, "unknown key 'colour'"),
    ("overlapping masks", ('"mask": "0x0004"', '"mask": "0x0006"'), 9, "overlaps"),
    ("mask of two runs", ('"mask": "0x0004"', '"mask": "0x0014"'), 9, "one run of bits"),
    ("mask beyond the width", ('"mask": "0x0004"', '"mask": "0x10000"'), 9, "does not fit in 16 bits"),
    ("duplicate read code", ('"read": "0x02"', '"read": "0x01"'), 10, "read code 0x01 is also A's"),
    ("duplicate register name", ('"name": "B"', '"name": "A"'), 10, "register name 'A' given twice"),
    ("code writing another register", ('"name": "B", "read": "0x02"}', '"name": "B", "read": "0x02", "writes": '
                                       '[{"name": "B", "code": "0x01"}]}'), 10, "write code 0x01 is also A"),
    ("bad JSON", ('"version": 1,', '"version": 1'), 4, "bad JSON"),
    ("missing key", ('"device": "SMALL",\n', '\n'), 1, "'device' is missing"),
    ("not hexadecimal", ('"read": "0x02"', '"read": "2"'), 10, "not a byte in hexadecimal"),
    ("wrong kind", ('"version": 1,', '"version": "1",'), 3, "version must be 1"),
]


@pytest.mark.parametrize("what,change,line,words", BAD_MAPS, ids=[c[0] for c in BAD_MAPS])
def test_map_with_an_error_is_refused_with_file_and_line(tmp_path, what, change, line, words):
    path = tmp_path / "small.json"
    path.write_text(SMALL_MAP)
    regmap.check(path)  # the map as it is is sound
    old, new = change
    assert old in SMALL_MAP
    path.write_text(SMALL_MAP.replace(old, new, 1))
    with pytest.raises(regmap.MapError) as error:
        regmap.load(path)
    first = error.value.problems[0]
    assert first.startswith(f"{path}:{line}: "), first
    assert words in first, first


def test_the_build_stops_at_a_map_with_errors(tmp_path):
    generator = MAPS.parent / "regmap_to_cpp.py"
    bad = tmp_path / "bad.json"
    bad.write_text(SMALL_MAP.replace('"mask": "0x0004"', '"mask": "0x0006"'))
    out = tmp_path / "out" / "map.h"
    done = subprocess.run([sys.executable, str(generator), str(bad), str(out), "SMALL_Map"], capture_output=True,
                          text=True)
    assert done.returncode == 1 and not out.exists()
    assert done.stderr.startswith(f"{bad}:9: A.Y: mask 0x0006 overlaps another field's"), done.stderr
    good = tmp_path / "good.json"
    good.write_text(SMALL_MAP)
    done = subprocess.run([sys.executable, str(generator), str(good), str(out), "SMALL_Map"], capture_output=True,
                          text=True)
    assert done.returncode == 0, done.stderr
    assert "wr_A = 0x01," in out.read_text() and "A_Y = 0x0004," in out.read_text()


def test_the_project_maps_follow_the_published_schema():
    jsonschema = pytest.importorskip("jsonschema")
    schema = json.loads((MAPS / "schema.json").read_text())
    for name in ("qv6204.json", "kespsim_generic.json"):
        jsonschema.validate(json.loads((MAPS / name).read_text()), schema)


def test_qv6204_on_the_simulated_board(board):
    chip = kespcomm.QV6204(board)
    th1 = chip.read("TH1")
    assert th1 == 0xF7FF and th1.is_power_on
    chip.write("HCFG", 0x0021)
    hcfg = chip.read("hcfg")
    assert hcfg == 0xF021
    assert hcfg.fields["CkSel1"] == 1 and hcfg.fields["DacRef01"] == 1 and hcfg.fields["CkSel0"] == 0
    assert hcfg.text == "HCFG_CkSel1 HCFG_DacRef01 "
    chip.write("HCFG", CkSel1=0, CkSel0=1)
    assert chip.read("HCFG") == 0xF011  # DacRef01 kept
    chip.write("THRUHI1", 0x0123)  # a write name: the register read back through HIWIPE1
    assert chip.read("HIWIPE1") == 0xF123
    with pytest.raises(ValueError):
        chip.read("ADCCON")
    with pytest.raises(KeyError):
        chip.write("HCFG", Nothing=1)
    chip.write("SCLR", FULL_RESET=1)


def test_qv6204_dump_and_channels(board):
    chip = kespcomm.QV6204(board)
    chip.write("SCLR", FULL_RESET=1)
    dump = chip.dump()
    assert list(dump) == [r.name for r in chip.map.readable()] and len(dump) == 19
    assert all(value.is_power_on for value in dump.values()), dump
    chip.write("FINECALTHRU1", 0x0320)  # CS1 reads the fine DAC output / 16
    readings = chip.channels()
    assert list(readings) == ["TEMP_INTERNAL", "TEMP_DXP1", "CURRENT_CS1", "AUXIN1", "TEMP_DXP2", "CURRENT_CS2",
                              "AUXIN2"]
    assert (readings["TEMP_INTERNAL"], readings["TEMP_INTERNAL"].unit) == (25.0, "degC")
    assert readings["TEMP_DXP2"] == 28.0
    assert readings["CURRENT_CS1"].data == 0x32 and readings["CURRENT_CS1"].unit == "%FS"
    assert readings["AUXIN1"] == 50.0 and readings["AUXIN2"] == 25.0
    assert chip.read("FIFO").channel == "FLAG"  # all taken out
    chip.write("SCLR", FULL_RESET=1)


def test_generic_device_through_its_own_map(board):
    chip = kespcomm.Chip(board, MAPS / "kespsim_generic.json")
    chip.write("CONFIG", Mode=3)
    assert chip.read("CONFIG") == 0x07  # Enable kept from the power-on 0x01
    chip.write("LEVEL", 0xFFFE)
    level = chip.read("LEVEL")
    assert level == 0xFFFE and (level.value, level.unit) == (-1.0, "mV")
    assert board.smbus.read_word_data(0x48, 0x20) == 0xFFFE  # little-endian: as SMBus reads it
