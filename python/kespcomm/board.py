"""One Kesp board and its buses, over libkespcomm's C API."""

import contextlib
import ctypes
import errno
import os

from . import _lib
from ._lib import LOCK, byte_buffer, library
from .errors import NoBoardError, bus_error

# The library drives one board at a time: the Board that is connected.
_open_board = None
def _bind_d2xx(lib):
    """Makes the library's USB link use the D2XX library KESPCOMM_D2XX_LIBRARY names now."""
    wanted = os.environ.get("KESPCOMM_D2XX_LIBRARY", "")
    if wanted != lib.bound_d2xx:
        # The binding is made once, on initialisation; initialising again makes it anew.
        lib._Init_KespComm()
        lib.bound_d2xx = wanted


def _fault(what, code):
    """The error for a call that failed just now: ``code`` when the board answered something."""
    lib = library()
    if not lib.KespBoardConnected():
        return bus_error(errno.ENODEV, what)
    if lib.KespCommResultCharCount() == 0:
        return bus_error(errno.ETIMEDOUT, what)
    return bus_error(code, what)


def _check_range(name, value, top):
    if not isinstance(value, int) or not 0 <= value <= top:
        raise ValueError(f"{name} must be an integer from 0 to {top:#x}, not {value!r}")
    return value


def _pec(lib, data):
    data = bytes(data)
    return lib.PEC_crc8(byte_buffer(data), len(data), 0)


class Board:
    """A Kesp board, connected while the ``with`` block runs.

    ``Board()`` searches as the library does: USB devices first, then the
    serial ports; with ``KESPCOMM_BOARD`` set, it connects to the board that
    names. ``port`` names one serial port (a device path) or a list of
    them, and then only those are searched; or it is a board name:
    ``"usb:SERIAL"`` (the USB device with that serial number), ``"usb:#N"``
    (USB device N), ``"usb:"`` (the first USB board), or
    ``"rfc2217://HOST:PORT"`` (a serial port served over the network). ``simulate=True`` connects to the
    simulated board (the D2XX stand-in built next to the library) instead of
    USB hardware. Entering raises :class:`NoBoardError` when no board answers.

    Attributes: ``banner`` (the firmware banner), ``port``, ``name`` (the
    board's name, as ``Board`` takes it), ``native``, ``smbus``
    (:class:`SMBus`), ``i2c`` (:class:`I2C`), ``spi`` (:class:`SPI`),
    ``pins`` (:class:`Pins`), ``p8bus`` (:class:`P8Bus`). One board can be
    connected at a time; calls from several threads are taken one at a time.
    """

    def __init__(self, port=None, simulate=False):
        self._name = None
        if port is None:
            self._ports = None
            self._name = os.environ.get("KESPCOMM_BOARD") or None
        elif isinstance(port, str) and port.lower().startswith(("usb:", "rfc2217://")):
            self._ports = None
            self._name = port
        elif isinstance(port, (str, bytes, os.PathLike)):
            self._ports = [os.fsdecode(port)]
        else:
            self._ports = [os.fsdecode(p) for p in port]
        self._simulate = bool(simulate)
        self._saved_environment = {}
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
        global _open_board
        with LOCK:
            if _open_board is not None:
                raise RuntimeError("another kespcomm.Board is connected: the library drives one board at a time")
            lib = library()
            self._set_environment()
            _bind_d2xx(lib)
            if self._name is not None:
                name = self._name.encode("utf-8")
                connect, where = (lambda: lib.KespBoardConnectByName(name)), "board " + self._name
            elif self._simulate and self._ports is None:
                connect, where = lib.KespBoardConnectAnyUSB, "simulated board"
            elif self._ports is not None and not self._simulate:
                connect, where = lib.KespBoardConnectAnyRS232, "serial ports " + ", ".join(self._ports)
            else:
                connect, where = lib.KespBoardConnect, "USB devices and serial ports"
            if connect() != 1:
                self._restore_environment()
                raise NoBoardError(where)
            _open_board = self
            text = ctypes.create_string_buffer(256)
            self.banner = text.value.decode("latin-1") if lib.KespBoardGetBanner(text, len(text)) else ""
            self.port = text.value.decode("latin-1") if lib.KespBoardGetPortName(text, len(text)) else ""
            self.name = text.value.decode("latin-1") if lib.KespBoardGetName(text, len(text)) else ""
            lib.KespSupportsNativeSMBusCommands()
            self.spi._board_was_reset()

    def close(self):
        """Disconnect (what leaving the ``with`` block does); does nothing when not connected."""
        global _open_board
        with LOCK:
            if _open_board is self:
                library().KespBoardDisconnect()
                _open_board = None
                self._restore_environment()

    @property
    def connected(self):
        """True while this board is connected."""
        with LOCK:
            return _open_board is self and bool(library().KespBoardConnected())

    @property
    def native(self):
        """True when SMBus and I2C calls use the board's native commands.

        Set on connecting to whether the board has them; set it to choose the
        form (False: every transaction is built from I2C primitives).
        """
        return bool(library().var["bKespUseNativeSMBusCommands"].value)

    @native.setter
    def native(self, use_native):
        with LOCK:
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

    def log(self, text):
        """Write ``text`` into the traffic listing as a comment line with the time."""
        lib = library()
        with LOCK:
            lib.KespLogListing(lib.CurrentTimeStampString(), b"", 0, None, str(text).encode("utf-8", "replace"))

    # -- helpers for the buses; each runs with LOCK held ------------------

    def _require_open(self):
        if _open_board is not self:
            raise bus_error(errno.ENODEV, "the board is not connected")

    def _call(self, what, fn, *args, code=errno.ENXIO):
        """Calls fn(*args); raises the fault for ``what`` when it returns false."""
        with LOCK:
            self._require_open()
            if not fn(*args):
                raise _fault(what, code)

    def _expect_reply(self, what, count):
        """Raises the fault for ``what`` unless the last reply had ``count`` bytes."""
        if library().KespCommResultCharCount() != count:
            raise _fault(what, errno.EIO)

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


