"""One Kesp board and its buses, over libkespcomm's C API."""

import contextlib
import ctypes
import errno
import os
import threading

from . import _lib
from . import batch as _batch
from . import capture as _capture
from ._lib import LOCK, byte_buffer, library
from .errors import NoBoardError, bus_error, fault_error

# The Boards connected. The first is the library's default board; each one
# connected while another is, a board of its own (KespBoardOpen).
_open_boards = set()


def default_board():
    """The connected Board that is the library's default board, or None."""
    return next((b for b in list(_open_boards) if b._handle is None), None)


def _bind_d2xx(lib):
    """Makes the library's USB link use the D2XX library KESPCOMM_D2XX_LIBRARY names now."""
    wanted = os.environ.get("KESPCOMM_D2XX_LIBRARY", "")
    if wanted != lib.bound_d2xx:
        # The binding is made once, on initialisation; initialising again makes it anew.
        lib._Init_KespComm()
        lib.bound_d2xx = wanted


def _batches_on():
    """Whether the library packs batches (its setting bKespBatchesOn and KESPCOMM_BATCHES)."""
    return ctypes.c_bool.in_dll(library()._dll, "bKespBatchesOn").value and os.environ.get("KESPCOMM_BATCHES") != "0"


def _check_range(name, value, top):
    if not isinstance(value, int) or not 0 <= value <= top:
        raise ValueError(f"{name} must be an integer from 0 to {top:#x}, not {value!r}")
    return value


def _no_board(lib, where):
    """The NoBoardError of the search that just failed, with the search report's lines."""
    size = lib.KespBoardSearchReport(None, 0)
    text = ctypes.create_string_buffer(size + 1)
    lib.KespBoardSearchReport(text, len(text))
    report = text.value.decode("utf-8", "replace").splitlines()
    busy = lib.KespLastFault() == _lib.FAULT_BUSY or any("in use by another program" in r for r in report)
    return NoBoardError(where, report, errno.EBUSY if busy else errno.ENODEV)


def _check_name(name):
    # The C library takes a name up to its first NUL: one cut there would
    # name another board.
    if name is not None and any(ord(c) < 0x20 or ord(c) == 0x7F for c in name):
        raise ValueError("a board name has no control characters: %r" % name)


