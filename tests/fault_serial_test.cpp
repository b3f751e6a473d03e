// Faults on a serial board (a pseudo-terminal served from this process): a
// board whose line goes away is KESP_FAULT_BOARD_GONE, for every call after
// as well.
#include <gtest/gtest.h>

#include <cerrno>

#include "kespcomm/library.h"
#include "sim/pty_server.h"
#include "support/sim_setup.h"

namespace {

class SerialFaults : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }
    void TearDown() override {
        KespBoardDisconnect();
        restore_initial_state();
    }
    kespsim::PtyServer server;
};

TEST_F(SerialFaults, ABoardWhoseLineWentAwayIsGoneForEveryCall) {
    use_simulated_board(server.slave_path().c_str());
    ASSERT_EQ(KespBoardConnectAnyRS232(), 1);
    KespSMBusData d{};
    ASSERT_TRUE(KespSMBusTransfer(0x48, KESP_SMBUS_READ, 0x10, KESP_SMBUS_BYTE_DATA, &d, false));
    server.stop();
    EXPECT_FALSE(KespSMBusTransfer(0x48, KESP_SMBUS_READ, 0x10, KESP_SMBUS_BYTE_DATA, &d, false));
    EXPECT_EQ(KespLastFault(), KESP_FAULT_BOARD_GONE) << KespFaultText(KespLastFault());
    uint32_t hz = 0;
    EXPECT_FALSE(KespI2CGetClockHz(&hz));
    EXPECT_EQ(KespLastFault(), KESP_FAULT_BOARD_GONE);
    EXPECT_EQ(KespFaultErrno(KespLastFault()), ENODEV);
    uint16_t w = 0;
    EXPECT_FALSE(KespSMBusReadWord(0x90, 0x10, &w));
    EXPECT_EQ(KespLastFault(), KESP_FAULT_BOARD_GONE);
}

}  // namespace
