"""Boards through the board server kespd: by name, and by default while it serves the board."""

import contextlib
import os
import subprocess
from pathlib import Path

import pytest

import kespcomm
from conftest import kespsim

INVERTING = 0x49  # the simulated board's inverting device: its answers differ from what it was sent


def kespd_program():
    return Path(kespcomm.find_library()).parent / "kespd"


@contextlib.contextmanager
def kespd(board, socket):
    """A kespd process serving `board` on `socket`, once it serves."""
    env = dict(os.environ, KESPCOMM_D2XX_LIBRARY="/nonexistent/libftd2xx.so")
    command = [str(kespd_program()), "--board", board, "--socket", socket]
    process = subprocess.Popen(command, stderr=subprocess.PIPE, text=True, env=env)
    try:
        for line in process.stderr:
            if "serving on" in line:
                break
        assert process.poll() is None, "kespd ended"
        yield process
    finally:
        process.terminate()
        process.wait(timeout=10)
        process.stderr.close()


@pytest.fixture
def served(tmp_path, monkeypatch):
    if not kespd_program().exists():
        pytest.skip("kespd is not built beside the library")
    with kespsim("--inverting-addr=92") as (pty, _):
        socket = str(tmp_path / "kespd.sock")
        with kespd(pty, socket):
            monkeypatch.setenv("KESPCOMM_SERVER", socket)
            yield pty


def test_a_board_is_used_through_the_server_by_default_and_by_name(served):
    with kespcomm.Board() as board:
        assert board.name == "kespd"
        assert board.banner.startswith("Tavro")
        assert [board.smbus.process_call(INVERTING, 0x10, v) for v in (0x1234, 0x00FF)] == [0xEDCB, 0xFF00]
        with kespcomm.Board("kespd:" + served) as second:
            assert second.smbus.process_call(INVERTING, 0x11, 0x0F0F) == 0xF0F0


def test_the_server_turned_off_is_not_used(served, monkeypatch):
    monkeypatch.setenv("KESPCOMM_SERVER", "none")
    monkeypatch.setenv("KESPCOMM_D2XX_LIBRARY", "/nonexistent/libftd2xx.so")
    monkeypatch.setenv("KESPCOMM_SERIAL_PORTS", "")
    with pytest.raises(kespcomm.NoBoardError):
        with kespcomm.Board():
            pass
