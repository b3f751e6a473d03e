"""A chip on a board's bus, described by its register map.

    import kespcomm

    with kespcomm.Board(simulate=True) as board:
        chip = kespcomm.QV6204(board)
        th1 = chip.read("TH1")          # an int: 0xF7FF
        chip.read("HCFG").fields        # {'PG2Set10': 0, ..., 'DacRef01': 0}
        chip.write("HCFG", 0x0021)
        chip.write("HCFG", CkSel1=1)    # one field; the others kept
        chip.dump()                     # every readable register, in one batch
        chip.channels()                 # {'TEMP_INTERNAL': 25.0 degC, ...}

Register values travel in the map's byte order (the QV6204's high byte
first); the transfers are the SMBus word (or byte) transfers of
``board.smbus``, so the chip owns no bytes of the board's protocol.
"""

import time

from . import regmap

__all__ = ["Chip", "QV6204", "RegisterValue", "Reading"]


class RegisterValue(int):
    """A register's raw value (an int) that knows its register: ``fields``,
    ``value`` and ``unit`` (the value in units, or None), ``text`` (the
    console's decoding)."""

    def __new__(cls, raw, register):
        self = super().__new__(cls, raw)
        self.register = register
        return self

    @property
    def fields(self):
        decoded = self.register.decode(int(self))
        return decoded.get("fields", {}) if self.register.fifo else decoded

    @property
    def channel(self):
        """For a FIFO word: its channel's name (None for a tag of no meaning)."""
        return self.register.decode(int(self))["channel"] if self.register.fifo else None

    @property
    def value(self):
        if self.register.fifo:
            return self.register.decode(int(self)).get("value")
        return self.register.in_units(int(self))

    @property
    def unit(self):
        if self.register.fifo:
            return self.register.decode(int(self)).get("unit")
        return self.register.unit

    @property
    def text(self):
        return self.register.text(int(self))

    @property
    def is_power_on(self):
        """Whether it equals the register's power-on value (None when the map gives none)."""
        return None if self.register.power_on is None else int(self) == self.register.power_on

    def __repr__(self):
        digits = self.register.width // 4
        return f"<{self.register.name} 0x{int(self):0{digits}X}>"


class Reading(float):
    """A converted ADC channel: the value (a float) with its ``unit`` and the raw ``data``."""

    def __new__(cls, value, unit, data):
        self = super().__new__(cls, value)
        self.unit, self.data = unit, data
        return self

    def __repr__(self):
        return f"{float(self):g} {self.unit}"


def _swapped(word):
    return (word & 0xFF) << 8 | word >> 8