class Board:
    """A Kesp board, connected while the ``with`` block runs.

    ``Board()`` searches as the library does: USB devices first, then the
    serial ports; with ``KESPCOMM_BOARD`` set, it connects to the board that
    names. ``port`` names one serial port (a device path) or a list of
    them, and then only those are searched; or it is a board name:
    ``"usb:SERIAL"`` (the USB device with that serial number), ``"usb:#N"``
    (USB device N), ``"usb:"`` (the first USB board), or
    ``"rfc2217://HOST:PORT"`` (a serial port served over the network), ``"kespd"`` or
    ``"kespd:NAME"`` (a board the board server ``kespd`` serves). While ``kespd`` runs and
    serves the board asked for (any board, when none is named), a Board uses it through the
    server: no reset and no wait on connecting, and other programs may use it at the same
    time (``KESPCOMM_SERVER`` names the server's socket; ``none`` turns this off).
    ``simulate=True`` connects to the
    simulated board (the D2XX stand-in built next to the library) instead of
    USB hardware. Entering raises :class:`NoBoardError` when no board answers;
    a name with a control character (a NUL, a line break, ...) raises
    :class:`ValueError` at once.

    Attributes: ``banner`` (the firmware banner), ``port``, ``name`` (the
    board's name, as ``Board`` takes it), ``native``, ``smbus``
    (:class:`SMBus`), ``i2c`` (:class:`I2C`), ``spi`` (:class:`SPI`),
    ``pins`` (:class:`Pins`), ``p8bus`` (:class:`P8Bus`). Several boards
    can be connected at once, each a Board of its own (a Board connected
    while another is opens its name as a board of its own: ``"usb:"``, the
    next free USB board, when it names none); each can be used from any
    thread. Calls on one board, through any of its objects (``smbus``,
    ``spi``, a batch, a capture, a chip on it), are taken one at a time;
    calls on different boards run at the same time.
    """

    def __init__(self, port=None, simulate=False):
        self._name = None
        if port is None:
            self._ports = None
            self._name = os.environ.get("KESPCOMM_BOARD") or None
        elif isinstance(port, str) and (
            port.lower().startswith(("usb:", "rfc2217://", "kespd:")) or port.lower() == "kespd"
        ):
            self._ports = None
            self._name = port
        elif isinstance(port, (str, bytes, os.PathLike)):
            self._ports = [os.fsdecode(port)]
        else:
            self._ports = [os.fsdecode(p) for p in port]
        for name in [self._name] + (self._ports or []):
            _check_name(name)
        self._simulate = bool(simulate)
        self._saved_environment = {}
        self._handle = None  # KespBoardOpen's board; None: the library's default board
        # Held around each call on this board: selecting it on the calling
        # thread, the call and reading what it left go together.
        self._lock = threading.RLock()
        self._native_supported = False
        #: The board's firmware banner (str), read on connecting.
        self.banner = ""
        #: Where the board was found (str): a serial device path, or "USB:n".
        self.port = ""
        #: The board's name (str): "usb:SERIAL", a serial device path, "rfc2217://HOST:PORT".
        self.name = ""
        #: SMBus transactions, as :class:`smbus2.SMBus` has them.
        self.smbus = SMBus(self)
        #: Plain I2C transfers.
        self.i2c = I2C(self)
        #: The board's SPI master.
        self.spi = SPI(self)
        #: The general-purpose pins 0 to 15.
        self.pins = Pins(self)
        #: The 8-bit parallel bus.
        self.p8bus = P8Bus(self)

    def __enter__(self):
        self.open()
        return self

    def __exit__(self, *exc_info):
        self.close()

    def open(self):
        """Connect (what entering the ``with`` block does); raises :class:`NoBoardError`."""
        with LOCK, self._lock:
            if self in _open_boards:
                return
            lib = library()
            self._set_environment()
            if _open_boards:
                self._open_beside(lib)
            else:
                self._open_default(lib)
            _open_boards.add(self)
            lib.KespBoardSelect(self._handle)
            text = ctypes.create_string_buffer(256)
            self.banner = text.value.decode("latin-1") if lib.KespBoardGetBanner(text, len(text)) else ""
            self.port = text.value.decode("latin-1") if lib.KespBoardGetPortName(text, len(text)) else ""
            self.name = text.value.decode("latin-1") if lib.KespBoardGetName(text, len(text)) else ""
            self._native_supported = bool(lib.KespSupportsNativeSMBusCommands())

    def _open_default(self, lib):
        _bind_d2xx(lib)
        lib.KespBoardSelect(None)
        if self._name is not None:
            name = self._name.encode("utf-8")
            connect, where = (lambda: lib.KespBoardConnectShared(name)), "board " + self._name
        elif self._simulate and self._ports is None:
            connect, where = lib.KespBoardConnectAnyUSB, "simulated board"
        elif self._ports is not None and not self._simulate:
            connect, where = lib.KespBoardConnectAnyRS232, "serial ports " + ", ".join(self._ports)
        elif self._ports is None:
            connect, where = (lambda: lib.KespBoardConnectShared(None)), "USB devices and serial ports"
        else:
            connect, where = lib.KespBoardConnect, "USB devices and serial ports"
        if connect() != 1:
            self._restore_environment()
            raise _no_board(lib, where)

    def _open_beside(self, lib):
        # The D2XX binding stays the one the boards already open use.
        name = self._name or (self._ports[0] if self._ports else "usb:")
        if self._ports is None and not (self._simulate and self._name is None):
            handle = lib.KespBoardOpenShared(name.encode("utf-8") if self._name else None)
        else:
            handle = lib.KespBoardOpen(name.encode("utf-8"))
        if not handle:
            self._restore_environment()
            raise _no_board(lib, "board " + name)
        self._handle = handle

    def close(self):
        """Disconnect (what leaving the ``with`` block does); does nothing when not connected."""
        with LOCK, self._lock:
            if self in _open_boards:
                lib = library()
                if self._handle is not None:
                    lib.KespBoardSelect(None)
                    lib.KespBoardClose(self._handle)
                    self._handle = None
                else:
                    lib.KespBoardSelect(None)
                    lib.KespBoardDisconnect()
                _open_boards.discard(self)
                self._restore_environment()

    @property
    def connected(self):
        """True while this board is connected."""
        with self._lock:
            if self not in _open_boards:
                return False
            library().KespBoardSelect(self._handle)
            return bool(library().KespBoardConnected())

    @property
    def native(self):
        """True when SMBus and I2C calls use the board's native commands.

        Set on connecting to whether the board has them; set it to choose the
        form (False: every transaction is built from I2C primitives).
        """
        if self._handle is not None:
            return self._native_supported
        return bool(library().var["bKespUseNativeSMBusCommands"].value)

    @native.setter
    def native(self, use_native):
        with self._lock:
            if self._handle is not None:
                if bool(use_native) != self._native_supported:
                    raise ValueError("the form can be chosen on the first board connected only")
                return
            library().var["bKespUseNativeSMBusCommands"].value = bool(use_native)

    @contextlib.contextmanager
    def listing(self, path):
        """Write the traffic listing to ``path`` (appended) while the ``with`` block runs."""
        lib = library()
        with LOCK:
            lib.CommLogListingFile_Open(os.fsencode(path))
        try:
            yield path
        finally:
            with LOCK:
                lib.CommLogListingFile_Close()

    def capture(self, path):
        """Capture every bus transaction into ``path`` (``.vcd`` or ``.pcap``) while the ``with`` block runs.

        See :func:`kespcomm.capture.capture`.
        """
        return _capture.capture(path, self)

    def log(self, text):
        """Write ``text`` into the traffic listing as a comment line with the time."""
        lib = library()
        # The listing is the library's own and takes its lines whole.
        lib.KespLogListing(lib.CurrentTimeStampString(), b"", 0, None, str(text).encode("utf-8", "replace"))

    # -- helpers for the buses; each runs with the board's _lock held ------

    def _require_open(self):
        """Makes this board the one the library's calls on this thread work on (its _lock is held)."""
        if self not in _open_boards:
            raise bus_error(errno.ENODEV, "the board is not connected")
        library().KespBoardSelect(self._handle)

    def batch(self):
        """A :class:`kespcomm.batch.Batch` of SMBus transactions on this board, sent together."""
        return _batch.Batch(self)

    def _call(self, what, fn, *args):
        """Calls fn(*args); raises the library's fault for ``what`` when it fails; returns its result."""
        lib = library()
        with self._lock:
            self._require_open()
            result = fn(*args)
            if result is False or lib.KespLastFault() != _lib.FAULT_NONE:
                raise fault_error(lib, what)
            return result

    def _clock(self, what, get):
        hz = ctypes.c_uint32()
        self._call(what, get, ctypes.byref(hz))
        return hz.value

    def _set_clock(self, what, set_hz, hz):
        if not isinstance(hz, int) or hz < 0:
            raise ValueError(f"the clock must be a number of hertz, not {hz!r}")
        self._call(what, set_hz, min(hz, 0xFFFFFFFF), None)

    def _set_environment(self):
        wanted = {}
        if self._ports is not None:
            wanted["KESPCOMM_SERIAL_PORTS"] = ":".join(self._ports)
        if self._simulate:
            wanted["KESPCOMM_D2XX_LIBRARY"] = _lib.find_standin()
        self._saved_environment = {name: os.environ.get(name) for name in wanted}
        os.environ.update(wanted)

    def _restore_environment(self):
        for name, value in self._saved_environment.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
        self._saved_environment = {}