class SMBus:
    """SMBus transactions with the names, arguments and results of :class:`smbus2.SMBus`.

    Addresses are 7-bit. Failures raise ``OSError`` with the kernel's codes:
    ``ENXIO`` no acknowledge, ``ETIMEDOUT`` the board did not answer,
    ``EBADMSG`` PEC mismatch, ``EOPNOTSUPP`` not possible on this board,
    ``ENODEV`` the board is not connected. ``force`` is accepted and ignored.
    """

    def __init__(self, board):
        self._board = board
        self._pec = 0

    @property
    def pec(self):
        """Packet error checking: when true, transactions carry a PEC byte (as the kernel's I2C_PEC).

        Quick Command and the I2C block calls never do. A Block Read with PEC
        needs the board's native block-read-with-PEC command.
        """
        return self._pec

    @pec.setter
    def pec(self, enable):
        self._pec = int(bool(enable))

    def write_quick(self, i2c_addr, force=None):
        """Quick Command (write): only the address; returns None."""
        a = _address(i2c_addr)
        self._board._call(f"write_quick({a:#04x})", library().KespSMBusQuick, a << 1)

    def read_byte(self, i2c_addr, force=None):
        """Receive Byte: one byte read from the device; returns int."""
        a = _address(i2c_addr)
        what = f"read_byte({a:#04x})"
        if self._pec:
            return self._pec_read(a, [], 1, what)[0]
        out = ctypes.c_uint8()
        self._board._call(what, library().KespSMBusReceiveByte, a << 1, ctypes.byref(out))
        return out.value

    def write_byte(self, i2c_addr, value, force=None):
        """Send Byte: one byte written to the device; returns None."""
        a, v = _address(i2c_addr), _check_range("value", value, 0xFF)
        what = f"write_byte({a:#04x}, {v:#04x})"
        if self._pec:
            return self._pec_write(a, [v], what)
        self._board._call(what, library().KespSMBusSendByte, a << 1, v)

    def read_byte_data(self, i2c_addr, register, force=None):
        """Read Byte: the byte at ``register``; returns int."""
        a, r = _address(i2c_addr), _check_range("register", register, 0xFF)
        what = f"read_byte_data({a:#04x}, {r:#04x})"
        if self._pec:
            return self._pec_read(a, [r], 1, what)[0]
        out = ctypes.c_uint8()
        self._board._call(what, library().KespSMBusReadByte, a << 1, r, ctypes.byref(out))
        return out.value

    def write_byte_data(self, i2c_addr, register, value, force=None):
        """Write Byte: ``value`` to ``register``; returns None."""
        a, r, v = _address(i2c_addr), _check_range("register", register, 0xFF), _check_range("value", value, 0xFF)
        what = f"write_byte_data({a:#04x}, {r:#04x}, {v:#04x})"
        if self._pec:
            return self._pec_write(a, [r, v], what)
        self._board._call(what, library().KespSMBusWriteByte, a << 1, r, v)

    def read_word_data(self, i2c_addr, register, force=None):
        """Read Word: the 16-bit word at ``register`` (low byte first on the bus); returns int."""
        a, r = _address(i2c_addr), _check_range("register", register, 0xFF)
        what = f"read_word_data({a:#04x}, {r:#04x})"
        if self._pec:
            lo, hi = self._pec_read(a, [r], 2, what)
            return lo | hi << 8
        out = ctypes.c_uint16()
        self._board._call(what, library().KespSMBusReadWord, a << 1, r, ctypes.byref(out))
        return out.value

    def write_word_data(self, i2c_addr, register, value, force=None):
        """Write Word: the 16-bit ``value`` to ``register`` (low byte first); returns None."""
        a, r, v = _address(i2c_addr), _check_range("register", register, 0xFF), _check_range("value", value, 0xFFFF)
        what = f"write_word_data({a:#04x}, {r:#04x}, {v:#06x})"
        if self._pec:
            return self._pec_write(a, [r, v & 0xFF, v >> 8], what)
        self._board._call(what, library().KespSMBusWriteWord, a << 1, r, v)

    def process_call(self, i2c_addr, register, value, force=None):
        """Process Call: writes the word ``value`` to ``register`` and returns the word read back."""
        a, r, v = _address(i2c_addr), _check_range("register", register, 0xFF), _check_range("value", value, 0xFFFF)
        what = f"process_call({a:#04x}, {r:#04x}, {v:#06x})"
        if self._pec:
            lo, hi = self._pec_read(a, [r, v & 0xFF, v >> 8], 2, what)
            return lo | hi << 8
        out = ctypes.c_uint16()
        self._board._call(what, library().KespSMBusProcessCall, a << 1, r, v, ctypes.byref(out))
        return out.value

    def read_block_data(self, i2c_addr, register, force=None):
        """Block Read: the block the device sends for ``register``; returns a list of ints."""
        a, r = _address(i2c_addr), _check_range("register", register, 0xFF)
        what = f"read_block_data({a:#04x}, {r:#04x})"
        lib = library()
        count, data = ctypes.c_uint8(), byte_buffer(size=256)
        with LOCK:
            self._board._require_open()
            if not self._pec:
                self._board._call(what, lib.KespSMBusReadBlock, a << 1, r, ctypes.byref(count), data, 256)
            else:
                native = lib.var["bKespUseNativeSMBusCommands"].value
                if not (native and lib.var["nKespNativeSMBusCommandsBitmask"].value & 0x0100):
                    raise bus_error(errno.EOPNOTSUPP, what + " with PEC needs the native command")
                if not lib.KespSMBusReadBlockPEC(a << 1, r, ctypes.byref(count), data, 256):
                    last = _lib.reply()
                    if len(last) > 2 or (len(last) == 2 and last[1] != 0xFA):
                        raise bus_error(errno.EBADMSG, what)
                    raise _fault(what, errno.ENXIO)
        return list(data[:count.value or 256])

    def write_block_data(self, i2c_addr, register, data, force=None):
        """Block Write: the count byte and ``data`` (at most 32 bytes) to ``register``; returns None."""
        a, r = _address(i2c_addr), _check_range("register", register, 0xFF)
        data = _block(data, "Data length cannot exceed 32 bytes")
        what = f"write_block_data({a:#04x}, {r:#04x}, {len(data)} bytes)"
        lib = library()
        if self._pec:
            return self._pec_write(a, [r, len(data)] + data, what)
        # A count of 0 means 256 bytes to the native block write.
        write = lib.KespSMBusWriteBlock if data else lib.KespSMBusWriteBlock_portable
        self._board._call(what, write, a << 1, r, len(data), byte_buffer(data))

    def block_process_call(self, i2c_addr, register, data, force=None):
        """Block Process Call: not available on this board; raises ``OSError(EOPNOTSUPP)``."""
        raise bus_error(errno.EOPNOTSUPP, f"block_process_call({_address(i2c_addr):#04x}, {register:#04x})")

    def read_i2c_block_data(self, i2c_addr, register, length, force=None):
        """I2C block read: ``length`` bytes (at most 32) from ``register``; returns a list of ints."""
        a, r = _address(i2c_addr), _check_range("register", register, 0xFF)
        if not isinstance(length, int) or length > 32:
            raise ValueError("Desired block length over 32 bytes")
        return self._board.i2c._transfer(a, [r], length, f"read_i2c_block_data({a:#04x}, {r:#04x}, {length})")

    def write_i2c_block_data(self, i2c_addr, register, data, force=None):
        """I2C block write: ``data`` (at most 32 bytes) to ``register``, no count byte; returns None."""
        a, r = _address(i2c_addr), _check_range("register", register, 0xFF)
        data = _block(data, "Data length cannot exceed 32 bytes")
        self._board.i2c._transfer(a, [r] + data, 0, f"write_i2c_block_data({a:#04x}, {r:#04x}, {len(data)} bytes)")

    # PEC: the transaction as a plain I2C transfer, with the PEC byte added or checked here.
    def _pec_read(self, a, data, count, what):
        lib = library()
        with LOCK:
            got = self._board.i2c._transfer(a, data, count + 1, what)
        head = [a << 1] + list(data) + [a << 1 | 1] if data else [a << 1 | 1]
        if _pec(lib, head + got[:count]) != got[count]:
            raise bus_error(errno.EBADMSG, what)
        return got[:count]

    def _pec_write(self, a, data, what):
        self._board.i2c._transfer(a, data + [_pec(library(), [a << 1] + data)], 0, what)


