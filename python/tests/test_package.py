"""The package as its users see it: smbus2's interface, docstrings, library lookup, the README example, threads."""

import ctypes
import contextlib
import inspect
import os
import re
import shutil
import subprocess
import sys
import zipfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

import kespcomm
from conftest import GENERIC, kespsim

SMBUS2_METHODS = ["write_quick", "read_byte", "write_byte", "read_byte_data", "write_byte_data", "read_word_data",
                  "write_word_data", "process_call", "read_block_data", "write_block_data", "read_i2c_block_data",
                  "write_i2c_block_data", "block_process_call"]


def parameters(function):
    return [(p.name, p.kind, p.default) for p in inspect.signature(function).parameters.values()]


def test_smbus2_interface():
    smbus2 = pytest.importorskip("smbus2")
    for name in SMBUS2_METHODS:
        assert parameters(getattr(kespcomm.SMBus, name)) == parameters(getattr(smbus2.SMBus, name)), name
    assert isinstance(smbus2.SMBus.pec, property) and isinstance(kespcomm.SMBus.pec, property)


def test_docstrings():
    for name in kespcomm.__all__:
        item = getattr(kespcomm, name)
        assert inspect.getdoc(item), name
        for member, value in vars(item).items() if inspect.isclass(item) else []:
            if not member.startswith("_") and (callable(value) or isinstance(value, property)):
                assert inspect.getdoc(value), f"{name}.{member}"


def test_library_lookup(monkeypatch, tmp_path):
    found = kespcomm.find_library()
    monkeypatch.setenv("KESPCOMM_LIBRARY", str(tmp_path / "libkespcomm.so"))
    with pytest.raises(kespcomm.LibraryNotFoundError, match="KESPCOMM_LIBRARY"):
        kespcomm.find_library()
    monkeypatch.setenv("KESPCOMM_LIBRARY", found)
    assert kespcomm.find_library() == str(Path(found).resolve())
    if not os.environ.get("KESPCOMM_TEST_INSTALLED"):  # the tree's tests test the tree's package
        assert Path(kespcomm.__file__).resolve().parents[1] == Path(__file__).resolve().parents[1]


def test_standin_beside_the_library_in_any_prefix(tmp_path):
    # Installed: <libdir>/libkespcomm.so and <libdir>/kespcomm/libkespsim_d2xx.so.
    libdir = tmp_path / "opt" / "lib"
    (libdir / "kespcomm").mkdir(parents=True)
    shutil.copy(kespcomm.find_library(), libdir / "libkespcomm.so")
    shutil.copy(kespcomm.find_standin(), libdir / "kespcomm" / "libkespsim_d2xx.so")
    # A fresh process: this one has loaded the build's library, beside which it looks first.
    run = subprocess.run([sys.executable, "-c", "import kespcomm; print(kespcomm.find_standin())"],
                         capture_output=True, text=True, timeout=60,
                         env={**os.environ, "KESPCOMM_LIBRARY": str(libdir / "libkespcomm.so"),
                              "PYTHONPATH": str(Path(kespcomm.__file__).resolve().parents[1])})
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == str(libdir / "kespcomm" / "libkespsim_d2xx.so")


def test_installed_package_ignores_build_folders_around_it(tmp_path):
    # A copy of the package outside the source tree, with a build/bin/ where a
    # source tree's would be: only the source tree's package looks there.
    site = tmp_path / "lib" / "site"
    shutil.copytree(Path(kespcomm.__file__).parent, site / "kespcomm", ignore=shutil.ignore_patterns("__pycache__"))
    (tmp_path / "lib" / "build" / "bin").mkdir(parents=True)
    stray = tmp_path / "lib" / "build" / "bin" / "libkespcomm.so"
    shutil.copy(kespcomm.find_library(), stray)
    env = {k: v for k, v in os.environ.items() if k != "KESPCOMM_LIBRARY"}
    run = subprocess.run([sys.executable, "-c", "import kespcomm\ntry:\n print(kespcomm.find_library())\n"
                          "except kespcomm.LibraryNotFoundError:\n print('none')"],
                         capture_output=True, text=True, timeout=60, env={**env, "PYTHONPATH": str(site)})
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() != str(stray)


