"""A labgrid driver for Kesp boards.

``KespBoardDriver`` binds to a serial port resource: a ``NetworkSerialPort``
(what labgrid's exporter serves through ser2net, with the ``rfc2217``
protocol), or a local ``RawSerialPort`` or ``USBSerialPort``. Once active,
``driver.board`` is a connected :class:`kespcomm.Board`. An environment file
names it after importing this module::

    imports:
      - kespcomm.labgrid
    targets:
      main:
        resources:
          NetworkSerialPort: {host: bench-host, port: 4001}
        drivers:
          KespBoardDriver: {}
"""

import attr
from labgrid.driver.common import Driver
from labgrid.factory import target_factory
from labgrid.resource import SerialPort
from labgrid.util.proxy import proxymanager

from .board import Board


def _network_name(resource):
    if resource.protocol != "rfc2217":
        raise ValueError(f"KespBoardDriver: a NetworkSerialPort with protocol rfc2217 is needed, not {resource.protocol!r}")
    host, port = proxymanager.get_host_and_port(resource)
    return f"rfc2217://[{host}]:{port}" if ":" in host else f"rfc2217://{host}:{port}"


@target_factory.reg_driver
@attr.s(eq=False)
class KespBoardDriver(Driver):
    """The Kesp board on a serial port resource; ``board`` is connected while the driver is active."""

    bindings = {"port": {"SerialPort", "NetworkSerialPort"}}

    def __attrs_post_init__(self):
        super().__attrs_post_init__()
        #: The connected :class:`kespcomm.Board` while active, else None.
        self.board = None

    @property
    def board_name(self):
        """The name the board is connected by: a device path or ``rfc2217://HOST:PORT``."""
        return self.port.port if isinstance(self.port, SerialPort) else _network_name(self.port)

    def on_activate(self):
        board = Board(self.board_name)
        board.open()
        self.board = board

    def on_deactivate(self):
        if self.board is not None:
            self.board.close()
        self.board = None
