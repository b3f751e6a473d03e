// A board's name, one text for every way to reach a board:
//   usb:SERIAL          the USB device with that serial number
//   usb:#N              USB device index N (0-based, as "USB:N")
//   usb:                the first USB device with a board
//   rfc2217://HOST:PORT a serial port served over TCP with RFC 2217
//   kespd               the board server's first board
//   kespd:NAME          the board server's board opened as NAME
//   anything else       a serial device path (/dev/ttyUSB0, COM3)
// The prefixes "usb:", "rfc2217://" and "kespd" are taken in any case.
#ifndef KESPCOMM_BOARD_NAME_H
#define KESPCOMM_BOARD_NAME_H

#include <string>

struct BoardName {
    enum Kind { kInvalid, kUsbFirst, kUsbIndex, kUsbSerial, kSerialPath, kRfc2217, kServer };
    Kind kind = kInvalid;
    std::string serial;  // kUsbSerial
    int index = 0;       // kUsbIndex
    std::string path;    // kSerialPath
    std::string host;    // kRfc2217: a host name or address (an IPv6 address without its brackets)
    unsigned port = 0;   // kRfc2217: 1 to 65535
    std::string board;   // kServer: the server's board name (empty: its first board)
    std::string error;   // kInvalid: why, in words
};

// Reads a board name; null or empty names are invalid.
BoardName parse_board_name(const char* text);

// For a serial-path name that opened nothing and does not look like a path:
// the name that was probably meant, in words ("" when none). A bare word
// (KSIM1000) is a serial number without its "usb:"; a word before a colon
// that is no scheme (usbb:KSIM1000, rfc2271://host:4001) a misspelt one.
std::string board_name_hint(const std::string& text);

#endif
