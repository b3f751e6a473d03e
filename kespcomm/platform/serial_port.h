// A serial port as the serial link needs it: raw 8N1, DTR control, purges,
// modem status, reads that return at once with what has arrived.
#ifndef KESPCOMM_PLATFORM_SERIAL_PORT_H
#define KESPCOMM_PLATFORM_SERIAL_PORT_H

#include <cstddef>
#include <cstdint>
#include <string>

// Line settings kept by the link between rate changes.
struct SerialLineSettings {
    int baud_rate = 0;
};

struct ModemStatus {
    bool cts = false, dsr = false, ring = false, carrier = false;
};

class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Exclusive read/write, not the controlling terminal, with an advisory
    // lock besides, so that a second program cannot take the port even where
    // exclusive use is not enforced. False with last_error() set (EBUSY when
    // another program has the port). On Windows `path` is a port name such
    // as COM3 (or a full \\.\COM3).
    bool open(const char* path);
    bool is_open() const { return fd_ >= 0; }
    int handle() const { return static_cast<int>(fd_); }  // for messages
    // Puts back the line settings (and low-latency setting) the port had
    // before open, then closes it. In a process other than the one that
    // opened it (a forked child), only closes the descriptor: the parent
    // keeps the port as it has it.
    void close();
    // Raw 8N1, no flow control, at `rate` bits per second.
    bool set_line(const SerialLineSettings& settings);
    bool set_dtr(bool high);  // fails on a terminal without modem lines
    bool purge_rx();
    bool purge_tx();
    bool modem_status(ModemStatus& status);
    // Returns at once with what has arrived (possibly 0); -1 on failure.
    long read_available(char* buffer, size_t room);
    // Waits until bytes are available or timeout_ms passes; false on time-out.
    bool wait_readable(unsigned timeout_ms);
    // Writes what the driver takes now, without waiting: the count written
    // (possibly fewer than len, possibly 0); -1 on failure.
    long write(const char* data, size_t len);
    // Waits until the driver takes more output or timeout_ms passes; false on time-out.
    bool wait_writable(unsigned timeout_ms);
    // Asks the driver to hand received bytes over at once instead of
    // gathering them (the low-latency mode of USB-serial adapters); close()
    // puts the old setting back. False, with last_error() set, where the
    // driver has no such setting (a pseudo-terminal, many plain UARTs).
    bool set_low_latency();
    int last_error() const { return last_error_; }
    std::string last_error_text() const;

private:
    intptr_t fd_ = -1;  // the file descriptor, or on Windows the HANDLE's value
    int last_error_ = 0;
    // Each layer keeps its own types behind these: posix what close() puts
    // back, win32 the byte that a wait for input has already read.
    struct Saved;
    Saved* saved_ = nullptr;
};

#endif
