"""Loading libkespcomm and declaring the C functions this package calls.

The library's flat calls work on the board the calling thread selected
(``KespBoardSelect``), and each board keeps its own reply buffer and takes its
calls one at a time. So a call on a board is made while holding that board's
own lock (``Board._lock``), which keeps selecting the board, the call and
reading its results together; boards run side by side. ``LOCK`` guards what
is the process's: loading the library, connecting and closing boards (the
environment, the D2XX binding, which board is the default), the listing's
switches and the library-wide settings.
"""

import ctypes
import ctypes.util
import os
import sysconfig
import threading
from pathlib import Path

from .errors import LibraryNotFoundError

if os.name == "nt":
    LIBRARY_NAME = "kespcomm.dll"
    STANDIN_NAME = "kespsim_d2xx.dll"
    _SYSTEM_NAMES = ("kespcomm.dll",)
    _PREFIX_LIBDIRS = ()
else:
    LIBRARY_NAME = "libkespcomm.so"
    STANDIN_NAME = "libkespsim_d2xx.so"
    # The SONAME first: the bare .so is a development link, not always there.
    _SYSTEM_NAMES = ("libkespcomm.so.1", "libkespcomm.so")
    # cmake --install's default prefix, whose library the loader finds only
    # after ldconfig has been run.
    _PREFIX_LIBDIRS = (Path("/usr/local/lib"),) + tuple(
        Path("/usr/local/lib") / arch for arch in [sysconfig.get_config_var("MULTIARCH")] if arch)

#: Guards the process-wide state (see above); never held across a board's bus call.
LOCK = threading.RLock()

_PACKAGE_DIR = Path(__file__).resolve().parent
# python/kespcomm/ inside the source tree: the build tree is ../../build/bin.
_SOURCE_TREE = _PACKAGE_DIR.parent.parent
_BUILD_BIN = _SOURCE_TREE / "build" / "bin"
_IN_SOURCE_TREE = (_SOURCE_TREE / "CMakeLists.txt").is_file() and (_SOURCE_TREE / "kespcomm" / "kespcomm.h").is_file()

_lib = None
_lib_path = None


def _own_prefix_libdirs(package_dir=_PACKAGE_DIR):
    """The library directories of the prefix this package is installed in.

    ``cmake --install --component python`` puts the package into
    PREFIX/lib/python3/dist-packages/ and pip into
    PREFIX/lib/pythonX.Y/site-packages/; the library is then in PREFIX/lib
    (or its multiarch directory), which the loader need not search.
    """
    for folder in package_dir.parents:
        if folder.name in ("lib", "lib64"):
            arch = sysconfig.get_config_var("MULTIARCH")
            return [folder] + ([folder / arch] if arch else [])
    return []


def _loaded_path(name):
    """The file the system's loader loads for ``name``, or None when it finds none."""
    try:
        dll = ctypes.CDLL(name)  # loading runs nothing: the library initialises on its first call
    except OSError:
        return None
    if os.name == "nt":
        buf = ctypes.create_unicode_buffer(32768)
        ctypes.windll.kernel32.GetModuleFileNameW(ctypes.c_void_p(dll._handle), buf, len(buf))
        return buf.value or None

    class DlInfo(ctypes.Structure):
        _fields_ = [("dli_fname", ctypes.c_char_p), ("dli_fbase", ctypes.c_void_p),
                    ("dli_sname", ctypes.c_char_p), ("dli_saddr", ctypes.c_void_p)]

    for libc_name in (None, "libdl.so.2"):  # dladdr is in the C library from glibc 2.34 on
        dladdr = getattr(ctypes.CDLL(libc_name), "dladdr", None)
        if dladdr is None:
            continue
        dladdr.argtypes = [ctypes.c_void_p, ctypes.POINTER(DlInfo)]
        info = DlInfo()
        if dladdr(ctypes.cast(dll.KespBoardConnected, ctypes.c_void_p), ctypes.byref(info)) and info.dli_fname:
            return os.fsdecode(info.dli_fname)
    return None


def find_library():
    """Return the path of libkespcomm (kespcomm.dll on Windows) to load.

    Looks, in this order, at the environment variable ``KESPCOMM_LIBRARY`` (a
    path), next to this package, in the build directory (``build/bin``) when
    this package is the source tree's, in the library directory of the prefix
    the package is installed in (PREFIX/lib), through the system's loader (the library
    installed in the system's library directory, as the Debian package and
    ``cmake --install --prefix /usr`` put it), and in ``/usr/local/lib`` (the
    default prefix, before ``ldconfig`` has been run). Raises
    :class:`LibraryNotFoundError` when none of them has it.
    """
    named = os.environ.get("KESPCOMM_LIBRARY")
    if named:
        if Path(named).is_file():
            return str(Path(named).resolve())
        raise LibraryNotFoundError(f"KESPCOMM_LIBRARY names {named}, which does not exist")
    folders = [_PACKAGE_DIR] + ([_BUILD_BIN] if _IN_SOURCE_TREE else [])
    for folder in folders:
        candidate = folder / LIBRARY_NAME
        if candidate.is_file():
            return str(candidate)
    for folder in _own_prefix_libdirs():
        for name in _SYSTEM_NAMES:
            if (folder / name).is_file():
                return str((folder / name).resolve())
    for name in _SYSTEM_NAMES:
        found = _loaded_path(name)
        if found:
            return str(Path(found).resolve())
    for folder in _PREFIX_LIBDIRS:
        for name in _SYSTEM_NAMES:
            if (folder / name).is_file():
                return str((folder / name).resolve())
    raise LibraryNotFoundError(
        f"{LIBRARY_NAME} not found: set KESPCOMM_LIBRARY to its path, put it next to {_PACKAGE_DIR}, "
        "or install it where the system's loader finds it")


