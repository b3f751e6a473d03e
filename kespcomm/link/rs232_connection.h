// A board on a serial port; its reset line is DTR (low holds reset).
#ifndef KESPCOMM_RS232_CONNECTION_H
#define KESPCOMM_RS232_CONNECTION_H

#include "link/connection.h"
#include "platform/serial_port.h"

#include <string>

class RS232_Connection : public Connection {
public:
    RS232_Connection();
    ~RS232_Connection() override;

    // Opens the index-th port of the port list (KESPCOMM_SERIAL_PORTS, else
    // COM1 and COM2: /dev/ttyS0 and /dev/ttyS1 on Linux) and searches the
    // rates for a valid banner.
    bool Try_Open_Port(int index) override;
    // Try_Open_Port with the port's path given (a search reads the port list once).
    bool Try_Open_Named(int index, const std::string& path);
    void Close() override;
    bool Hold_Reset() override;
    bool Release_Reset() override;
    bool Write(const char* str, unsigned bytecount_tx, unsigned bytecount_rx) override;
    bool Read(unsigned requested_count) override;

    bool Set_BaudRate(int rate);
    int Get_BaudRate() const;

    static const int baud_rates[5];

private:
    const LinkRules& link_rules() const override;
    void wait_input(unsigned timeout_ms) override;
    long take_input(char* buffer, unsigned room) override;
    long put_output(const char* data, unsigned len) override;
    void wait_output(unsigned timeout_ms) override;

    SerialPort hCommPort;
    SerialLineSettings commdcb;
};

// Number of serial ports the connection search covers (the entries of
// serial_port_search_list).
int serial_port_count();
// Device path of serial port `index` (0-based); "" when the list has no such entry.
std::string serial_port_name(int index);

#endif
