"""Fixtures: boards on the simulated board, over the D2XX stand-in and over kespsim on a pty."""

import contextlib
import ctypes
import os
import signal
import subprocess
import sys
from pathlib import Path

import pytest

# The tests test this tree's package, also where another copy is installed;
# KESPCOMM_TEST_INSTALLED=1 tests the copy that Python finds instead (an
# installed package, never this tree's).
_TREE_PACKAGE_PARENT = Path(__file__).resolve().parent.parent
if not os.environ.get("KESPCOMM_TEST_INSTALLED"):
    sys.path.insert(0, str(_TREE_PACKAGE_PARENT))
sys.modules.pop("kespcomm", None)
import kespcomm  # noqa: E402

if os.environ.get("KESPCOMM_TEST_INSTALLED"):
    assert Path(kespcomm.__file__).resolve().parent.parent != _TREE_PACKAGE_PARENT, kespcomm.__file__

QV6204 = 0x27
GENERIC = 0x48
ABSENT = 0x30


def crc8(data):
    """SMBus PEC, written out here so that the tests do not check the library with itself."""
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


def kespsim_program():
    named = os.environ.get("KESPSIM")
    return named if named else str(Path(kespcomm.find_library()).parent / "kespsim")


@contextlib.contextmanager
def kespsim(*options):
    """A kespsim process; yields (pty path, process)."""
    process = subprocess.Popen([kespsim_program(), *options], stdout=subprocess.PIPE, text=True)
    try:
        yield process.stdout.readline().strip(), process
    finally:
        process.send_signal(signal.SIGCONT)
        process.terminate()
        process.wait(timeout=10)
        process.stdout.close()


# The library's reset hold, banner wait and read time-outs (ms) for the tests:
# the simulated boards answer at once, and every test connects anew.
TEST_TIMINGS = {
    "gnDELAY_HOLDING_RESET_msec": 1,
    "gnDELAY_VERSION_STRING_msec": 1,
    "gnREAD_IDLE_TIMEOUT_msec": 20,
    "gnGROSS_READSTRING_TIMEOUT_msec": 60,
}


@pytest.fixture(scope="session", autouse=True)
def short_link_timings():
    lib = kespcomm._lib.library()
    for name, value in TEST_TIMINGS.items():
        ctypes.c_uint.in_dll(lib._dll, name).value = value


@pytest.fixture(scope="session")
def pty_port():
    with kespsim() as (port, _):
        yield port


LINKS = [("usb", True), ("usb", False), ("serial", True), ("serial", False)]


@pytest.fixture(params=LINKS, ids=[f"{link}-{'native' if native else 'portable'}" for link, native in LINKS])
def board(request, pty_port):
    """A connected board over each link, with native commands on and off."""
    link, native = request.param
    b = kespcomm.Board(simulate=True) if link == "usb" else kespcomm.Board(port=pty_port)
    with b:
        assert b.native  # the simulated board has native commands
        b.native = native
        yield b
