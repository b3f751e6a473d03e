// The serial ports present on this system, for a person looking for a board.
#ifndef KESPCOMM_PLATFORM_SERIAL_PORT_LIST_H
#define KESPCOMM_PLATFORM_SERIAL_PORT_LIST_H

#include <string>
#include <vector>

struct PresentSerialPort {
    std::string path;    // the name to open
    std::string target;  // for a stable alias, the device it names; else ""
};

// Stable aliases first (with the device each names), then the devices, each
// group in name order. Only ports with a device behind them are listed (on
// Windows: only ports that open).
std::vector<PresentSerialPort> serial_ports_present();

// Whether a port of this name is there to open: on Windows a COM port that
// opens, or that another program holds; elsewhere a device file that exists.
bool serial_port_exists(const std::string& name);

// The ports searched when no list is given: this system's COM1 and COM2.
std::vector<std::string> default_serial_ports();
// What separates the names in a list of ports (KESPCOMM_SERIAL_PORTS): ':',
// or on Windows, where a name may hold a colon, ';'.
char serial_port_list_separator();

// The ports a connection search tries, in order: KESPCOMM_SERIAL_PORTS
// (empty names skipped), else default_serial_ports().
std::vector<std::string> serial_port_search_list();
// A list of ports as KESPCOMM_SERIAL_PORTS writes it (the names joined by the
// separator).
std::string serial_port_list_text(const std::vector<std::string>& ports);

#endif
