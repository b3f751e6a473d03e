"""Boards used from several threads: each board's calls its own, boards never waiting for each other."""

import struct
import threading
from concurrent.futures import ThreadPoolExecutor

import pytest

import kespcomm
from conftest import GENERIC

ROUNDS = 150


@pytest.fixture
def two_boards(monkeypatch):
    # Two stand-in devices (the stand-in reads its count once, before the first connection).
    monkeypatch.setenv("KESPSIM_USB_DEVICES", "2")
    monkeypatch.setenv("KESPCOMM_SERIAL_PORTS", "")
    with kespcomm.Board("usb:KSIM1000", simulate=True) as a, kespcomm.Board("usb:KSIM1001", simulate=True) as b:
        yield a, b


def pcap_writes(path):
    """The bus bytes (address byte first) of each write message in a pcap capture."""
    data = path.read_bytes()
    writes, at = [], 24
    while at < len(data):
        length = struct.unpack_from("<I", data, at + 8)[0]
        record = data[at + 16:at + 16 + length]
        at += 16 + length
        if not struct.unpack_from(">I", record, 1)[0] & 1:  # the Linux I2C header's flags: not a read
            writes.append(record[5:])
    return writes


def work_on_its_board(board, mark):
    """Rounds of single calls, batches and SPI transfers whose answers carry ``mark``; returns the wrong ones."""
    wrong = []
    for i in range(ROUNDS):
        value = mark << 12 | i
        board.smbus.write_word_data(GENERIC, 0x30, value)
        got = board.smbus.read_word_data(GENERIC, 0x30)
        with board.batch() as b:
            b.write_word_data(GENERIC, 0x31, value ^ 0x0FFF)
            batched = b.read_word_data(GENERIC, 0x31)
        spi = board.spi.xfer([mark, mark])  # the simulated slave answers the byte before
        if (got, batched.value, spi[1]) != (value, value ^ 0x0FFF, mark):
            wrong.append((i, got, batched.value, spi))
    return wrong


def test_two_boards_in_two_threads_keep_their_own_answers_and_captures(two_boards, tmp_path):
    boards, marks = two_boards, (1, 2)
    paths = [tmp_path / f"board{mark}.pcap" for mark in marks]
    with boards[0].capture(paths[0]), boards[1].capture(paths[1]):
        with ThreadPoolExecutor(2) as pool:
            wrong = list(pool.map(work_on_its_board, boards, marks))
    assert wrong == [[], []]
    for path, mark in zip(paths, marks):
        # Every word written to 0x30 and 0x31 on this board, and no other board's.
        words = [w for w in pcap_writes(path) if len(w) == 4 and w[:2] in (b"\x90\x30", b"\x90\x31")]
        assert len(words) == 2 * ROUNDS
        assert {w[3] >> 4 for w in words} == {mark}


def test_a_busy_board_holds_up_its_own_calls_only(two_boards):
    a, b = two_boards
    a.smbus.write_word_data(GENERIC, 0x30, 0xAAAA)
    b.smbus.write_word_data(GENERIC, 0x30, 0xBBBB)
    results = {}

    def read(board, key):
        results[key] = {board.smbus.read_word_data(GENERIC, 0x30) for _ in range(20)}

    with a._lock:  # as while a long call runs on board a
        on_b = threading.Thread(target=read, args=(b, "b"))
        on_a = threading.Thread(target=read, args=(a, "a"))
        on_b.start()
        on_a.start()
        on_b.join(timeout=60)
        assert not on_b.is_alive() and results == {"b": {0xBBBB}}
        on_a.join(timeout=0.2)
        assert on_a.is_alive()  # waits for board a, however long
    on_a.join(timeout=60)
    assert results == {"a": {0xAAAA}, "b": {0xBBBB}}


def test_threads_on_one_board_each_get_their_own_answers(board):
    fixed = {0x60: 0x1357, 0x61: 0x2468, 0x62: 0x9ABC}
    for register, word in fixed.items():
        board.smbus.write_word_data(GENERIC, register, word)

    def single():
        return {board.smbus.read_word_data(GENERIC, 0x60) for _ in range(ROUNDS)}

    def batched():
        seen = set()
        for _ in range(ROUNDS // 3):
            with board.batch() as b:
                words = [b.read_word_data(GENERIC, r) for r in (0x61, 0x62)]
            seen.add(tuple(w.value for w in words))
        return seen

    def combined():
        seen = set()
        for _ in range(ROUNDS):
            seen.add(tuple(board.i2c.write_read(GENERIC, [0x62], 2)))
        return seen

    def written():  # 0x63 is this thread's alone
        return {board.smbus.write_word_data(GENERIC, 0x63, i) or board.smbus.read_word_data(GENERIC, 0x63) - i
                for i in range(ROUNDS)}

    with ThreadPoolExecutor(4) as pool:
        runs = [pool.submit(fn) for fn in (single, batched, combined, written)]
        seen = [run.result() for run in runs]
    assert seen == [{0x1357}, {(0x2468, 0x9ABC)}, {(0xBC, 0x9A)}, {0}]
