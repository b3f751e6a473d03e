"""board.capture read back by sigrok-cli and tshark; the servo trace drawn by kespcomm.plot."""

import shutil
import struct
import subprocess
from pathlib import Path

import pytest

import kespcomm
from conftest import ABSENT, GENERIC

# What the bus carried, in short (S, Sr, P, A, N, W/R and the 7-bit address, data bytes):
# the same whichever link and form carried it.
I2C_ROW = ("S W48 A 12 A 34 A 12 A P "
           "S W48 A 12 A Sr R48 A 34 A 12 N P "
           "S W30 N P")
SHORT = {"Start repeat": "Sr", "Start": "S", "Stop": "P", "ACK": "A", "NACK": "N"}
PREFIXES = {"Address write: ": "W", "Address read: ": "R", "Data write: ": "", "Data read: ": ""}


def row(board):
    board.smbus.write_word_data(GENERIC, 0x12, 0x1234)
    assert board.smbus.read_word_data(GENERIC, 0x12) == 0x1234
    with pytest.raises(OSError):
        board.smbus.write_quick(ABSENT)
    board.spi.xfer([0x01, 0x02, 0x03])


def sigrok(path, decoder, annotations):
    out = subprocess.run(["sigrok-cli", "-i", str(path), "-P", decoder, "-A", annotations], check=True,
                         capture_output=True, text=True).stdout
    return [line.split(": ", 1)[1] for line in out.splitlines()]


def short_i2c(lines):
    words = []
    for text in lines:
        if text in SHORT:
            words.append(SHORT[text])
            continue
        for prefix, mark in PREFIXES.items():
            if text.startswith(prefix):
                words.append(mark + text[len(prefix):])
    return " ".join(words)


def test_capture_vcd_decodes_with_sigrok(board, tmp_path):
    if not shutil.which("sigrok-cli"):
        pytest.skip("sigrok-cli is not installed")
    vcd = tmp_path / "row.vcd"
    with board.capture(vcd) as path:
        assert path == vcd
        row(board)
    i2c = sigrok(vcd, "i2c:scl=scl:sda=sda",
                 "i2c=start:repeat-start:stop:ack:nack:address-read:address-write:data-read:data-write")
    assert short_i2c(i2c) == I2C_ROW
    assert sigrok(vcd, "spi:clk=sck:mosi=mosi:miso=miso:cs=cs", "spi=mosi-data") == ["01", "02", "03"]


def test_capture_pcap_reads_with_tshark(board, tmp_path):
    if not shutil.which("tshark"):
        pytest.skip("tshark is not installed")
    pcap = tmp_path / "row.pcap"
    with board.capture(pcap):
        row(board)
    out = subprocess.run(["tshark", "-r", str(pcap), "-T", "fields", "-e", "i2c.addr", "-e", "i2c.flags", "-e",
                          "data.data"], check=True, capture_output=True, text=True).stdout
    assert out.splitlines() == ["0x48\t0x00000000\t90123412", "0x48\t0x00000000\t9012",
                                "0x48\t0x00000001\t913412", "0x30\t0x00000000\t60"]


def test_capture_refuses_other_names(tmp_path):
    with pytest.raises(OSError):
        with kespcomm.Board(simulate=True) as board, board.capture(tmp_path / "row.txt"):
            pass


def test_capture_that_cannot_be_made_says_why(tmp_path):
    with kespcomm.Board(simulate=True) as board:
        with pytest.raises(OSError, match=r"cannot create .*x\.vcd \(No such file or directory\)"):
            with board.capture(tmp_path / "missing" / "x.vcd"):
                pass


def test_capture_on_a_full_disk_fails_on_leaving(board, tmp_path):
    full = tmp_path / "full.pcap"
    full.symlink_to("/dev/full")
    with pytest.raises(OSError) as error:
        with board.capture(full):
            board.smbus.write_word_data(GENERIC, 0x12, 0x1234)
            assert board.smbus.read_word_data(GENERIC, 0x12) == 0x1234  # the bus goes on
    assert error.value.errno == 5  # EIO
    assert "No space left on device" in str(error.value)


def png_size(path):
    head = Path(path).read_bytes()[:24]
    assert head[:8] == b"\x89PNG\r\n\x1a\n"
    return struct.unpack(">II", head[16:24])


def test_plot_of_a_short_servo_run(tmp_path):
    pytest.importorskip("matplotlib")
    demo = Path(kespcomm.find_library()).parent / "demo6204"
    if not demo.is_file():
        pytest.skip("demo6204 is not built next to the library")
    trace, png = tmp_path / "trace.csv", tmp_path / "servo.png"
    subprocess.run([str(demo), "--simulate", "--servo-trace", str(trace)], input="C T S M 100 T S R D X\n",
                   capture_output=True, text=True, check=True, cwd=tmp_path)
    from kespcomm import plot
    data = plot.read_trace(trace)
    assert data["pass"] == list(range(1, len(data["pass"]) + 1))
    assert set(data["target"]) == {32} and set(data["band_low"]) == {31} and set(data["band_high"]) == {33}
    assert data["output"][0] in (0x02FF, 0x0300, 0x0301)
    settled = plot.first_within_band(data)
    assert settled is not None and 31 <= data["input"][settled] <= 33
    assert plot.main([str(trace), "-o", str(png)]) == 0
    assert png_size(png) == (1000, 600)


def test_plot_refuses_what_is_not_a_trace(tmp_path, capsys):
    bad = tmp_path / "bad.csv"
    bad.write_text("a,b\n1,2\n")
    from kespcomm import plot
    assert plot.main([str(bad), "-o", str(tmp_path / "x.png")]) == 1
    assert "not a servo trace" in capsys.readouterr().err
    assert not (tmp_path / "x.png").exists()
