// Serial port over the Win32 communications functions.
#include "platform/serial_port.h"

#include <windows.h>

#include <string>

#include "system_error.h"

namespace {

constexpr DWORD kQueueSize = 1024;
// A write that the driver has not taken by then returns with what it took.
constexpr DWORD kWriteTimeoutMs = 1000;

HANDLE as_handle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// wait_ms 0: a read returns at once with what has arrived. Otherwise a read
// returns as soon as one byte is there, or empty after wait_ms.
bool set_read_timeouts(HANDLE h, unsigned wait_ms) {
    COMMTIMEOUTS timeouts{};
    timeouts.WriteTotalTimeoutConstant = kWriteTimeoutMs;
    timeouts.ReadIntervalTimeout = MAXDWORD;
    if (wait_ms > 0) {
        timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
        timeouts.ReadTotalTimeoutConstant = wait_ms < MAXDWORD ? wait_ms : MAXDWORD - 1;
    }
    return SetCommTimeouts(h, &timeouts) != 0;
}

// "COM12" -> "\\.\COM12": the device namespace, which COM10 and above need.
std::string device_name(const char* path) {
    std::string name = path;
    if (name.rfind("\\\\", 0) != 0) name = "\\\\.\\" + name;
    return name;
}

}  // namespace

// Only a read can wait for input here: the byte it took in waits for the
// next read_available.
struct SerialPort::Saved {
    int read_ahead = -1;
};

SerialPort::~SerialPort() { close(); }

bool SerialPort::open(const char* path) {
    close();
    HANDLE h = CreateFileA(device_name(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_RANDOM_ACCESS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        last_error_ = static_cast<int>(GetLastError());
        return false;
    }
    if (!set_read_timeouts(h, 0) || !SetupComm(h, kQueueSize, kQueueSize)) {
        last_error_ = static_cast<int>(GetLastError());
        CloseHandle(h);
        return false;
    }
    fd_ = reinterpret_cast<intptr_t>(h);
    saved_ = new Saved;
    last_error_ = 0;
    return true;
}

void SerialPort::close() {
    if (fd_ < 0) return;
    CloseHandle(as_handle(fd_));
    fd_ = -1;
    delete saved_;
    saved_ = nullptr;
}

bool SerialPort::set_line(const SerialLineSettings& settings) {
    HANDLE h = as_handle(fd_);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // The driver's own values (XON/XOFF characters and limits) for the fields
    // not set here: a block of zeros is refused by some drivers.
    if (!GetCommState(h, &dcb)) {
        last_error_ = static_cast<int>(GetLastError());
        return false;
    }
    dcb.BaudRate = static_cast<DWORD>(settings.baud_rate);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fAbortOnError = FALSE;
    if (!SetCommState(h, &dcb)) {
        last_error_ = static_cast<int>(GetLastError());
        return false;
    }
    return true;
}

bool SerialPort::set_dtr(bool high) {
    if (!EscapeCommFunction(as_handle(fd_), high ? SETDTR : CLRDTR)) {
        last_error_ = static_cast<int>(GetLastError());
        return false;
    }
    return true;
}

// ABORT stops transfers under way, CLEAR empties the driver's queue.
bool SerialPort::purge_rx() {
    if (saved_) saved_->read_ahead = -1;
    if (!PurgeComm(as_handle(fd_), PURGE_RXABORT | PURGE_RXCLEAR)) {
        last_error_ = static_cast<int>(GetLastError());
        return false;
    }
    return true;
}

bool SerialPort::purge_tx() {
    if (!PurgeComm(as_handle(fd_), PURGE_TXABORT | PURGE_TXCLEAR)) {
        last_error_ = static_cast<int>(GetLastError());
        return false;
    }
    return true;
}

bool SerialPort::modem_status(ModemStatus& status) {
    DWORD bits = 0;
    if (!GetCommModemStatus(as_handle(fd_), &bits)) {
        last_error_ = static_cast<int>(GetLastError());
        return false;
    }
    status.cts = bits & MS_CTS_ON;
    status.dsr = bits & MS_DSR_ON;
    status.ring = bits & MS_RING_ON;
    status.carrier = bits & MS_RLSD_ON;
    return true;
}

long SerialPort::read_available(char* buffer, size_t room) {
    if (!saved_) {
        last_error_ = ERROR_INVALID_HANDLE;
        return -1;
    }
    if (room == 0) return 0;
    size_t got = 0;
    if (saved_->read_ahead >= 0) {
        buffer[got++] = static_cast<char>(saved_->read_ahead);
        saved_->read_ahead = -1;
    }
    DWORD want = room - got > MAXDWORD ? MAXDWORD : static_cast<DWORD>(room - got);
    DWORD now = 0;
    if (want > 0 && !ReadFile(as_handle(fd_), buffer + got, want, &now, nullptr)) {
        last_error_ = static_cast<int>(GetLastError());
        return got > 0 ? static_cast<long>(got) : -1;
    }
    return static_cast<long>(got + now);
}

// The read itself is the wait: the port's time-outs make it return with the
// first byte or after timeout_ms, without polling. The byte waits in
// Saved::read_ahead for read_available.
bool SerialPort::wait_readable(unsigned timeout_ms) {
    if (!saved_) return false;
    if (saved_->read_ahead >= 0) return true;
    HANDLE h = as_handle(fd_);
    DWORD errors = 0;
    COMSTAT status{};
    if (ClearCommError(h, &errors, &status) && status.cbInQue > 0) return true;
    if (timeout_ms == 0 || !set_read_timeouts(h, timeout_ms)) return false;
    unsigned char first = 0;
    DWORD got = 0;
    BOOL ok = ReadFile(h, &first, 1, &got, nullptr);
    set_read_timeouts(h, 0);
    if (!ok || got != 1) return false;
    saved_->read_ahead = first;
    return true;
}

// WriteFile itself waits for room, up to the port's write time-out, and then
// returns with what the driver took.
long SerialPort::write(const char* data, size_t len) {
    DWORD count = len > MAXDWORD ? MAXDWORD : static_cast<DWORD>(len);
    DWORD written = 0;
    if (!WriteFile(as_handle(fd_), data, count, &written, nullptr)) {
        last_error_ = static_cast<int>(GetLastError());
        return -1;
    }
    return static_cast<long>(written);
}

bool SerialPort::wait_writable(unsigned) { return true; }

// The latency of a Windows COM port driver is set in its own properties.
bool SerialPort::set_low_latency() {
    last_error_ = ERROR_NOT_SUPPORTED;
    return false;
}

std::string SerialPort::last_error_text() const { return win32_error_text(static_cast<unsigned long>(last_error_)); }