class i2c_msg(ctypes.Structure):
    """One message of :meth:`SMBus.i2c_rdwr`, shaped as :class:`smbus2.i2c_msg` (and Linux's struct i2c_msg).

    Make one with :meth:`read` or :meth:`write`; iterating gives the bytes as
    ints, ``bytes(msg)`` as bytes. smbus2's own ``i2c_msg`` objects work too.
    """

    _fields_ = [("addr", ctypes.c_uint16), ("flags", ctypes.c_uint16), ("len", ctypes.c_uint16),
                ("buf", ctypes.POINTER(ctypes.c_uint8))]

    @classmethod
    def read(cls, address, length):
        """A read of ``length`` bytes from the 7-bit ``address``."""
        return cls._made(address, _lib.I2C_M_RD, bytes(length))

    @classmethod
    def write(cls, address, buf):
        """A write of ``buf`` (bytes, a list of ints, or str) to the 7-bit ``address``."""
        if isinstance(buf, str):
            buf = [ord(c) for c in buf]
        return cls._made(address, 0, bytes(buf))

    @classmethod
    def _made(cls, address, flags, data):
        storage = byte_buffer(data)
        msg = cls(addr=address, flags=flags, len=len(data), buf=ctypes.cast(storage, ctypes.POINTER(ctypes.c_uint8)))
        msg._storage = storage  # keeps the bytes alive as long as the message
        return msg

    def __len__(self):
        return self.len

    def __iter__(self):
        return iter(ctypes.string_at(self.buf, self.len))

    def __bytes__(self):
        return ctypes.string_at(self.buf, self.len)

    def __repr__(self):
        return f"i2c_msg({self.addr},{self.flags},{bytes(self)!r})"

    def __str__(self):
        return bytes(self).decode("latin-1")