class I2C:
    """Plain I2C transfers on the board's I2C bus (7-bit addresses)."""

    def __init__(self, board):
        self._board = board

    def write_read(self, addr, data, nread):
        """Write ``data`` (bytes or list), then read ``nread`` bytes in the same transfer; returns a list.

        With ``nread`` 0 it is a write only; with no data a read only; with
        both empty an address-only transfer. Raises ``OSError(ENXIO)`` when
        the device does not acknowledge.
        """
        a = _address(addr)
        _check_range("nread", nread, 0xFFFF)
        data = list(bytes(data))
        return self._transfer(a, data, nread, f"write_read({a:#04x}, {len(data)} bytes, {nread})")

    def scan(self, first=0x08, last=0x77):
        """The 7-bit addresses from ``first`` to ``last`` whose device acknowledges; returns a list."""
        found = []
        for a in range(_address(first), _address(last) + 1):
            try:
                self._transfer(a, [], 0, f"scan({a:#04x})")
            except OSError as exc:
                if exc.errno != errno.ENXIO:
                    raise
            else:
                found.append(a)
        return found

    def _transfer(self, a, data, nread, what):
        lib = library()
        # The native command carries both counts in a byte, and one reply holds
        # at most 198 data bytes: larger transfers go byte by byte.
        transfer = lib.KespI2CWriteAndReadBytes
        if len(data) > 255 or nread > 198:
            transfer = lib.KespI2CWriteAndReadBytes_portable
        received, count = byte_buffer(size=nread), ctypes.c_uint()
        self._board._call(what, transfer, a << 1, len(data), nread, byte_buffer(data), received, ctypes.byref(count))
        return list(received[:count.value])


