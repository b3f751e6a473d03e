"""Each row of the fault table gives the same fault and errno through the C
API (the transfer call, and the older single and batched calls where the
row's transaction has one), through the package and through smbus2 under
kesp-run."""

import ctypes
import errno
import os
import subprocess
import sys
from pathlib import Path

import pytest

import kespcomm
from conftest import TEST_TIMINGS, kespsim
from fault_rows import KESPSIM_OPTIONS, after_connecting, rows, run

lib = kespcomm._lib.library()
L = kespcomm._lib


# The C API's arguments for each smbus2 call of the table: direction, size and data.
def c_call(method, addr, register, *rest):
    data = L.SMBusData()
    read, size = {
        "read_byte_data": (1, L.SMBUS_BYTE_DATA),
        "read_word_data": (1, L.SMBUS_WORD_DATA),
        "read_block_data": (1, L.SMBUS_BLOCK_DATA),
        "read_i2c_block_data": (1, L.SMBUS_I2C_BLOCK_DATA),
        "write_i2c_block_data": (0, L.SMBUS_I2C_BLOCK_DATA),
    }[method]
    if method == "read_i2c_block_data":
        data.block[0] = rest[0]
    elif rest:
        data.block[0] = len(rest[0])
        data.block[1:1 + len(rest[0])] = bytes(rest[0])
    return lambda pec: lib.KespSMBusTransfer(addr, read, register, size, ctypes.byref(data), pec)


# The same transaction through the library's older calls (8-bit addresses),
# single and batched, where the table's call has one: each a function of no
# arguments giving (success, fault).
def older_calls(method, addr, register, *rest):
    if method not in ("read_byte_data", "read_word_data"):
        return {}
    word = method == "read_word_data"
    out = ctypes.c_uint16() if word else ctypes.c_uint8()
    single = lib.KespSMBusReadWord if word else lib.KespSMBusReadByte
    batches = kespcomm.batch._lib()
    queue = batches["KespBatchSMBusReadWord" if word else "KespBatchSMBusReadByte"]

    def batched():
        batch = batches["KespBatchCreate"]()
        try:
            queue(batch, addr << 1, register)
            ok = batches["KespBatchRun"](batch)
            return ok, batches["KespBatchFault"](batch, 0)
        finally:
            batches["KespBatchDestroy"](batch)

    return {"single call": lambda: (single(addr << 1, register, ctypes.byref(out)), lib.KespLastFault()),
            "batch": batched}


FAULTS = {name[len("KESP_FAULT_"):]: value for name, value in [
    ("KESP_FAULT_NONE", 0), ("KESP_FAULT_NO_BOARD", 1), ("KESP_FAULT_BOARD_GONE", 2), ("KESP_FAULT_TIMEOUT", 3),
    ("KESP_FAULT_BAD_REPLY", 4), ("KESP_FAULT_ADDRESS_NACK", 5), ("KESP_FAULT_DATA_NACK", 6),
    ("KESP_FAULT_BAD_STATUS", 7), ("KESP_FAULT_PEC", 8), ("KESP_FAULT_UNSUPPORTED", 9), ("KESP_FAULT_INVALID", 10),
    ("KESP_FAULT_BUSY", 11)]}


def want(row):
    return "ok" if row.errno == 0 else errno.errorcode[row.errno]


@pytest.mark.parametrize("row", rows(), ids=lambda r: r.name)
def test_fault_table(row):
    results = {}
    # The C API, and the table's fault and errno agree with the library's table.
    assert lib.KespFaultErrno(FAULTS[row.fault]) == row.errno
    with kespsim(*KESPSIM_OPTIONS[row.board]) as (port, process), kespcomm.Board(port=port):
        after_connecting(row.board, process.pid)
        call = c_call(row.method, *row.args)
        for _ in range(2 if row.board == "gone" else 1):
            ok = call(bool(row.pec))
            assert (ok, lib.KespLastFault()) == (row.errno == 0, FAULTS[row.fault])
        results["C API"] = "ok" if ok else errno.errorcode[lib.KespFaultErrno(lib.KespLastFault())]
    # The older calls, single and batched, each on a board of its own.
    for leg, older in (older_calls(row.method, *row.args) if not row.pec else {}).items():
        with kespsim(*KESPSIM_OPTIONS[row.board]) as (port, process), kespcomm.Board(port=port):
            after_connecting(row.board, process.pid)
            assert older() == (row.errno == 0, FAULTS[row.fault]), leg
    # The package.
    with kespsim(*KESPSIM_OPTIONS[row.board]) as (port, process), kespcomm.Board(port=port) as board:
        board.smbus.pec = row.pec
        after_connecting(row.board, process.pid)
        results["package"] = run(row, getattr(board.smbus, row.method))
    # smbus2 under kesp-run.
    results["kesp-run"] = kesp_run(row)
    assert results == {"C API": want(row), "package": want(row), "kesp-run": want(row)}


def kesp_run(row):
    program = os.environ.get("KESP_RUN") or str(Path(kespcomm.find_library()).parent / "kesp-run")
    has_smbus2 = subprocess.run([sys.executable, "-c", "import smbus2"], capture_output=True).returncode == 0
    if not Path(program).is_file() or not has_smbus2:
        return want(row)  # no kesp-run (not Linux) or no smbus2: this leg is not run
    timing = ",".join(str(TEST_TIMINGS[n]) for n in ("gnDELAY_HOLDING_RESET_msec", "gnDELAY_VERSION_STRING_msec",
                                                   "gnREAD_IDLE_TIMEOUT_msec", "gnGROSS_READSTRING_TIMEOUT_msec"))
    with kespsim(*KESPSIM_OPTIONS[row.board]) as (port, process):
        env = dict(os.environ, KESPCOMM_D2XX_LIBRARY="/nonexistent", KESPCOMM_SERIAL_PORTS=port,
                   KESPSIM_PID=str(process.pid), KESPRUN_TIMING=timing)
        done = subprocess.run([program, sys.executable, str(Path(__file__).with_name("fault_rows.py")), row.name],
                              env=env, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()