def find_standin():
    """Return the path of the simulated board's D2XX stand-in (libkespsim_d2xx.so).

    It is looked for where it is installed beside the library that is (or
    will be) loaded, ``kespcomm/`` in the library's directory, and next to
    that library (a build tree). Raises :class:`LibraryNotFoundError` when it
    is in neither.
    """
    library_dir = Path(_lib_path if _lib_path and os.sep in _lib_path else find_library()).parent
    folders = [library_dir / "kespcomm", library_dir]
    for folder in folders:
        candidate = folder / STANDIN_NAME
        if candidate.is_file():
            return str(candidate)
    raise LibraryNotFoundError(f"{STANDIN_NAME} (the simulated board) not found in "
                               + ", ".join(str(f) for f in folders))


_B = ctypes.c_bool
_I = ctypes.c_int
_U = ctypes.c_uint
_U8 = ctypes.c_uint8
_P = ctypes.c_void_p
_S = ctypes.c_char_p

# name: (result, argument types)
_PROTOTYPES = {
    "_Init_KespComm": (None, []),
    "KespBoardConnect": (_I, []),
    "KespBoardConnectAnyUSB": (_I, []),
    "KespBoardConnectByName": (_I, [ctypes.c_char_p]),
    "KespBoardOpen": (_P, [ctypes.c_char_p]),
    "KespBoardConnectShared": (_I, [ctypes.c_char_p]),
    "KespBoardOpenShared": (_P, [ctypes.c_char_p]),
    "KespBoardClose": (None, [_P]),
    "KespBoardSelect": (_P, [_P]),
    "KespBoardGetName": (_B, [_P, _U]),
    "KespBoardConnectAnyRS232": (_I, []),
    "KespBoardDisconnect": (None, []),
    "KespBoardConnected": (_I, []),
    "KespBoardGetBanner": (_B, [_P, _U]),
    "KespBoardGetPortName": (_B, [_P, _U]),
    "KespCommStringWrite": (_B, [_P, _U, _U]),
    "KespCommResultChar": (_U8, [_I]),
    "KespCommResultCharCount": (_U, []),
    "CommLogListingFile_Open": (None, [_S]),
    "CommLogListingFile_Close": (None, []),
    "KespCaptureOpen": (_B, [_S]),
    "KespCaptureClose": (_B, []),
    "KespCaptureFailure": (_U, [ctypes.c_char_p, _U]),
    "CurrentTimeStampString": (_S, []),
    "KespLogListing": (None, [_S, _S, _U, _P, _S]),
    "KespPinWrite": (None, [_I, _I]),
    "KespPinRead": (_I, [_I]),
    "KespP8BusConfigure": (_B, [_U8]),
    "KespP8BusWrite": (None, [_U8, _U8]),
    "KespP8BusRead": (_U8, [_U8]),
    "KespSpiConfigCpolCpha": (_B, [_I, _I]),
    "KespSpiConfigMSBFirst": (_B, [_I]),
    "KespSpiGetMode": (_B, [_P, _P, _P]),
    "KespSpiConfigSCKSpeedKhz": (_B, [_I]),
    "KespSpiTransfer": (_B, [_U, _P, _P]),
    "KespSpiTransferLong": (_B, [_U, _P, _P]),
    "KespSpiCsAssert": (_B, []),
    "KespSpiCsNegate": (_B, []),
    "KespI2CWriteAndReadBytes": (_B, [_I, _U, _U, _P, _P, _P]),
    "KespI2CWriteAndReadBytes_portable": (_B, [_I, _U, _U, _P, _P, _P]),
    "KespSupportsNativeSMBusCommands": (_B, []),
    "KespSMBusQuick": (_B, [_I]),
    "KespSMBusSendByte": (_B, [_I, _I]),
    "KespSMBusReceiveByte": (_B, [_I, _P]),
    "KespSMBusWriteByte": (_B, [_I, _I, _I]),
    "KespSMBusWriteWord": (_B, [_I, _I, _I]),
    "KespSMBusReadByte": (_B, [_I, _I, _P]),
    "KespSMBusReadWord": (_B, [_I, _I, _P]),
    "KespSMBusProcessCall": (_B, [_I, _I, _I, _P]),
    "KespSMBusWriteBlock": (_B, [_I, _I, _U, _P]),
    "KespSMBusWriteBlock_portable": (_B, [_I, _I, _U, _P]),
    "KespSMBusReadBlock": (_B, [_I, _I, _P, _P, _U]),
    "KespSMBusReadBlockPEC": (_B, [_I, _I, _P, _P, _U]),
    "PEC_crc8": (_U8, [_P, _U, _I]),
}

