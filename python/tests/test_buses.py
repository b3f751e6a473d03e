"""Every bus call against the simulated board: tables of calls and the values they give."""

import errno
import re

import pytest

from conftest import GENERIC, QV6204, crc8

W = GENERIC << 1  # the generic device's write address on the bus

# (pec, method, arguments, result), run in order: each read sees the writes before it.
# The generic device returns the bytes last written to a command; untouched
# commands c hold the block {1, c}. The QV6204 sends its registers high byte first.
SMBUS_STEPS = [
    (0, "write_quick", (GENERIC,), None),
    (0, "write_byte_data", (GENERIC, 0x11, 0x5A), None),
    (0, "read_byte_data", (GENERIC, 0x11), 0x5A),
    (0, "write_word_data", (GENERIC, 0x12, 0x1234), None),
    (0, "read_word_data", (GENERIC, 0x12), 0x1234),
    (0, "process_call", (GENERIC, 0x13, 0xBEEF), 0xBEEF),
    (0, "write_block_data", (GENERIC, 0x14, [1, 2, 3]), None),
    (0, "read_block_data", (GENERIC, 0x14), [1, 2, 3]),
    (0, "write_i2c_block_data", (GENERIC, 0x16, bytes([9, 8, 7])), None),
    (0, "read_i2c_block_data", (GENERIC, 0x16, 3), [9, 8, 7]),
    (0, "read_block_data", (GENERIC, 0x17), [0x17]),
    (0, "write_byte", (GENERIC, 0x18), None),
    (0, "read_byte", (GENERIC,), 0x01),
    (0, "read_word_data", (QV6204, 0xA2), 0x00F8),  # TL1 0xF800
    # With PEC: writes carry it (read back raw), reads check it.
    (1, "write_byte_data", (GENERIC, 0x20, 0x5A), None),
    (0, "read_i2c_block_data", (GENERIC, 0x20, 2), [0x5A, crc8([W, 0x20, 0x5A])]),
    (1, "write_word_data", (GENERIC, 0x21, 0x1234), None),
    (0, "read_i2c_block_data", (GENERIC, 0x21, 3), [0x34, 0x12, crc8([W, 0x21, 0x34, 0x12])]),
    (1, "write_block_data", (GENERIC, 0x22, [7]), None),
    (0, "read_i2c_block_data", (GENERIC, 0x22, 3), [1, 7, crc8([W, 0x22, 1, 7])]),
    (1, "write_byte", (GENERIC, 0x23), None),
    (0, "read_i2c_block_data", (GENERIC, 0x23, 1), [crc8([W, 0x23])]),  # the PEC became 0x23's data
    (0, "write_word_data", (GENERIC, 0x24, 0xCAFE), None),
    (1, "read_word_data", (GENERIC, 0x24), 0xCAFE),
    (0, "write_byte_data", (GENERIC, 0x25, 0x42), None),
    (1, "read_byte_data", (GENERIC, 0x25), 0x42),
    (1, "read_byte", (GENERIC,), 0x42),
]


def test_smbus_calls(board):
    for pec, method, args, result in SMBUS_STEPS:
        board.smbus.pec = pec
        assert getattr(board.smbus, method)(*args) == result, (pec, method, args)


def test_block_reads(board):
    # With PEC on every board (the library builds it from primitives where
    # the board has no native command for it).
    board.smbus.pec = True
    assert board.smbus.read_block_data(GENERIC, 0x30) == [0x30]
    board.smbus.pec = False
    # The longest block; a block process call answered by the block the device holds.
    board.smbus.write_block_data(GENERIC, 0x31, range(32))
    assert board.smbus.read_block_data(GENERIC, 0x31) == list(range(32))
    assert board.smbus.block_process_call(GENERIC, 0x32, [5, 6, 7]) == [5, 6, 7]
    # A count byte of 0 (which the board's native block read takes as 256
    # bytes) is no SMBus block: EPROTO, with native commands or without.
    board.smbus.write_i2c_block_data(GENERIC, 0x33, [0] + [0x55] * 31)
    with pytest.raises(OSError) as error:
        board.smbus.read_block_data(GENERIC, 0x33)
    assert error.value.errno == errno.EPROTO
    with pytest.raises(OSError) as error:
        board.smbus.write_block_data(GENERIC, 0x34, [])
    assert error.value.errno == errno.EINVAL