@pytest.mark.parametrize("site", ["lib/python3/dist-packages", "lib/python3.11/site-packages"])
def test_installed_package_finds_the_library_of_its_own_prefix(tmp_path, site):
    # cmake --install --prefix P (the python component too) or pip under P:
    # the library is in P/lib, which the loader does not search.
    prefix = tmp_path / "kesp"
    shutil.copytree(Path(kespcomm.__file__).parent, prefix / site / "kespcomm",
                    ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copy(kespcomm.find_library(), prefix / "lib" / "libkespcomm.so.1")
    env = {k: v for k, v in os.environ.items() if k != "KESPCOMM_LIBRARY"}
    run = subprocess.run([sys.executable, "-c", "import kespcomm; print(kespcomm.find_library())"],
                         capture_output=True, text=True, timeout=60, cwd=tmp_path,
                         env={**env, "PYTHONPATH": str(prefix / site)})
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == str(prefix / "lib" / "libkespcomm.so.1")


def test_package_version_is_the_librarys():
    version = kespcomm._lib.library()._dll.KespLibraryVersion
    version.restype = ctypes.c_char_p
    assert version().decode() == kespcomm.__version__


def test_wheel_built_offline_says_mit(tmp_path):
    root = Path(__file__).resolve().parents[1]
    sys.path.insert(0, str(root / "build_backend"))
    try:
        import kespcomm_build
    finally:
        sys.path.pop(0)
    wheel = zipfile.ZipFile(tmp_path / kespcomm_build.build_wheel(str(tmp_path)))
    names = set(wheel.namelist())
    assert {f"kespcomm/{p.name}" for p in (root / "kespcomm").glob("*.py")} <= names
    metadata = wheel.read("kespcomm-1.0.0.dist-info/METADATA").decode()
    assert "License: MIT\n" in metadata and "Proprietary" not in metadata
    assert f"Version: {kespcomm.__version__}\n" in metadata
    record = wheel.read("kespcomm-1.0.0.dist-info/RECORD").decode().splitlines()
    assert sorted(line.split(",")[0] for line in record) == sorted(names)


def test_readme_example():
    readme = (Path(__file__).resolve().parents[2] / "README.md").read_text()
    section = readme[readme.index("\n## Python"):]
    script, output = re.findall(r"```(?:python|text)\n(.*?)```", section, re.S)[:2]
    package_dir = str(Path(kespcomm.__file__).resolve().parent.parent)
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60,
                         env={**__import__("os").environ, "PYTHONPATH": package_dir})
    assert run.returncode == 0, run.stderr
    assert run.stdout == output


def test_two_threads(board):
    words = {0x60: 0x1111, 0x61: 0x2222}
    for register, word in words.items():
        board.smbus.write_word_data(GENERIC, register, word)

    def read_many(register):
        return {board.smbus.read_word_data(GENERIC, register) for _ in range(200)}

    with ThreadPoolExecutor(2) as pool:
        seen = dict(zip(words, pool.map(read_many, words)))
    assert seen == {register: {word} for register, word in words.items()}


def test_search_order(monkeypatch, pty_port, tmp_path):
    # Board() searches USB first, then the serial ports; each row binds the USB link anew.
    standin = kespcomm.find_standin()
    monkeypatch.setenv("KESPCOMM_SERIAL_PORTS", pty_port)
    for d2xx, port in [(standin, "USB:0"), (str(tmp_path / "libftd2xx.so"), pty_port), (standin, "USB:0")]:
        monkeypatch.setenv("KESPCOMM_D2XX_LIBRARY", d2xx)
        with kespcomm.Board() as board:
            assert (board.port, board.banner) == (port, "Tavro Kesp simulated board v1.0")
    with kespcomm.Board(port=pty_port) as board:  # named ports only, although USB has a board
        assert board.port == pty_port


def test_spi_clock_the_board_chose():
    with kespsim("--spi-clock-floor=24") as (port, _), kespcomm.Board(port=port) as board:
        board.spi.speed_hz = 1_000_000
        assert board.spi.speed_hz == 400_000


