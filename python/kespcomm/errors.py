"""The exceptions of the kespcomm package."""

import errno
import os


class LibraryNotFoundError(OSError):
    """libkespcomm (or, for ``simulate=True``, the simulated board) cannot be found or loaded."""


class NoBoardError(OSError):
    """No board answered when connecting.

    ``errno`` is ``ENODEV``, or ``EBUSY`` when a port the search tried is held
    by another program. ``report`` holds the search report's lines (what was
    tried and what happened there); the message shows them too.
    """

    def __init__(self, where, report=(), code=errno.ENODEV):
        self.report = list(report)
        text = f"no Kesp board answered ({where})"
        if code == errno.EBUSY:
            text += ": a port is in use by another program"
        super().__init__(code, "\n  ".join([text] + self.report))


def bus_error(code, what):
    """An ``OSError`` with the kernel's fault code ``code`` for the operation ``what``."""
    return OSError(code, f"{os.strerror(code)}: {what}")


def fault_error(lib, what):
    """The ``OSError`` for the library's last fault (KespFaultErrno of KespLastFault) in ``what``."""
    fault = lib.KespLastFault()
    code = lib.KespFaultErrno(fault) or errno.EIO
    return OSError(code, f"{os.strerror(code)}: {what} ({lib.KespFaultText(fault).decode()})")
