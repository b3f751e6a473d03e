"""The rows of tests/fault_table.txt, and the board conditions they name.

Read by test_fault_table.py (the C API and the package) and run as a script
under kesp-run (smbus2): ``python3 fault_rows.py ROW`` prints what the row's
call gave (see :func:`run`).
"""

import ast
import collections
import errno
import os
import signal
import sys
import time
from pathlib import Path

TABLE = Path(__file__).resolve().parents[2] / "tests" / "fault_table.txt"

Row = collections.namedtuple("Row", "name board pec method args fault errno")


def rows():
    found = []
    for line in TABLE.read_text().splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        name, board, pec, method, *args, fault, code = line.split()
        found.append(Row(name, board, int(pec), method, tuple(ast.literal_eval(a) for a in args), fault,
                         0 if code == "0" else getattr(errno, code)))
    return found


def row(name):
    return next(r for r in rows() if r.name == name)


#: kespsim's options for each board.
KESPSIM_OPTIONS = {"normal": [], "no-native": ["--no-native"], "odd-nack": ["--no-native", "--nack-status=00"],
                   "silent": [], "late": ["--reply-delay-us=300000"], "gone": []}


def _state(pid):
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except OSError:
        return "gone"


def after_connecting(board, pid):
    """Brings kespsim process ``pid`` into the row's board condition, once the host has connected."""
    if board == "silent":
        os.kill(pid, signal.SIGSTOP)
        wanted = ("T", "t")
    elif board == "gone":
        os.kill(pid, signal.SIGKILL)
        wanted = ("Z", "X", "gone")
    else:
        return
    while _state(pid) not in wanted:
        time.sleep(0.001)
    if board == "gone":
        time.sleep(0.05)  # the kernel hangs the pty up after the process has ended


def run(row, call):
    """What the row's call gave: "ok" or the errno's name. A gone board must
    give the same on the call after it, too."""
    first = outcome(call, *row.args)[0]
    if row.board != "gone":
        return first
    again = outcome(call, *row.args)[0]
    return first if again == first else f"{first}, then {again}"


def outcome(call, *args):
    """What a call gave: ("ok", result) or (errno name, the exception's text)."""
    try:
        return "ok", call(*args)
    except OSError as e:
        return errno.errorcode.get(e.errno, str(e.errno)), str(e)


if __name__ == "__main__":
    from smbus2 import SMBus

    r = row(sys.argv[1])
    with SMBus(0) as bus:
        bus.enable_pec(bool(r.pec))
        after_connecting(r.board, int(os.environ["KESPSIM_PID"]))
        print(run(r, getattr(bus, r.method)))