def test_smbus2_public_surface():
    smbus2 = pytest.importorskip("smbus2")
    public = [n for n in dir(smbus2.SMBus) if not n.startswith("_")] + ["__enter__", "__exit__"]
    for name in public:
        theirs = getattr(smbus2.SMBus, name)
        ours = getattr(kespcomm.SMBus, name, None)
        assert ours is not None, name
        if callable(theirs):
            assert parameters(ours) == parameters(theirs), name
    for attribute in vars(smbus2.SMBus()):
        if not attribute.startswith("_"):
            assert hasattr(kespcomm.Board().smbus, attribute), attribute
    assert [f[0] for f in kespcomm.i2c_msg._fields_] == [f[0] for f in smbus2.i2c_msg._fields_]
    for name in ("read", "write"):
        assert parameters(getattr(kespcomm.i2c_msg, name)) == parameters(getattr(smbus2.i2c_msg, name))


def test_readme_smbus2_example_runs_on_board_smbus():
    # kesp-run's smbus2 script (docs/kesp-run.md), unchanged, with smbus2's
    # SMBus(0) standing for board.smbus: it prints what its comments say.
    readme = (Path(__file__).resolve().parents[2] / "docs" / "kesp-run.md").read_text()
    start = readme.index("    from smbus2 import SMBus, i2c_msg")
    lines = readme[start:readme.index("\n\n", start)].splitlines()
    script = "\n".join(line[4:] for line in lines)
    said = [line.split("#")[1].strip().split(": ")[-1] for line in lines if "print(" in line]
    fake = type(sys)("smbus2")
    printed = []
    with kespcomm.Board(simulate=True) as board:
        fake.SMBus, fake.i2c_msg = (lambda bus: board.smbus), kespcomm.i2c_msg
        sys.modules["smbus2"], saved = fake, sys.modules.get("smbus2")
        try:
            exec(script, {"print": lambda *a: printed.append(" ".join(map(str, a)))})
        finally:
            sys.modules.pop("smbus2")
            if saved:
                sys.modules["smbus2"] = saved
        assert board.connected  # leaving the script's with block leaves the board as it was
    assert printed == [s if not s.startswith("the same") else printed[1] for s in said]


def test_i2c_rdwr(board):
    smbus2 = pytest.importorskip("smbus2")
    bus = board.smbus
    bus.write_block_data(GENERIC, 0x70, [7, 8, 9])
    for msg in (kespcomm.i2c_msg, smbus2.i2c_msg):
        # Three messages: a write, a write that selects, a read; and a
        # counted read in the smallest room i2c-dev would take (33 bytes).
        read = msg.read(GENERIC, 4)
        bus.i2c_rdwr(msg.write(GENERIC, [0x71, 1]), msg.write(GENERIC, [0x70]), read)
        assert list(read) == [3, 7, 8, 9] and bytes(read) == b"\x03\x07\x08\x09"
        counted = msg.read(GENERIC, 33)
        counted.flags |= 0x0400  # I2C_M_RECV_LEN
        bus.i2c_rdwr(msg.write(GENERIC, [0x70]), counted)
        assert (len(counted), list(counted)) == (4, [3, 7, 8, 9])
        with pytest.raises(OSError) as error:
            bus.i2c_rdwr(msg.write(0x30, [1]))
        assert error.value.errno == 6  # ENXIO
    assert bus.read_byte_data(GENERIC, 0x71) == 1
    assert repr(kespcomm.i2c_msg.write(GENERIC, b"ab")) == "i2c_msg(72,0,b'ab')"


def test_process_call_answered_by_another_word(board):
    # The QV6204 ignores a word written to a read code and answers its register (TH1 0xF7FF, high byte first).
    assert board.smbus.process_call(0x27, 0xA0, 0x1234) == 0xFFF7


