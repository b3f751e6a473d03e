"""The bus capture: every bus transaction into a VCD waveform or a pcap file."""

import contextlib
import ctypes
import errno
import os

from ._lib import library


@contextlib.contextmanager
def capture(path, board=None):
    """Capture every bus transaction of ``board`` into ``path`` while the ``with`` block runs.

    A capture is the board's own; without ``board``, it is the library's
    default board's (the first board connected). The name's ending chooses
    the format: ``.vcd`` (SCL, SDA, SCK, MOSI, MISO
    and chip select as waveforms, for PulseView and sigrok-cli) or ``.pcap``
    (one record per I2C message, LINKTYPE_I2C_LINUX, for Wireshark and
    tshark). The file is made anew. Raises :class:`OSError` (EINVAL) for
    another ending or a file that cannot be made, and (EIO), on leaving the
    block, when a write to the file failed (a full disk: the library closed
    the capture at that write; the bus calls went on).
    """
    lib = library()
    with _on(board):
        if not lib.KespCaptureOpen(os.fsencode(path)):
            raise OSError(errno.EINVAL, "no capture: " + _failure(lib), os.fspath(path))
    failed = False
    try:
        yield path
    finally:
        with _on(board):
            if not lib.KespCaptureClose():
                failed, why = True, _failure(lib)
    if failed:
        raise OSError(errno.EIO, "the capture failed: " + why, os.fspath(path))


@contextlib.contextmanager
def _on(board):
    """Selects board (None: the default board) on this thread, its lock held, while the block runs."""
    if board is None:
        from .board import default_board  # board.py imports this module
        board = default_board()
    if board is None:  # no board connected: the library's own default board
        library().KespBoardSelect(None)
        yield
        return
    with board._lock:
        library().KespBoardSelect(board._handle)
        yield


def _failure(lib):
    text = ctypes.create_string_buffer(lib.KespCaptureFailure(None, 0) + 1)
    lib.KespCaptureFailure(text, len(text))
    return text.value.decode("utf-8", "replace")
