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
// group in name order. Only ports with a device behind them are listed.
std::vector<PresentSerialPort> serial_ports_present();

// The ports searched when no list is given: this system's COM1 and COM2.
std::vector<std::string> default_serial_ports();

#endif