class SMBus:
    """SMBus transactions with the names, arguments and results of :class:`smbus2.SMBus`.

    Each call is one ``KespSMBusTransfer`` (``i2c_rdwr`` one ``KespI2CTransfer``)
    on the board. Addresses are 7-bit. A failure raises ``OSError`` with the
    library's errno for its fault (``KespFaultErrno``): ``ENXIO`` no
    acknowledge on the address, ``EIO`` no acknowledge on data, ``ETIMEDOUT``
    no answer, ``EPROTO`` a malformed reply or block count, ``EBADMSG`` PEC
    mismatch, ``EOPNOTSUPP`` not possible on this board, ``EINVAL`` a bad
    argument, ``ENODEV`` the board is not connected or has gone away.
    ``force`` is accepted and ignored.

    ``open`` connects the board when it is not connected (and ``close`` then
    disconnects it), so ``with board.smbus as bus:`` works as ``with
    smbus2.SMBus(1) as bus:`` does.
    """

    def __init__(self, board):
        self._board = board
        self._pec = 0
        self._opened_board = False
        #: smbus2's attributes: no file descriptor here; the last address
        #: used; ``force`` (ignored). ``funcs`` below.
        self.fd = None
        self.address = None
        self.force = False

    @property
    def funcs(self):
        """What the bus does, as Linux's I2C_FUNCS reports it (``KespI2CFunctionality``)."""
        with self._board._lock:
            if self._board in _open_boards:
                library().KespBoardSelect(self._board._handle)
            return library().KespI2CFunctionality()

    @property
    def pec(self):
        """Packet error checking: when true, transactions carry a PEC byte (as the kernel's I2C_PEC).

        Quick Command and the I2C block calls never do.
        """
        return self._pec

    @pec.setter
    def pec(self, enable):
        self._pec = int(bool(enable))

    def enable_pec(self, enable=True):
        """Turn packet error checking on or off (as setting :attr:`pec`)."""
        self.pec = enable

    def open(self, bus):
        """Connect the board unless it is connected; ``bus`` (an int or str) names nothing here."""
        if not isinstance(bus, (int, str)):
            raise TypeError(f"Unexpected type(bus)={type(bus)}")
        if not self._board.connected:
            self._board.open()
            self._opened_board = True

    def close(self):
        """Disconnect the board if :meth:`open` connected it."""
        if self._opened_board:
            self._opened_board = False
            self._board.close()

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc_val, exc_tb):
        self.close()

    def write_quick(self, i2c_addr, force=None):
        """Quick Command (write): only the address; returns None."""
        self._transfer("write_quick", i2c_addr, _lib.SMBUS_WRITE, 0, _lib.SMBUS_QUICK)

    def read_byte(self, i2c_addr, force=None):
        """Receive Byte: one byte read from the device; returns int."""
        return self._transfer("read_byte", i2c_addr, _lib.SMBUS_READ, 0, _lib.SMBUS_BYTE).byte

    def write_byte(self, i2c_addr, value, force=None):
        """Send Byte: one byte written to the device; returns None."""
        v = _check_range("value", value, 0xFF)
        self._transfer("write_byte", i2c_addr, _lib.SMBUS_WRITE, v, _lib.SMBUS_BYTE)

    def read_byte_data(self, i2c_addr, register, force=None):
        """Read Byte: the byte at ``register``; returns int."""
        return self._transfer("read_byte_data", i2c_addr, _lib.SMBUS_READ, register, _lib.SMBUS_BYTE_DATA).byte

    def write_byte_data(self, i2c_addr, register, value, force=None):
        """Write Byte: ``value`` to ``register``; returns None."""
        data = _lib.SMBusData(byte=_check_range("value", value, 0xFF))
        self._transfer("write_byte_data", i2c_addr, _lib.SMBUS_WRITE, register, _lib.SMBUS_BYTE_DATA, data)

    def read_word_data(self, i2c_addr, register, force=None):
        """Read Word: the 16-bit word at ``register`` (low byte first on the bus); returns int."""
        return self._transfer("read_word_data", i2c_addr, _lib.SMBUS_READ, register, _lib.SMBUS_WORD_DATA).word

    def write_word_data(self, i2c_addr, register, value, force=None):
        """Write Word: the 16-bit ``value`` to ``register`` (low byte first); returns None."""
        data = _lib.SMBusData(word=_check_range("value", value, 0xFFFF))
        self._transfer("write_word_data", i2c_addr, _lib.SMBUS_WRITE, register, _lib.SMBUS_WORD_DATA, data)

    def process_call(self, i2c_addr, register, value, force=None):
        """Process Call: writes the word ``value`` to ``register`` and returns the word read back."""
        data = _lib.SMBusData(word=_check_range("value", value, 0xFFFF))
        return self._transfer("process_call", i2c_addr, _lib.SMBUS_WRITE, register, _lib.SMBUS_PROC_CALL, data).word

    def read_block_data(self, i2c_addr, register, force=None):
        """Block Read: the block the device sends for ``register`` (1 to 32 bytes); returns a list of ints."""
        got = self._transfer("read_block_data", i2c_addr, _lib.SMBUS_READ, register, _lib.SMBUS_BLOCK_DATA)
        return list(got.block[1:1 + got.block[0]])

    def write_block_data(self, i2c_addr, register, data, force=None):
        """Block Write: the count byte and ``data`` (1 to 32 bytes) to ``register``; returns None."""
        block = _block_data(data, "Data length cannot exceed 32 bytes")
        self._transfer("write_block_data", i2c_addr, _lib.SMBUS_WRITE, register, _lib.SMBUS_BLOCK_DATA, block)

    def block_process_call(self, i2c_addr, register, data, force=None):
        """Block Process Call: writes the block ``data``, returns the block read back as a list of ints."""
        block = _block_data(data, "Data length cannot exceed 32 bytes")
        got = self._transfer("block_process_call", i2c_addr, _lib.SMBUS_WRITE, register,
                             _lib.SMBUS_BLOCK_PROC_CALL, block)
        return list(got.block[1:1 + got.block[0]])

    def read_i2c_block_data(self, i2c_addr, register, length, force=None):
        """I2C block read: ``length`` bytes (1 to 32) from ``register``; returns a list of ints."""
        if not isinstance(length, int) or length > 32:
            raise ValueError("Desired block length over 32 bytes")
        data = _lib.SMBusData()
        data.block[0] = max(length, 0)
        got = self._transfer("read_i2c_block_data", i2c_addr, _lib.SMBUS_READ, register,
                             _lib.SMBUS_I2C_BLOCK_DATA, data)
        return list(got.block[1:1 + length])

    def write_i2c_block_data(self, i2c_addr, register, data, force=None):
        """I2C block write: ``data`` (1 to 32 bytes) to ``register``, no count byte; returns None."""
        block = _block_data(data, "Data length cannot exceed 32 bytes")
        self._transfer("write_i2c_block_data", i2c_addr, _lib.SMBUS_WRITE, register,
                       _lib.SMBUS_I2C_BLOCK_DATA, block)

    def i2c_rdwr(self, *i2c_msgs):
        """Combined transfer of ``i2c_msg`` messages (kespcomm's or smbus2's): repeated starts between them,
        one stop at the end; read messages receive their bytes. Returns None."""
        lib = library()
        msgs = (_lib.I2CMessage * max(1, len(i2c_msgs)))()
        for m, msg in zip(msgs, i2c_msgs):
            m.addr, m.flags, m.len = msg.addr, msg.flags, msg.len
            m.buf = ctypes.cast(msg.buf, ctypes.POINTER(ctypes.c_uint8))
        what = "i2c_rdwr(" + ", ".join(f"{m.addr:#04x}" for m in i2c_msgs) + ")"
        with self._board._lock:
            self._board._require_open()
            if not lib.KespI2CTransfer(msgs, len(i2c_msgs)):
                raise fault_error(lib, what)
        for m, msg in zip(msgs, i2c_msgs):
            msg.len = m.len  # a counted read tells how much came

    def _transfer(self, name, i2c_addr, read_write, command, size, data=None):
        """One KespSMBusTransfer; returns its data. Raises the library's fault as OSError."""
        a = _address(i2c_addr)
        c = _check_range("register", command, 0xFF)
        data = _lib.SMBusData() if data is None else data
        lib = library()
        with self._board._lock:
            self._board._require_open()
            self.address = a
            if not lib.KespSMBusTransfer(a, read_write, c, size, ctypes.byref(data), bool(self._pec)):
                raise fault_error(lib, f"{name}({a:#04x}, {c:#04x})")
        return data


