// A serial port as the serial link needs it: raw 8N1, DTR control, purges,
// modem status, reads that return at once with what has arrived.
#ifndef KESPCOMM_PLATFORM_SERIAL_PORT_H
#define KESPCOMM_PLATFORM_SERIAL_PORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// This system's names for COM1 and COM2: the ports tried when no list is given.
std::vector<std::string> default_serial_ports();
// What separates the names in a list of ports (':' or, where names hold
// colons, ';').
char serial_port_list_separator();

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

    // Exclusive read/write, not the controlling terminal. False with last_error() set.
    // On Windows `path` is a port name such as COM3 (or a full \\.\COM3).
    bool open(const char* path);
    bool is_open() const { return fd_ >= 0; }
    int handle() const { return static_cast<int>(fd_); }  // for messages
    void close();
    // Raw 8N1, no flow control, at `rate` bits per second.
    bool set_line(const SerialLineSettings& settings);
    bool set_dtr(bool high);   // fails on a terminal without modem lines
    bool purge_rx();
    bool purge_tx();
    bool modem_status(ModemStatus& status);
    // Returns at once with what has arrived (possibly 0); -1 on failure.
    long read_available(char* buffer, size_t room);
    // Waits until bytes are available or timeout_ms passes; false on time-out.
    bool wait_readable(unsigned timeout_ms);
    long write(const char* data, size_t len);  // -1 on failure
    int last_error() const { return last_error_; }
    std::string last_error_text() const;

private:
    intptr_t fd_ = -1;  // the file descriptor, or on Windows the HANDLE's value
    int last_error_ = 0;
    // Where the only wait for bytes is a read (Windows): the byte that the
    // wait took in (-1: none), handed out by the next read_available.
    int read_ahead_ = -1;
};

#endif