_U16 = ctypes.c_uint16
_U32 = ctypes.c_uint32


class I2CMessage(ctypes.Structure):
    """KespI2CMessage: one message of KespI2CTransfer (the layout of Linux's struct i2c_msg)."""
    _fields_ = [("addr", _U16), ("flags", _U16), ("len", _U16), ("buf", ctypes.POINTER(_U8))]


class SMBusData(ctypes.Union):
    """KespSMBusData: the data of KespSMBusTransfer (the layout of Linux's union i2c_smbus_data)."""
    _fields_ = [("byte", _U8), ("word", _U16), ("block", _U8 * 34)]


#: KESP_I2C_M_RD and KESP_I2C_M_RECV_LEN.
I2C_M_RD = 0x0001
I2C_M_RECV_LEN = 0x0400
#: KESP_SMBUS_* directions and sizes.
SMBUS_WRITE, SMBUS_READ = 0, 1
(SMBUS_QUICK, SMBUS_BYTE, SMBUS_BYTE_DATA, SMBUS_WORD_DATA, SMBUS_PROC_CALL, SMBUS_BLOCK_DATA) = range(6)
SMBUS_BLOCK_PROC_CALL, SMBUS_I2C_BLOCK_DATA = 7, 8
#: KESP_FAULT_NONE and KESP_FAULT_BUSY.
FAULT_NONE, FAULT_BUSY = 0, 11

# The transfer layer, faults, clocks in hertz and the search report.
_PROTOTYPES.update({
    "KespLastFault": (_I, []),
    "KespFaultText": (_S, [_I]),
    "KespFaultErrno": (_I, [_I]),
    "KespI2CTransfer": (_B, [ctypes.POINTER(I2CMessage), _U]),
    "KespI2CFunctionality": (_U32, []),
    "KespSMBusTransfer": (_B, [_I, _I, _I, _I, ctypes.POINTER(SMBusData), _B]),
    "KespI2CSetClockHz": (_B, [_U32, ctypes.POINTER(_U32)]),
    "KespI2CGetClockHz": (_B, [ctypes.POINTER(_U32)]),
    "KespSpiSetClockHz": (_B, [_U32, ctypes.POINTER(_U32)]),
    "KespSpiGetClockHz": (_B, [ctypes.POINTER(_U32)]),
    "KespClockCommand": (_I, [_I, _I, ctypes.POINTER(_U8)]),
    "KespBoardSearchReport": (_U, [ctypes.c_char_p, _U]),
})

# name: ctypes type of the library global
_GLOBALS = {
    "gSPI_cpol": ctypes.c_int,
    "gSPI_cpha": ctypes.c_int,
    "gSPI_msb_first": ctypes.c_bool,
    "nKespNativeSMBusCommandsBitmask": ctypes.c_uint16,
    "bKespUseNativeSMBusCommands": ctypes.c_bool,
}


class _Library:
    """The loaded library: its functions as attributes, its globals through ``var``."""

    def __init__(self, path):
        self.path = path
        self._dll = ctypes.CDLL(path)
        for name, (restype, argtypes) in _PROTOTYPES.items():
            fn = getattr(self._dll, name)
            fn.restype = restype
            fn.argtypes = argtypes
            setattr(self, name, fn)
        self.var = {name: kind.in_dll(self._dll, name) for name, kind in _GLOBALS.items()}


def library():
    """Return the loaded library, loading it on first use (see :func:`find_library`)."""
    global _lib, _lib_path
    if _lib is not None:  # every call asks: no lock once loaded
        return _lib
    with LOCK:
        if _lib is None:
            path = find_library()
            try:
                loaded = _Library(path)
            except OSError as exc:
                raise LibraryNotFoundError(f"cannot load {path}: {exc}") from exc
            # Initialise it now, so that it binds the D2XX library named at this moment.
            loaded.KespBoardConnected()
            loaded.bound_d2xx = os.environ.get("KESPCOMM_D2XX_LIBRARY", "")
            _lib, _lib_path = loaded, path
        return _lib


def byte_buffer(data=b"", size=0):
    """A ctypes byte array holding ``data``, ``size`` bytes long or longer, never empty."""
    data = bytes(data)
    buf = (ctypes.c_uint8 * max(1, len(data), size))()
    buf[:len(data)] = data
    return buf
