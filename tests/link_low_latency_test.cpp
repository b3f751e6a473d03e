// The serial link's low-latency setting is put back when the port closes.
// A pseudo-terminal has no such setting, so this program's ioctl stands in
// for the driver's TIOCGSERIAL and TIOCSSERIAL; every other request goes to
// the system as it is.
#include <gtest/gtest.h>

#include <cstdarg>
#include <fcntl.h>
#include <linux/serial.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "kespcomm/library.h"
#include "sim/pty_server.h"
#include "support/sim_setup.h"

namespace {
// The stand-in driver's flags, for every port while `standing_in` is set.
bool standing_in = false;
int driver_flags = 0;
int serial_sets = 0;
}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (standing_in && (request == TIOCGSERIAL || request == TIOCSSERIAL)) {
        auto* serial = static_cast<serial_struct*>(arg);
        if (request == TIOCGSERIAL) {
            *serial = serial_struct{};
            serial->flags = driver_flags;
        } else {
            driver_flags = serial->flags;
            ++serial_sets;
        }
        return 0;
    }
    return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
}

namespace {

constexpr int kLowLatency = static_cast<int>(ASYNC_LOW_LATENCY);

class LowLatency : public ::testing::Test {
protected:
    void SetUp() override {
        kespcomm_lazy_init();
        set_link_timings({.hold_reset_ms = 10, .version_string_ms = 2, .read_idle_ms = 40, .gross_read_ms = 120});
        std::string error;
        ASSERT_TRUE(server.start(&error)) << error;
        setenv("KESPCOMM_SERIAL_PORTS", server.slave_path().c_str(), 1);
        serial_sets = 0;
        standing_in = true;
        serial_sets = 0;
    }
    void TearDown() override {
        The_RS232_Connection.Close();
        standing_in = false;
        unsetenv("KESPCOMM_SERIAL_PORTS");
    }
    kespsim::PtyServer server;
};

TEST_F(LowLatency, SetWhileOpenAndPutBackOnClose) {
    const int other_flags = 0x0100;  // a flag of the driver's own, left alone
    driver_flags = other_flags;
    ASSERT_TRUE(The_RS232_Connection.Try_Open_Port(0));
    EXPECT_EQ(driver_flags, other_flags | kLowLatency) << "on while the link has the port";
    EXPECT_TRUE(The_RS232_Connection.Write("\xA6\x80", 2, 2));
    EXPECT_EQ(The_RS232_Connection.getReadCount(), 2u);
    The_RS232_Connection.Close();
    EXPECT_EQ(driver_flags, other_flags);
}

TEST_F(LowLatency, AlreadyOnStaysOnAndIsNotTouched) {
    driver_flags = kLowLatency;
    ASSERT_TRUE(The_RS232_Connection.Try_Open_Port(0));
    The_RS232_Connection.Close();
    EXPECT_EQ(driver_flags, kLowLatency);
    EXPECT_EQ(serial_sets, 0);
}

}  // namespace
