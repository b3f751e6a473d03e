// The console's menus. Each prints its items, reads keys from standard input
// and acts; input that ends throws InputEnded (console/input.h).
#ifndef CONSOLE_MENUS_H
#define CONSOLE_MENUS_H

#include <string>

// Set by --port: key C searches the serial ports alone, not the USB devices.
extern bool connect_serial_ports_only;

// The traffic listing's file: the one the debug and log menus open and
// name [Test_KespLogListing.lst]; --listing FILE sets it.
extern std::string listing_file_name;
extern std::string capture_file_name;  // the debug menu's bus capture (--capture FILE)
// Set by --board or KESPCOMM_BOARD: key C connects to this board alone ("": searches).
extern const char* connect_board_name;

// The SMBus menu's device hunt gives up after this many milliseconds [5000].
extern unsigned device_hunt_limit_ms;

void menu_main();
void menu_connected();
void menu_timing();
void menu_KespLog();
void menu_KespPin();
void menu_KespP8Bus();
void menu_KespSpi();
void command_stringwrite();
void menu_KespSMBus();

#endif