# The clock descriptor: bits 6-4 unit, bits 3-0 multiplier of a period in microseconds.
_UNITS_USEC = (0.01, 0.1, 1.0, 10.0, 100.0, 1000.0, 10000.0, 100000.0)
_MULTIPLIERS = (1.0, 1.25, 1.6, 2.0, 2.5, 3.2, 4.0, 5.0, 6.25, 8.0)


def _descriptor_hz(descriptor):
    multiplier = descriptor & 0x0F
    if multiplier >= len(_MULTIPLIERS):
        return 0
    return round(1e6 / (_MULTIPLIERS[multiplier] * _UNITS_USEC[(descriptor >> 4) & 7]))


class SPI:
    """The board's SPI master (chip select on pin 9)."""

    #: Bytes one transfer command can carry (its reply holds two bytes per byte).
    CHUNK = 99

    def __init__(self, board):
        self._board = board

    def xfer(self, data):
        """Send ``data`` (bytes or list) with chip select asserted; returns the bytes received as a list.

        Longer transfers than one command takes are split, chip select held
        throughout.
        """
        data = bytes(data)
        if not data:
            return []
        lib = library()
        received = []
        with LOCK:
            self._board._call("xfer: chip select", lib.KespSpiCsAssert, code=errno.EIO)
            try:
                for start in range(0, len(data), self.CHUNK):
                    chunk = data[start:start + self.CHUNK]
                    out = byte_buffer(size=len(chunk))
                    what = f"xfer({len(data)} bytes)"
                    self._board._call(what, lib.KespSpiTransfer, len(chunk), byte_buffer(chunk), out, code=errno.EIO)
                    # A transfer is reported good even when a later byte's status is bad.
                    if _lib.reply()[1::2] != b"\xBF" * len(chunk):
                        raise bus_error(errno.EIO, what)
                    received += list(out[:len(chunk)])
            finally:
                lib.KespSpiCsNegate()
        return received

    @property
    def mode(self):
        """SPI mode 0 to 3 (CPOL in bit 1, CPHA in bit 0), as the board holds it."""
        return self._query(0xAE, "mode") & 3

    @mode.setter
    def mode(self, mode):
        _check_range("mode", mode, 3)
        lib = library()
        with LOCK:
            self._board._call(f"mode = {mode}", lib.KespSpiConfigCpolCpha, mode >> 1, mode & 1, code=errno.EIO)
            # The library keeps its own copy only when the board's mode changed.
            lib.var["gSPI_cpol"].value, lib.var["gSPI_cpha"].value = mode >> 1, mode & 1

    @property
    def lsb_first(self):
        """True when bytes are shifted least significant bit first, as the board holds it."""
        return bool(self._query(0xAE, "lsb_first") & 4)

    @lsb_first.setter
    def lsb_first(self, lsb_first):
        lib = library()
        with LOCK:
            self._board._call(f"lsb_first = {lsb_first}", lib.KespSpiConfigMSBFirst, int(not lsb_first),
                              code=errno.EIO)
            lib.var["gSPI_msb_first"].value = not lsb_first

    @property
    def speed_hz(self):
        """The SPI clock in Hz the board has (setting asks for the nearest clock the board can make)."""
        return _descriptor_hz(self._query(0xAD, "speed_hz"))

    @speed_hz.setter
    def speed_hz(self, hz):
        lib = library()
        with LOCK:
            self._board._require_open()
            # The result is false also when the board chose another clock.
            lib.KespSpiConfigSCKSpeedKhz(round(hz / 1000))
            last = _lib.reply()
            if len(last) != 2 or last[1] != 0xBD:
                raise _fault(f"speed_hz = {hz}", errno.EIO)

    def _query(self, code, what):
        """The value the board holds for the setting command ``code``."""
        with LOCK:
            self._board._call(what, library().KespCommStringWrite, byte_buffer([code, 0x80]), 2, 2, code=errno.EIO)
            last = _lib.reply()
            if len(last) != 2 or last[1] != code + 0x10:
                raise bus_error(errno.EIO, what)
            return last[0]

    def _board_was_reset(self):
        # A board holds mode 0, MSB first after its reset; so does the library from now on.
        lib = library()
        lib.var["gSPI_cpol"].value = lib.var["gSPI_cpha"].value = 0
        lib.var["gSPI_msb_first"].value = True


