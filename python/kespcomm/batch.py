"""Batches: SMBus transactions queued, then sent to the board together.

    with board.batch() as b:
        b.write_word_data(0x48, 0x10, 0xBEEF)
        word = b.read_word_data(0x48, 0x10)
    print(word.value)

The calls have the names and arguments of :class:`kespcomm.SMBus`; each
returns a :class:`Result`, filled in when the block ends (the batch runs
then). The library packs the transactions into as few command strings as
the board takes and checks each reply as the single call does; a failed
transaction does not hide the results of the others. Packet error checking
is not batched.
"""

import ctypes
import errno
import os

from ._lib import LOCK, library
from .errors import bus_error

_I, _U, _B, _P = ctypes.c_int, ctypes.c_uint, ctypes.c_bool, ctypes.c_void_p

# name: (result, argument types)
_PROTOTYPES = {
    "KespBatchCreate": (_P, []),
    "KespBatchDestroy": (None, [_P]),
    "KespBatchSMBusQuick": (_I, [_P, _I]),
    "KespBatchSMBusSendByte": (_I, [_P, _I, _I]),
    "KespBatchSMBusReceiveByte": (_I, [_P, _I]),
    "KespBatchSMBusWriteByte": (_I, [_P, _I, _I, _I]),
    "KespBatchSMBusWriteWord": (_I, [_P, _I, _I, _I]),
    "KespBatchSMBusReadByte": (_I, [_P, _I, _I]),
    "KespBatchSMBusReadWord": (_I, [_P, _I, _I]),
    "KespBatchSMBusProcessCall": (_I, [_P, _I, _I, _I]),
    "KespBatchRun": (_B, [_P]),
    "KespBatchResult": (_B, [_P, _U, ctypes.POINTER(ctypes.c_uint16)]),
    "KespBatchFault": (_I, [_P, _U]),
}

# KESP_FAULT_ADDRESS_NACK: nobody at the address.
_ADDRESS_NACK = 5

_functions = None


def _lib():
    """The batch functions of the loaded library, declared on first use."""
    global _functions
    with LOCK:
        if _functions is None:
            dll = library()._dll
            table = {}
            for name, (restype, argtypes) in _PROTOTYPES.items():
                fn = getattr(dll, name)
                fn.restype, fn.argtypes = restype, argtypes
                table[name] = fn
            _functions = table
    return _functions


class Result:
    """One queued transaction's outcome, known once its batch has run."""

    def __init__(self, what, reads):
        self.what = what
        self._reads = reads
        self.fault = -1  # the library's fault code; -1: not run
        self._value = None

    @property
    def ok(self):
        """True when the transaction ran and succeeded."""
        return self.fault == 0

    @property
    def error(self):
        """The OSError the single call would have raised, or None."""
        if self.ok:
            return None
        if self.fault < 0:
            return bus_error(errno.ECANCELED, f"{self.what} (not run)")
        lib = library()
        code = lib.KespFaultErrno(self.fault) or errno.EIO
        return OSError(code, f"{os.strerror(code)}: {self.what} ({lib.KespFaultText(self.fault).decode()})")

    @property
    def value(self):
        """The byte or word read (None for a write); raises the transaction's OSError when it failed."""
        if not self.ok:
            raise self.error
        return self._value


def _address(a):
    if not isinstance(a, int) or not 0 <= a <= 0x7F:
        raise ValueError(f"address must be a 7-bit integer, not {a!r}")
    return a


def _byte(name, v, top=0xFF):
    if not isinstance(v, int) or not 0 <= v <= top:
        raise ValueError(f"{name} must be an integer from 0 to {top:#x}, not {v!r}")
    return v


class Batch:
    """Transactions queued on one board; :meth:`run` (or the end of a ``with`` block) sends them."""

    def __init__(self, board):
        self._board = board
        self._queued = []  # (function name, arguments, Result)

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        if kind is None:
            self.run()
        return False

    def _queue(self, what, name, args, reads):
        result = Result(what, reads)
        self._queued.append((name, args, result))
        return result

    def write_quick(self, i2c_addr, force=None):
        a = _address(i2c_addr)
        return self._queue(f"write_quick({a:#04x})", "KespBatchSMBusQuick", (a << 1,), False)

    def read_byte(self, i2c_addr, force=None):
        a = _address(i2c_addr)
        return self._queue(f"read_byte({a:#04x})", "KespBatchSMBusReceiveByte", (a << 1,), True)

    def write_byte(self, i2c_addr, value, force=None):
        a, v = _address(i2c_addr), _byte("value", value)
        return self._queue(f"write_byte({a:#04x}, {v:#04x})", "KespBatchSMBusSendByte", (a << 1, v), False)

    def read_byte_data(self, i2c_addr, register, force=None):
        a, r = _address(i2c_addr), _byte("register", register)
        return self._queue(f"read_byte_data({a:#04x}, {r:#04x})", "KespBatchSMBusReadByte", (a << 1, r), True)

    def write_byte_data(self, i2c_addr, register, value, force=None):
        a, r, v = _address(i2c_addr), _byte("register", register), _byte("value", value)
        return self._queue(f"write_byte_data({a:#04x}, {r:#04x}, {v:#04x})", "KespBatchSMBusWriteByte",
                           (a << 1, r, v), False)

    def read_word_data(self, i2c_addr, register, force=None):
        a, r = _address(i2c_addr), _byte("register", register)
        return self._queue(f"read_word_data({a:#04x}, {r:#04x})", "KespBatchSMBusReadWord", (a << 1, r), True)

    def write_word_data(self, i2c_addr, register, value, force=None):
        a, r, v = _address(i2c_addr), _byte("register", register), _byte("value", value, 0xFFFF)
        return self._queue(f"write_word_data({a:#04x}, {r:#04x}, {v:#06x})", "KespBatchSMBusWriteWord",
                           (a << 1, r, v), False)

    def process_call(self, i2c_addr, register, value, force=None):
        a, r, v = _address(i2c_addr), _byte("register", register), _byte("value", value, 0xFFFF)
        return self._queue(f"process_call({a:#04x}, {r:#04x}, {v:#06x})", "KespBatchSMBusProcessCall",
                           (a << 1, r, v), True)

    def run(self):
        """Sends every queued transaction and fills in the results; returns True when all succeeded."""
        if self._board.smbus.pec:
            raise ValueError("packet error checking is not batched")
        fns = _lib()
        with self._board._lock:
            self._board._require_open()
            handle = fns["KespBatchCreate"]()
            if not handle:
                raise MemoryError("cannot create a batch")
            try:
                for name, args, _ in self._queued:
                    fns[name](handle, *args)
                all_ok = fns["KespBatchRun"](handle)
                word = ctypes.c_uint16()
                for i, (_, _, result) in enumerate(self._queued):
                    result.fault = fns["KespBatchFault"](handle, i)
                    if fns["KespBatchResult"](handle, i, ctypes.byref(word)) and result._reads:
                        result._value = word.value
            finally:
                fns["KespBatchDestroy"](handle)
        return bool(all_ok)


def scan(board, first, last):
    """The 7-bit addresses from first to last that acknowledge a quick command, asked together."""
    b = Batch(board)
    results = [(a, b.write_quick(a)) for a in range(first, last + 1)]
    b.run()
    found = []
    for a, result in results:
        if result.ok:
            found.append(a)
        elif result.fault != _ADDRESS_NACK:
            raise result.error
    return found
