"""The decoder generator refuses a map it cannot decode by, naming the file
and what is wrong, and writes nothing then. (That the decoders it writes
decode is tests/capture_decoders_test.cpp: the real tools on real captures.)"""

import copy
import json
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATOR = os.path.join(HERE, "regmap_decoders.py")

GOOD = {
    "format": "kespcomm-regmap", "version": 1, "device": "CHIP", "addresses_8bit": ["0x90"],
    "registers": [
        {"name": "A", "read": "0x01", "writes": [{"name": "A", "code": "0x01"}],
         "fields": [{"name": "X", "mask": "0x0F"}, {"name": "Y", "mask": "0xF0"}]},
        {"name": "B", "read": "0x02", "fifo": {"tag_mask": "0xF000", "data_mask": "0x0FFF",
                                               "channels": [{"tag": 1, "name": "S", "fields_from": "A"}]}},
    ],
}


def changed(change):
    regmap = copy.deepcopy(GOOD)
    change(regmap)
    return json.dumps(regmap, indent=1)


CASES = [
    ("bad JSON, with its line", '{\n "device": "CHIP",\n "registers": [}\n', ":3: bad JSON"),
    ("a read code twice", changed(lambda m: m["registers"][1].update(read="0x01")), "read code 0x01 is also A's"),
    ("a write code twice", changed(lambda m: m["registers"][1].update(writes=[{"name": "W", "code": "0x01"}])),
     "write code 0x01 is also A's"),
    ("overlapping fields", changed(lambda m: m["registers"][0]["fields"][1].update(mask="0x18")),
     "field Y: mask 0x18 overlaps"),
    ("a field outside the width", changed(lambda m: m["registers"][0]["fields"][1].update(mask="0x10000")),
     "outside 16 bits"),
    ("fields_from naming nothing", changed(lambda m: m["registers"][1]["fifo"]["channels"][0].update(fields_from="Q")),
     "fields_from names no register (Q)"),
    ("no address", changed(lambda m: m.update(addresses_8bit=[])), "addresses_8bit names no address"),
    ("a code that is not hexadecimal", changed(lambda m: m["registers"][0].update(read="12")), "'12' is not"),
    ("a register without a name", changed(lambda m: m["registers"][0].pop("name")), "not a register map"),
]


def generate(tmp_path, text):
    path = tmp_path / "chip.json"
    path.write_text(text)
    out = tmp_path / "out"
    result = subprocess.run([sys.executable, GENERATOR, str(path), "--sigrok", str(out / "chip"),
                             "--wireshark", str(out / "chip.lua")], capture_output=True, text=True)
    return path, out, result


@pytest.mark.parametrize("text, message", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_a_map_with_errors_is_refused_naming_the_file(tmp_path, text, message):
    path, out, result = generate(tmp_path, text)
    assert result.returncode == 1
    assert result.stderr.startswith(f"regmap_decoders: {path}"), result.stderr
    assert message in result.stderr, result.stderr
    assert not out.exists()


def test_the_good_map_gives_both_decoders(tmp_path):
    _, out, result = generate(tmp_path, json.dumps(GOOD))
    assert result.returncode == 0, result.stderr
    assert sorted(os.listdir(out)) == ["chip", "chip.lua"]
    assert sorted(os.listdir(out / "chip")) == ["__init__.py", "pd.py"]
    compile((out / "chip" / "pd.py").read_text(), "pd.py", "exec")
