"""Batches: the same results as the single calls, the faults per transaction, and the scan."""

import errno

import pytest

import kespcomm
from conftest import ABSENT, GENERIC, QV6204


def test_batch_gives_what_the_single_calls_give(board):
    with board.batch() as b:
        written = b.write_word_data(GENERIC, 0x10, 0xBEEF)
        word = b.read_word_data(GENERIC, 0x10)
        missing = b.read_word_data(ABSENT, 0x10)
        b.write_byte_data(GENERIC, 0x11, 0x5A)
        byte = b.read_byte_data(GENERIC, 0x11)
        call = b.process_call(GENERIC, 0x12, 0x1234)
        quick = b.write_quick(QV6204)
    assert written.ok and written.value is None
    assert word.value == 0xBEEF
    assert byte.value == 0x5A
    assert call.value == board.smbus.process_call(GENERIC, 0x12, 0x1234)
    assert quick.ok
    assert not missing.ok
    with pytest.raises(OSError) as error:
        missing.value
    assert error.value.errno == errno.ENXIO
    assert board.smbus.read_word_data(GENERIC, 0x10) == 0xBEEF


def test_batch_not_run_and_pec(board):
    b = board.batch()
    pending = b.read_byte(GENERIC)
    with pytest.raises(OSError) as error:
        pending.value
    assert error.value.errno == errno.ECANCELED
    assert b.run() is True
    assert pending.ok
    board.smbus.pec = True
    with pytest.raises(ValueError):
        b.run()
    with pytest.raises(ValueError):
        b.read_word_data(0x80, 0)


def test_scan_batched_and_one_by_one(board, monkeypatch):
    assert board.i2c.scan() == [QV6204, GENERIC]
    monkeypatch.setenv("KESPCOMM_BATCHES", "0")
    assert board.i2c.scan() == [QV6204, GENERIC]
    assert board.i2c.scan(0x40, 0x47) == []