class Chip:
    """A chip at ``address`` (7-bit; default: the map's first address) on a
    connected :class:`kespcomm.Board`, described by ``chip_map`` (a
    :class:`kespcomm.regmap.RegisterMap` or a map file's path)."""

    def __init__(self, board, chip_map, address=None):
        self.board = board
        self.map = chip_map if isinstance(chip_map, regmap.RegisterMap) else regmap.load(chip_map)
        self.address = self.map.address_7bit if address is None else address

    def register(self, name):
        """The map's register of that name or code."""
        return self.map.register(name)

    # ---- one register ---------------------------------------------------------

    def _to_wire(self, reg, value):
        return _swapped(value) if reg.width == 16 and reg.byte_order == "big" else value

    def _read_raw(self, reg):
        if reg.width == 8:
            return self.board.smbus.read_byte_data(self.address, reg.read)
        return self._to_wire(reg, self.board.smbus.read_word_data(self.address, reg.read))

    def read(self, name):
        """The register's value, as a :class:`RegisterValue`; ValueError for a write-only register."""
        reg = self.register(name)
        if not reg.readable:
            raise ValueError(f"{reg.name} cannot be read (write-only)")
        return RegisterValue(self._read_raw(reg), reg)

    def _write_target(self, name):
        """(register, code) of a register name or a write name ("THRUHI1")."""
        try:
            reg = self.register(name)
            if reg.writable:
                return reg, reg.write_code
            raise ValueError(f"{reg.name} cannot be written (read-only)")
        except KeyError:
            code = self.map.write_code(name)
            return self.map.register(code), code

    def write(self, name, value=None, **fields):
        """Writes the register (or the write of that name): ``value`` whole, or
        the fields named (``CkSel1=1``) over its present value (read back
        where it can be read, else over ``value`` or 0)."""
        reg, code = self._write_target(name)
        if fields:
            if value is None:
                value = int(self._read_raw(reg)) & reg.value_mask if reg.readable else 0
            value = reg.with_fields(value, **fields)
        if value is None:
            raise TypeError("write() needs a value or fields")
        top = (1 << reg.width) - 1
        if not isinstance(value, int) or not 0 <= value <= top:
            raise ValueError(f"{reg.name} takes 0 to {top:#x}, not {value!r}")
        if reg.width == 8:
            self.board.smbus.write_byte_data(self.address, code, value)
        else:
            self.board.smbus.write_word_data(self.address, code, self._to_wire(reg, value))
        return value

    # ---- the whole chip --------------------------------------------------------

    def dump(self):
        """Every readable register (those whose reads have side effects too: a
        FIFO read takes a result out), read in one batch: a dict of name to
        :class:`RegisterValue`, in the map's order. OSError (the library's
        errno) when one of them could not be read."""
        registers = self.map.readable()
        with self.board.batch() as batch:
            results = [batch.read_byte_data(self.address, r.read) if r.width == 8
                       else batch.read_word_data(self.address, r.read) for r in registers]
        return {r.name: RegisterValue(res.value if r.width == 8 else self._to_wire(r, res.value), r)
                for r, res in zip(registers, results)}

    def _fifo(self):
        for reg in self.map.registers:
            if reg.fifo:
                return reg
        raise ValueError(f"{self.map.device} has no FIFO")

    def channels(self, timeout=1.0):
        """Converts every ADC channel once and reads the results: a dict of
        channel name to :class:`Reading`, in tag order. TimeoutError when the
        results have not all come within ``timeout`` seconds."""
        fifo_reg = self._fifo()
        fifo = fifo_reg.fifo
        start = self.map.register(fifo.start_register)
        wanted = {c.tag: c for c in fifo.channels.values() if c.start}
        bits = 0
        for channel in wanted.values():
            bits |= start.field(channel.start).mask
        results = {}

        def take(word):
            channel = fifo.channel(word)
            if channel is None or channel.tag not in wanted:
                return False
            data = word & fifo.data_mask
            results[channel.tag] = Reading(channel.in_units(data), channel.unit, data)
            return True

        # The start and a FIFO read per channel, and one more for a read that
        # comes before the conversion is done, in one batch (a few USB frames,
        # not one each); results not in yet are read one by one.
        for word in self._start_and_read(start, bits, fifo_reg, len(wanted) + 1):
            take(word)
        deadline = time.monotonic() + timeout
        while len(results) < len(wanted):
            if not take(int(self._read_raw(fifo_reg))) and time.monotonic() > deadline:
                missing = ", ".join(c.name for t, c in wanted.items() if t not in results)
                raise TimeoutError(f"{self.map.device}: no result for {missing}")
        return {wanted[tag].name: results[tag] for tag in sorted(results)}

    def _start_and_read(self, start, bits, fifo_reg, count):
        """Writes ``bits`` to the start register, then reads the FIFO ``count`` times: the words read."""
        if self.board.smbus.pec:  # batches carry no PEC: the single calls
            self.write(start.name, bits)
            return [int(self._read_raw(fifo_reg)) for _ in range(count)]
        with self.board.batch() as batch:
            if start.width == 8:
                batch.write_byte_data(self.address, start.write_code, bits)
            else:
                batch.write_word_data(self.address, start.write_code, self._to_wire(start, bits))
            reads = [batch.read_byte_data(self.address, fifo_reg.read) if fifo_reg.width == 8
                     else batch.read_word_data(self.address, fifo_reg.read) for _ in range(count)]
        return [r.value if fifo_reg.width == 8 else self._to_wire(fifo_reg, r.value) for r in reads]


class QV6204(Chip):
    """The QV6204, built from its register map (the package's qv6204.json)."""

    def __init__(self, board, address=None, map_path=None):
        super().__init__(board, regmap.load(map_path), address)