def test_open_close_and_clocks(pty_port):
    board = kespcomm.Board(port=pty_port)
    with pytest.raises(TypeError):
        board.smbus.open(1.5)
    with board.smbus as bus:
        bus.open(1)  # connects the board
        assert board.connected
        board.i2c.speed_hz = 400_000
        assert board.i2c.speed_hz == 400_000
        board.i2c.speed_hz = 390_000  # the fastest clock not above it
        assert board.i2c.speed_hz == 312_500
        assert bus.read_byte_data(GENERIC, 0x10) == 0x01
    assert not board.connected  # closed by leaving the with block, as it opened it


def test_board_by_name(monkeypatch, pty_port):
    # Two stand-in devices (the stand-in reads its count once, before the first connection).
    monkeypatch.setenv("KESPSIM_USB_DEVICES", "2")
    monkeypatch.setenv("KESPCOMM_SERIAL_PORTS", "")
    for name in ["usb:KSIM1001", "usb:#0", "usb:"]:
        with kespcomm.Board(name, simulate=True) as board:
            assert board.name == {"usb:#0": "usb:KSIM1000", "usb:": "usb:KSIM1000"}.get(name, name)
    monkeypatch.setenv("KESPCOMM_BOARD", "usb:KSIM1001")
    with kespcomm.Board(simulate=True) as board:
        assert board.name == "usb:KSIM1001"
    with kespcomm.Board(port=pty_port) as board:  # a port given wins over KESPCOMM_BOARD
        assert board.name == pty_port
    with pytest.raises(kespcomm.NoBoardError, match=r"board usb:KS1234"):
        kespcomm.Board("usb:KS1234", simulate=True).open()


def test_spi_mode_is_each_boards_own(monkeypatch):
    # Two boards, each its own SPI mode and bit order, read back per board after a transfer on each.
    monkeypatch.setenv("KESPSIM_USB_DEVICES", "2")
    monkeypatch.setenv("KESPCOMM_SERIAL_PORTS", "")
    with kespcomm.Board("usb:KSIM1000", simulate=True) as a, kespcomm.Board("usb:KSIM1001", simulate=True) as b:
        a.spi.mode, a.spi.lsb_first = 3, True
        b.spi.mode, b.spi.lsb_first = 1, False
        for board in (a, b, a):
            board.spi.xfer([0x11, 0x22])
        assert (a.spi.mode, a.spi.lsb_first) == (3, True)
        assert (b.spi.mode, b.spi.lsb_first) == (1, False)


def test_board_names_with_control_characters_are_refused(monkeypatch):
    monkeypatch.setenv("KESPCOMM_SERIAL_PORTS", "")
    for name in ["usb:\x00KSIM1000", "usb:KSIM\n1000", "/dev/tty\x00S0", ["/dev/ttyS0", "/dev/tty\x1bS1"]]:
        with pytest.raises(ValueError, match="control characters"):
            kespcomm.Board(name, simulate=True)
    monkeypatch.setenv("KESPCOMM_BOARD", "usb:\x7fKSIM1000")
    with pytest.raises(ValueError):
        kespcomm.Board(simulate=True)


def test_boards_together(monkeypatch):
    # Three stand-in devices, each board its own, read at the same time from three threads.
    monkeypatch.setenv("KESPSIM_USB_DEVICES", "3")
    monkeypatch.setenv("KESPCOMM_SERIAL_PORTS", "")
    boards = [kespcomm.Board(name, simulate=True) for name in ("usb:KSIM1002", "usb:#0", "usb:")]
    with contextlib.ExitStack() as stack:
        for board in boards:
            stack.enter_context(board)
        assert [b.name for b in boards] == ["usb:KSIM1002", "usb:KSIM1000", "usb:KSIM1001"]
        for number, board in enumerate(boards):
            board.smbus.write_word_data(GENERIC, 0x30, 0x1111 * (number + 1))

        def read_many(board):
            return {board.smbus.read_word_data(GENERIC, 0x30) for _ in range(100)}

        with ThreadPoolExecutor(3) as pool:
            seen = list(pool.map(read_many, boards))
        assert seen == [{0x1111}, {0x2222}, {0x3333}]
        boards[1].close()
        assert boards[0].connected and boards[2].connected and not boards[1].connected
        assert boards[2].smbus.read_word_data(GENERIC, 0x30) == 0x3333