class I2C:
    """Plain I2C transfers on the board's I2C bus (7-bit addresses)."""

    def __init__(self, board):
        self._board = board

    def write_read(self, addr, data, nread):
        """Write ``data`` (bytes or list), then read ``nread`` bytes in the same transfer; returns a list.

        With ``nread`` 0 it is a write only; with no data a read only; with
        both empty an address-only transfer. Raises ``OSError(ENXIO)`` when
        the device does not acknowledge its address.
        """
        a = _address(addr)
        _check_range("nread", nread, 0xFFFF)
        msgs = []
        if data or not nread:
            msgs.append(i2c_msg.write(a, bytes(data)))
        if nread:
            msgs.append(i2c_msg.read(a, nread))
        self._board.smbus.i2c_rdwr(*msgs)
        return list(msgs[-1]) if nread else []

    def scan(self, first=0x08, last=0x77):
        """The 7-bit addresses from ``first`` to ``last`` whose device acknowledges; returns a list."""
        if _batches_on():
            return _batch.scan(self._board, _address(first), _address(last))
        found = []
        for a in range(_address(first), _address(last) + 1):
            try:
                self.write_read(a, [], 0)
            except OSError as exc:
                if exc.errno != errno.ENXIO:
                    raise
            else:
                found.append(a)
        return found

    @property
    def speed_hz(self):
        """The I2C clock (SCL) in Hz the board runs at; setting asks for the fastest clock not above it."""
        return self._board._clock("i2c.speed_hz", library().KespI2CGetClockHz)

    @speed_hz.setter
    def speed_hz(self, hz):
        self._board._set_clock(f"i2c.speed_hz = {hz}", library().KespI2CSetClockHz, hz)


