"""kespcomm: Kesp interface boards from Python, over libkespcomm's C API.

    import kespcomm

    with kespcomm.Board(simulate=True) as board:
        print(board.banner)
        print([hex(a) for a in board.i2c.scan()])
        word = board.smbus.read_word_data(0x27, 0xA0)

``board.smbus`` has the methods of :class:`smbus2.SMBus` (``i2c_rdwr`` takes
:class:`i2c_msg` objects, kespcomm's or smbus2's), so code written for a Linux
I2C adapter runs on the board unchanged.

``kespcomm.QV6204(board)`` is the chip with its registers by name, built from
its register map (``kespcomm.regmap``).
"""

from ._lib import find_library, find_standin
from . import regmap
from .board import I2C, P8Bus, Pins, SMBus, SPI, Board, i2c_msg
from .chip import QV6204, Chip
from .errors import LibraryNotFoundError, NoBoardError

__all__ = ["Board", "SMBus", "i2c_msg", "I2C", "SPI", "Pins", "P8Bus", "NoBoardError", "LibraryNotFoundError",
           "find_library", "find_standin", "Chip", "QV6204", "regmap"]
__version__ = "1.0.0"
