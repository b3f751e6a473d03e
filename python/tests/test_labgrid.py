"""The labgrid driver against resources declared in an environment file: a
board behind ser2net (NetworkSerialPort, rfc2217) and on a pty (RawSerialPort)."""

import ctypes
import shutil
import socket
import subprocess
import time

import pytest

import kespcomm
from conftest import GENERIC, TEST_TIMINGS, kespsim

labgrid = pytest.importorskip("labgrid", reason="labgrid is not installed (apt-get install python3-labgrid)")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def ser2net(tmp_path, device):
    """ser2net serving device with RFC 2217 on 127.0.0.1; yields its port."""
    program = shutil.which("ser2net") or "/usr/sbin/ser2net"
    if not shutil.which(program):
        pytest.skip("ser2net is not installed (apt-get install ser2net)")
    port = free_port()
    config = tmp_path / "ser2net.yaml"
    config.write_text(f"connection: &board\n  accepter: telnet(rfc2217),tcp,127.0.0.1,{port}\n"
                      f"  connector: serialdev,{device},115200n81,local\n  options:\n    kickolduser: true\n")
    process = subprocess.Popen([program, "-n", "-d", "-u", "-c", str(config)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Waits for the listener without connecting: a probe connection is a
    # session of its own, which ser2net may still be closing when the board's
    # connection comes (one connection at a time).
    for _ in range(500):
        if listening(port):
            break
        time.sleep(0.01)
    return process, port


def listening(port):
    with open("/proc/net/tcp") as table:
        rows = [line.split() for line in table.readlines()[1:]]
    return any(row[1] == f"0100007F:{port:04X}" and row[3] == "0A" for row in rows)


def environment(tmp_path, resource):
    env_file = tmp_path / "env.yaml"
    env_file.write_text("imports:\n  - kespcomm.labgrid\n"
                        "targets:\n  main:\n    resources:\n" + resource +
                        "    drivers:\n      KespBoardDriver: {}\n")
    from labgrid import Environment
    return Environment(str(env_file))


@pytest.fixture
def reset_held_for_ser2nets_banner():
    """ser2net's own purges (on opening the pty, on a rate change) reset kespsim's
    board too: the reset is held until that banner has passed."""
    hold = ctypes.c_uint.in_dll(kespcomm._lib.library()._dll, "gnDELAY_HOLDING_RESET_msec")
    hold.value = 50
    yield
    hold.value = TEST_TIMINGS["gnDELAY_HOLDING_RESET_msec"]


@pytest.mark.parametrize("served", ["ser2net", "pty"])
def test_labgrid_driver(tmp_path, served, reset_held_for_ser2nets_banner):
    with kespsim() as (pty, _):
        process = None
        if served == "ser2net":
            process, port = ser2net(tmp_path, pty)
            resource = f"      NetworkSerialPort:\n        host: 127.0.0.1\n        port: {port}\n"
            name = f"rfc2217://127.0.0.1:{port}"
        else:
            resource = f"      RawSerialPort:\n        port: {pty}\n"
            name = pty
        try:
            target = environment(tmp_path, resource).get_target("main")
            driver = target.get_driver("KespBoardDriver", activate=False)
            assert driver.board is None
            target.activate(driver)
            board = driver.board
            assert board.connected and board.name == name
            assert board.banner == "Tavro Kesp simulated board v1.0"
            board.smbus.write_word_data(GENERIC, 0x21, 0xFF12)
            assert board.smbus.read_word_data(GENERIC, 0x21) == 0xFF12
            target.deactivate(driver)
            assert driver.board is None and not board.connected
        finally:
            if process is not None:
                process.terminate()
                process.wait(timeout=10)


def test_labgrid_driver_refuses_a_raw_network_port(tmp_path):
    target = environment(tmp_path, "      NetworkSerialPort:\n        host: 127.0.0.1\n        port: 1\n"
                                   "        protocol: raw\n").get_target("main")
    driver = target.get_driver("KespBoardDriver", activate=False)
    with pytest.raises(ValueError, match="rfc2217"):
        target.activate(driver)