class SPI:
    """The board's SPI master (chip select on pin 9)."""

    def __init__(self, board):
        self._board = board

    def xfer(self, data):
        """Send ``data`` (bytes or list) with chip select asserted; returns the bytes received as a list.

        Any length: the library splits what one command cannot take, chip
        select held throughout.
        """
        data = bytes(data)
        if not data:
            return []
        lib = library()
        out = byte_buffer(size=len(data))
        with self._board._lock:
            self._board._call("xfer: chip select", lib.KespSpiCsAssert)
            try:
                self._board._call(f"xfer({len(data)} bytes)", lib.KespSpiTransferLong, len(data), byte_buffer(data),
                                  out)
            finally:
                lib.KespSpiCsNegate()
        return list(out[:len(data)])

    @property
    def mode(self):
        """SPI mode 0 to 3 (CPOL in bit 1, CPHA in bit 0), as the library holds it for the board."""
        cpol, cpha, _ = self._mode()
        return (2 if cpol else 0) | (1 if cpha else 0)

    @mode.setter
    def mode(self, mode):
        _check_range("mode", mode, 3)
        self._board._call(f"mode = {mode}", library().KespSpiConfigCpolCpha, mode >> 1, mode & 1)

    @property
    def lsb_first(self):
        """True when bytes are shifted least significant bit first, as the library holds it for the board."""
        return not self._mode()[2]

    def _mode(self):
        cpol, cpha, msb_first = ctypes.c_int(), ctypes.c_int(), ctypes.c_bool()
        self._board._call("spi mode", library().KespSpiGetMode, ctypes.byref(cpol), ctypes.byref(cpha),
                          ctypes.byref(msb_first))
        return cpol.value, cpha.value, msb_first.value

    @lsb_first.setter
    def lsb_first(self, lsb_first):
        self._board._call(f"lsb_first = {lsb_first}", library().KespSpiConfigMSBFirst, int(not lsb_first))

    @property
    def speed_hz(self):
        """The SPI clock in Hz the board runs at; setting asks for the fastest clock not above it."""
        return self._board._clock("spi.speed_hz", library().KespSpiGetClockHz)

    @speed_hz.setter
    def speed_hz(self, hz):
        self._board._set_clock(f"spi.speed_hz = {hz}", library().KespSpiSetClockHz, hz)


