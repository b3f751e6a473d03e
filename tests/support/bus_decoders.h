// The field's tools (sigrok-cli, tshark) run on capture files, and what they
// decode written in short, for the tests to compare with what was sent.
#ifndef TESTS_SUPPORT_BUS_DECODERS_H
#define TESTS_SUPPORT_BUS_DECODERS_H

#include <cstdint>
#include <string>
#include <vector>

// The standard output of a shell command, or "" when it failed.
std::string shell_output(const std::string& command);
// Whether a program of this name is on the PATH.
bool have_tool(const char* tool);
// sigrok-cli's stock I2C decoder on a VCD with signals scl and sda, in short:
// S, Sr, P, A (acknowledge), N (none), W or R with the 7-bit address in hex,
// data bytes in hex; one space between.
std::string sigrok_i2c(const std::string& vcd);
// sigrok-cli's stock SPI decoder (sck, mosi, miso, cs): the bytes of `which`
// (mosi-data or miso-data) in hex, one space between.
std::string sigrok_spi(const std::string& vcd, const char* which);
// tshark on a pcap of I2C messages: a line per record, "address flags data".
std::string tshark_i2c(const std::string& pcap);
std::string read_whole_file(const std::string& path);
// The times of scl's rising edges in a VCD written by the library (id '!').
std::vector<uint64_t> scl_rises(const std::string& vcd);

#endif
