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

    // Exclusive read/write, not the controlling terminal. False with last_error() set.
    bool open(const char* path);
    bool is_open() const { return fd_ >= 0; }
    int handle() const { return fd_; }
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
    int fd_ = -1;
    int last_error_ = 0;
};

#endif
