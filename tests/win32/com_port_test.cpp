// The serial link on Windows over a COM port: the Linux kespsim's pty, mapped
// to the port named by KESPCOMM_TEST_COM_PORT (COM12, a number above 9, which
// opens only by its \\.\ name) in the Wine prefix.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "kespcomm/library.h"
#include "kespcomm/platform/serial_port_list.h"
#include "support/capture.h"
#include "support/sim_setup.h"

namespace {

class ComPort : public ::testing::Test {
protected:
    void SetUp() override {
        const char* port = std::getenv("KESPCOMM_TEST_COM_PORT");
        ASSERT_NE(port, nullptr) << "KESPCOMM_TEST_COM_PORT names the COM port of the simulated board";
        this->port = port;
        setenv("KESPCOMM_D2XX_LIBRARY", "nonexistent_ftd2xx.dll", 1);
        setenv("KESPCOMM_SERIAL_PORTS", port, 1);
        kespcomm_lazy_init();
        set_link_timings({.hold_reset_ms = 10, .version_string_ms = 2, .read_idle_ms = 40, .gross_read_ms = 120});
    }
    void TearDown() override { KespBoardDisconnect(); }
    std::string port;
    RS232_Connection& link = The_RS232_Connection;
};

TEST_F(ComPort, ConnectsAndRunsSMBusTransactions) {
    ASSERT_EQ(KespBoardConnectAnyRS232(), 1);
    EXPECT_EQ(Active_Connection, &link);
    EXPECT_EQ(std::string(link.getPortName()), port);
    EXPECT_STREQ(link.getFirmwareBanner(), "Tavro Kesp simulated board v1.0");

    for (bool native : {true, false}) {
        bKespUseNativeSMBusCommands = native;
        uint16_t word = 0;
        EXPECT_TRUE(KespSMBusReadWord(0x4e, 0xa0, &word)) << native;
        EXPECT_EQ(word, 0xfff7) << native;
        const uint8_t block[] = {0xaa, 0xbb, native ? uint8_t{0xcc} : uint8_t{0xdd}};
        EXPECT_TRUE(KespSMBusWriteBlock(0x90, 0x40, 3, block)) << native;
        uint8_t count = 0, back[8] = {};
        EXPECT_TRUE(KespSMBusReadBlock(0x90, 0x40, &count, back, sizeof back)) << native;
        EXPECT_EQ(count, 3);
        EXPECT_EQ(0, std::memcmp(back, block, 3)) << native;
    }
    bKespUseNativeSMBusCommands = false;
}

// --list names as present only the ports of the system's list that open (Wine
// lists COM1 to COM4 whatever they lead to), and calls a searched port missing
// only when it does not open: the two parts of its output agree.
TEST_F(ComPort, PortsPresentAreOnlyThoseThatOpen) {
    for (const PresentSerialPort& present : serial_ports_present())
        EXPECT_TRUE(serial_port_exists(present.path)) << present.path;
    EXPECT_TRUE(serial_port_exists(port));
    EXPECT_FALSE(serial_port_exists("COM199"));
}

class OpenComPort : public ComPort {
protected:
    void SetUp() override {
        ComPort::SetUp();
        ASSERT_TRUE(link.Try_Open_Port(0));
    }
};

TEST_F(OpenComPort, ReplyOver199BytesYields199) {
    std::string pin_reads;
    for (int i = 0; i < 250; ++i) pin_reads += std::string("\xE1\x00", 2);
    EXPECT_TRUE(link.Write(pin_reads.data(), static_cast<unsigned>(pin_reads.size()), 250));
    EXPECT_EQ(link.getReadCount(), kMaxReadCount);
}

TEST_F(OpenComPort, ShortReplyEndsByIdleTimeOut) {
    // Two one-byte replies where four bytes are asked for; the gross time-out
    // is far away, so the read ends by the idle time-out with what came.
    gnGROSS_READSTRING_TIMEOUT_msec = 5000;
    EXPECT_TRUE(link.Write("\xF3\x01\xE3\x00", 4, 0));
    EXPECT_TRUE(link.Read(4));
    EXPECT_EQ(link.getReadCount(), 2u);
    EXPECT_EQ(link.getReadBuffer(0), 1);
    EXPECT_EQ(link.getReadBuffer(1), 1);
    EXPECT_TRUE(link.IsConnected());
}

TEST_F(OpenComPort, WriteWithoutReplyLeavesNothingRead) {
    EXPECT_TRUE(link.Write("\xE2\x00", 2, 1));
    EXPECT_EQ(link.getReadCount(), 1u);
    EXPECT_TRUE(link.Write("\xF2\x01", 2, 0));
    EXPECT_EQ(link.getReadCount(), 0u);
}

TEST(ComPortNames, DefaultAndSemicolonSeparatedList) {
    unsetenv("KESPCOMM_SERIAL_PORTS");
    EXPECT_EQ(serial_port_count(), 2);
    EXPECT_EQ(serial_port_name(0), "COM1");
    EXPECT_EQ(serial_port_name(1), "COM2");
    setenv("KESPCOMM_SERIAL_PORTS", "COM3;;COM12;\\\\.\\COM4", 1);
    EXPECT_EQ(serial_port_count(), 3);
    EXPECT_EQ(serial_port_name(1), "COM12");
    EXPECT_EQ(serial_port_name(2), "\\\\.\\COM4");
    setenv("KESPCOMM_SERIAL_PORTS", ";", 1);
    EXPECT_EQ(serial_port_count(), 0);
}

TEST(ComPortNames, MissingPortSaysWhy) {
    setenv("KESPCOMM_SERIAL_PORTS", "COM199", 1);
    kespcomm_lazy_init();
    std::string debug;
    {
        DebugCapture capture;
        EXPECT_FALSE(The_RS232_Connection.Try_Open_Port(0));
        debug = capture.text;
    }
    EXPECT_NE(debug.find("Try_Open_Port(0) CreateFile failed."), std::string::npos) << debug;
    EXPECT_NE(debug.find("COM199: Error "), std::string::npos) << debug;
    EXPECT_STREQ(The_RS232_Connection.getPortName(), "COM199");
}

}  // namespace
