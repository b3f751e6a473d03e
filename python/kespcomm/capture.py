"""The bus capture: every bus transaction into a VCD waveform or a pcap file."""

import contextlib
import errno
import os

from ._lib import LOCK, library


@contextlib.contextmanager
def capture(path):
    """Capture every bus transaction into ``path`` while the ``with`` block runs.

    The name's ending chooses the format: ``.vcd`` (SCL, SDA, SCK, MOSI, MISO
    and chip select as waveforms, for PulseView and sigrok-cli) or ``.pcap``
    (one record per I2C message, LINKTYPE_I2C_LINUX, for Wireshark and
    tshark). The file is made anew. Raises :class:`OSError` (EINVAL) for
    another ending or a file that cannot be made.
    """
    lib = library()
    with LOCK:
        if not lib.KespCaptureOpen(os.fsencode(path)):
            raise OSError(errno.EINVAL, "no capture: the name ends in neither .vcd nor .pcap, or the file "
                          "cannot be made", os.fspath(path))
    try:
        yield path
    finally:
        with LOCK:
            lib.KespCaptureClose()