class Pins:
    """The general-purpose pins: ``pins[n]`` reads pin n (0 or 1), ``pins[n] = v`` drives it."""

    def __init__(self, board):
        self._board = board

    def __len__(self):
        return 16

    def __getitem__(self, pin):
        _check_pin(pin)
        with LOCK:
            self._board._require_open()
            level = library().KespPinRead(pin)
            self._board._expect_reply(f"pins[{pin}]", 1)
            return level

    def __setitem__(self, pin, value):
        _check_pin(pin)
        with LOCK:
            self._board._require_open()
            library().KespPinWrite(pin, 1 if value else 0)
            self._board._expect_reply(f"pins[{pin}] = {value}", 1)


class P8Bus:
    """The 8-bit parallel bus: ``p8bus[addr]`` reads a byte, ``p8bus[addr] = v`` writes one."""

    def __init__(self, board):
        self._board = board

    def __getitem__(self, addr):
        _check_range("addr", addr, 0xFF)
        with LOCK:
            self._board._require_open()
            value = library().KespP8BusRead(addr)
            self._board._expect_reply(f"p8bus[{addr:#04x}]", 1)
            return value

    def __setitem__(self, addr, value):
        _check_range("addr", addr, 0xFF)
        _check_range("value", value, 0xFF)
        with LOCK:
            self._board._require_open()
            library().KespP8BusWrite(addr, value)
            self._board._expect_reply(f"p8bus[{addr:#04x}] = {value:#04x}", 1)

    def configure(self, value):
        """Set the bus cycle time (a clock descriptor byte); returns None."""
        _check_range("value", value, 0xFF)
        with LOCK:
            self._board._call(f"p8bus.configure({value:#04x})", library().KespP8BusConfigure, value, code=errno.EIO)
            self._board._expect_reply(f"p8bus.configure({value:#04x})", 1)


def _address(addr):
    return _check_range("i2c_addr", addr, 0x7F)


def _check_pin(pin):
    if not isinstance(pin, int) or not 0 <= pin <= 15:
        raise IndexError(f"pin must be 0 to 15, not {pin!r}")


def _block(data, too_long):
    data = list(bytes(data))
    if len(data) > 32:
        raise ValueError(too_long)
    return data
