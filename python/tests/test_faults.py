"""Failures raise OSError with the kernel's codes, as smbus2 on a Linux adapter does."""

import errno
import fcntl
import os
import signal

import pytest

import kespcomm
from conftest import ABSENT, GENERIC, QV6204, kespsim

# Calls on an address where no device acknowledges.
ABSENT_CALLS = [
    ("smbus", "write_quick", (ABSENT,)),
    ("smbus", "read_byte", (ABSENT,)),
    ("smbus", "write_byte", (ABSENT, 1)),
    ("smbus", "read_byte_data", (ABSENT, 1)),
    ("smbus", "write_byte_data", (ABSENT, 1, 2)),
    ("smbus", "read_word_data", (ABSENT, 1)),
    ("smbus", "write_word_data", (ABSENT, 1, 2)),
    ("smbus", "process_call", (ABSENT, 1, 2)),
    ("smbus", "read_block_data", (ABSENT, 1)),
    ("smbus", "write_block_data", (ABSENT, 1, [2])),
    ("smbus", "read_i2c_block_data", (ABSENT, 1, 2)),
    ("smbus", "write_i2c_block_data", (ABSENT, 1, [2])),
    ("i2c", "write_read", (ABSENT, [1], 1)),
]


def raised(call, *args):
    with pytest.raises(OSError) as error:
        call(*args)
    return error.value.errno


def test_absent_device(board):
    for pec in (0, 1):
        board.smbus.pec = pec
        for bus, method, args in ABSENT_CALLS:
            assert raised(getattr(getattr(board, bus), method), *args) == errno.ENXIO, (pec, method)


def test_pec_mismatch(board):
    # Three bytes stored: a block of one byte and a wrong PEC after it, and for
    # the byte and word reads the stored bytes where their PEC belongs.
    board.smbus.write_i2c_block_data(GENERIC, 0x50, [1, 0xAA, 0xBB])
    board.smbus.pec = True
    assert raised(board.smbus.read_byte_data, GENERIC, 0x50) == errno.EBADMSG
    assert raised(board.smbus.read_word_data, GENERIC, 0x50) == errno.EBADMSG
    assert raised(board.smbus.read_block_data, GENERIC, 0x50) == errno.EBADMSG


def test_silent_board():
    with kespsim() as (port, process), kespcomm.Board(port=port) as board:
        process.send_signal(signal.SIGSTOP)
        os.waitpid(process.pid, os.WUNTRACED)  # returns once it has stopped
        try:
            calls = [(True, board.smbus.read_word_data, QV6204, 0xA2),
                     (False, board.smbus.read_word_data, QV6204, 0xA2),
                     (True, board.i2c.write_read, GENERIC, [1], 1),
                     (True, board.pins.__getitem__, 1),
                     (True, board.spi.xfer, [1])]
            for native, call, *args in calls:
                board.native = native
                assert raised(call, *args) == errno.ETIMEDOUT, call
        finally:
            process.send_signal(signal.SIGCONT)


def test_no_board():
    with kespsim("--mute") as (port, _):
        with pytest.raises(kespcomm.NoBoardError) as error:
            kespcomm.Board(port=port).open()
    assert isinstance(error.value, OSError) and error.value.errno == errno.ENODEV
    # The search report's lines: what was tried at the port and what happened.
    assert [line for line in error.value.report if line.startswith(port)], error.value.report
    assert all(line in str(error.value) for line in error.value.report)


def test_port_in_use():
    with kespsim() as (port, _):
        held = os.open(port, os.O_RDWR | os.O_NOCTTY)
        try:
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            with pytest.raises(kespcomm.NoBoardError) as error:
                kespcomm.Board(port=port).open()
        finally:
            os.close(held)
    assert error.value.errno == errno.EBUSY
    assert f"{port}: in use by another program" in str(error.value)


def test_board_not_connected(pty_port):
    board = kespcomm.Board(port=pty_port)
    assert raised(board.smbus.read_byte, GENERIC) == errno.ENODEV
    with board:
        with pytest.raises(kespcomm.NoBoardError):
            kespcomm.Board(port=pty_port).open()  # the port is this board's
        assert board.connected
    assert not board.connected
    assert raised(board.pins.__getitem__, 0) == errno.ENODEV