class Pins:
    """The general-purpose pins: ``pins[n]`` reads pin n (0 or 1), ``pins[n] = v`` drives it."""

    def __init__(self, board):
        self._board = board

    def __len__(self):
        return 16

    def __getitem__(self, pin):
        _check_pin(pin)
        return self._board._call(f"pins[{pin}]", library().KespPinRead, pin)

    def __setitem__(self, pin, value):
        _check_pin(pin)
        self._board._call(f"pins[{pin}] = {value}", library().KespPinWrite, pin, 1 if value else 0)


class P8Bus:
    """The 8-bit parallel bus: ``p8bus[addr]`` reads a byte, ``p8bus[addr] = v`` writes one."""

    def __init__(self, board):
        self._board = board

    def __getitem__(self, addr):
        _check_range("addr", addr, 0xFF)
        return self._board._call(f"p8bus[{addr:#04x}]", library().KespP8BusRead, addr)

    def __setitem__(self, addr, value):
        _check_range("addr", addr, 0xFF)
        _check_range("value", value, 0xFF)
        self._board._call(f"p8bus[{addr:#04x}] = {value:#04x}", library().KespP8BusWrite, addr, value)

    def configure(self, value):
        """Set the bus cycle time (a clock descriptor byte); returns None."""
        _check_range("value", value, 0xFF)
        self._board._call(f"p8bus.configure({value:#04x})", library().KespP8BusConfigure, value)


def _address(addr):
    return _check_range("i2c_addr", addr, 0x7F)


def _check_pin(pin):
    if not isinstance(pin, int) or not 0 <= pin <= 15:
        raise IndexError(f"pin must be 0 to 15, not {pin!r}")


def _block_data(data, too_long):
    """The SMBus data of a block: the count, then the bytes."""
    data = bytes(data)
    if len(data) > 32:
        raise ValueError(too_long)
    block = _lib.SMBusData()
    block.block[0] = len(data)
    block.block[1:1 + len(data)] = data
    return block
