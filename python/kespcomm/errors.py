"""The exceptions of the kespcomm package."""

import errno
import os


class LibraryNotFoundError(OSError):
    """libkespcomm (or, for ``simulate=True``, the simulated board) cannot be found or loaded."""


class NoBoardError(OSError):
    """No board answered when connecting (``errno`` is ``ENODEV``)."""

    def __init__(self, where):
        super().__init__(errno.ENODEV, f"no Kesp board answered ({where})")


def bus_error(code, what):
    """An ``OSError`` with the kernel's fault code ``code`` for the operation ``what``."""
    return OSError(code, f"{os.strerror(code)}: {what}")