def test_i2c(board):
    assert board.i2c.scan() == [QV6204, GENERIC]
    assert board.i2c.write_read(GENERIC, [0x40, 5, 6], 0) == []
    assert board.i2c.write_read(GENERIC, b"\x40", 2) == [5, 6]
    assert board.i2c.write_read(GENERIC, [], 0) == []
    # More than one native reply holds.
    data = list(range(200))
    assert board.i2c.write_read(GENERIC, [0x41] + data, 0) == []
    assert board.i2c.write_read(GENERIC, [0x41], 200) == data


def test_spi(board):
    spi = board.spi
    assert (spi.mode, spi.lsb_first, spi.speed_hz) == (0, False, 1_000_000)  # after the connect's reset
    # The simulated slave answers each byte with the one before it.
    assert spi.xfer([0x12, 0x34, 0x56]) == [0x00, 0x12, 0x34]
    long = bytes(i & 0xFF for i in range(250))
    assert spi.xfer(long) == [0x56] + list(long[:-1])
    assert spi.xfer([]) == []
    for mode, lsb_first, hz in [(3, True, 400_000), (1, False, 100_000), (2, True, 1_000_000), (0, False, 10_000)]:
        spi.mode, spi.lsb_first, spi.speed_hz = mode, lsb_first, hz
        assert (spi.mode, spi.lsb_first, spi.speed_hz) == (mode, lsb_first, hz)
        assert spi.xfer([mode]) == [long[-1] if mode == 3 else prev]
        prev = mode


def test_spi_transfer_of_any_length(board):
    # The library splits it into the board's commands: a byte lost or sent
    # twice where one ends and the next begins would show in the answers.
    data = bytes((i * 7 + 3) & 0xFF for i in range(1000))
    assert board.spi.xfer(data) == [0x00] + list(data[:-1])


def test_funcs(board):
    # I2C, PEC and every SMBus transaction but host notify, with the board's
    # native commands in use or not.
    assert board.smbus.funcs == 0x0FFF8009


def test_pins_and_p8bus(board):
    for pin, level in [(0, 1), (3, 1), (15, 1), (3, 0), (0, 0)]:
        board.pins[pin] = level
        assert board.pins[pin] == level
    assert board.pins[15] == 1 and len(board.pins) == 16
    for addr, value in [(0, 0x00), (5, 0xA5), (15, 0xFF), (5, 0x5A)]:
        board.p8bus[addr] = value
        assert board.p8bus[addr] == value
    board.p8bus.configure(0x20)
    for bad in (-1, 16):
        with pytest.raises(IndexError):
            board.pins[bad]


def test_listing_and_log(board, tmp_path):
    path = tmp_path / "traffic.lst"
    with board.listing(path):
        board.log("sweep starts")
        board.smbus.read_word_data(QV6204, 0xA2)
        board.spi.xfer(bytes(250))
    board.smbus.read_word_data(QV6204, 0xA4)  # after the listing has closed
    text = path.read_text()
    assert "sweep starts" in text and "KespSMBusTransfer(addr=0x27, read_write=1, command=0xa2" in text
    assert "command=0xa4" not in text
    # A long SPI transfer: three commands inside one chip select.
    spi = re.findall(r"KespSpi\w+\([^)]*\)", text)
    assert spi == ["KespSpiCsAssert()", "KespSpiTransfer(99 bytes)", "KespSpiTransfer(99 bytes)",
                   "KespSpiTransfer(52 bytes)", "KespSpiCsNegate()"]
