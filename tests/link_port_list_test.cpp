// The serial port list is read once per connection search, however long it
// is. This program counts the library's readings of KESPCOMM_SERIAL_PORTS by
// standing in for getenv (the executable's definition comes first).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

#include "kespcomm/library.h"
#include "support/sim_setup.h"

namespace {
int port_list_readings = 0;
}  // namespace

extern "C" char* getenv(const char* name) noexcept {
    using Getenv = char* (*)(const char*);
    static const Getenv real = reinterpret_cast<Getenv>(dlsym(RTLD_NEXT, "getenv"));
    if (std::strcmp(name, "KESPCOMM_SERIAL_PORTS") == 0) ++port_list_readings;
    return real(name);
}

namespace {

TEST(SerialPortList, IsReadOncePerSearch) {
    use_simulated_board();
    std::string list;
    for (int i = 0; i < 2000; ++i) list += "/nonexistent/ttyKESP" + std::to_string(i) + ":";
    setenv("KESPCOMM_SERIAL_PORTS", list.c_str(), 1);
    port_list_readings = 0;
    EXPECT_EQ(KespBoardConnectAnyRS232(), 0);
    EXPECT_EQ(port_list_readings, 1);
    EXPECT_EQ(The_RS232_Connection.Get_Port_Index(), 1999) << "every entry was tried";
    EXPECT_STREQ(The_RS232_Connection.getPortName(), "/nonexistent/ttyKESP1999");
}

}  // namespace
