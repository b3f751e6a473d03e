// SMBus round trips over the serial link, to the simulated board served on a
// pseudo-terminal (the pty delivers replies as the board thread writes them).
#include <gtest/gtest.h>

#include <cstdlib>

#include "kespcomm/library.h"
#include "sim/d2xx_standin.h"
#include "sim/pty_server.h"
#include "support/bus_sim.h"
#include "support/sim_setup.h"

namespace {

constexpr int kGeneric = 0x90;
constexpr int kQV6204 = 0x4E;

class PtySim : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server.start(&error)) << error;
        use_simulated_board(server.slave_path().c_str(),
                            {.version_string_ms = 20, .read_idle_ms = 50, .gross_read_ms = 300});
        kespsim::standin::set_device_count(0);  // no USB board: the serial port it is
        ASSERT_EQ(KespBoardConnect(), 1);
        ASSERT_EQ(Active_Connection->getType(), ct_KESP232);
        ASSERT_TRUE(KespSupportsNativeSMBusCommands());
    }
    void TearDown() override {
        disconnect_sim_board();
        server.stop();
    }

    kespsim::PtyServer server;
};

TEST_F(PtySim, WordsInBothForms) {
    for (bool native : {false, true}) {
        SCOPED_TRACE(native ? "native" : "portable");
        bKespUseNativeSMBusCommands = native;
        uint16_t w = 0;
        ASSERT_TRUE(KespSMBusReadWord(kQV6204, 0xA0, &w));
        EXPECT_EQ(w, 0xFFF7);
        const uint16_t word = native ? 0x6703 : 0x4502;
        ASSERT_TRUE(KespSMBusWriteWord(kQV6204, 0x26, word));  // IL1
        const uint16_t chip = server.with_board([](kespsim::Board& b) { return b.qv6204().read_register(0xA6); });
        EXPECT_EQ(chip, 0xF000 | (word & 0xFF) << 8 | word >> 8);
        ASSERT_TRUE(KespSMBusReadWord(kQV6204, 0xA6, &w));
        EXPECT_EQ(w, uint16_t((chip & 0xFF) << 8 | chip >> 8));
    }
}

TEST_F(PtySim, BlocksInBothForms) {
    for (bool native : {false, true}) {
        SCOPED_TRACE(native ? "native" : "portable");
        bKespUseNativeSMBusCommands = native;
        const Bytes data = counting(native ? 250 : 150, native ? 0x20 : 0x40);
        const uint8_t cmd = native ? 0x61 : 0x62;
        ASSERT_TRUE(KespSMBusWriteBlock(kGeneric, cmd, unsigned(data.size()), data.data()));
        const Bytes stored = server.with_board([&](kespsim::Board& b) { return b.generic_device().stored(cmd); });
        ASSERT_EQ(stored.size(), data.size() + 1);
        EXPECT_EQ(Bytes(stored.begin() + 1, stored.end()), data);

        uint8_t count = 0;
        Bytes buf(256, 0xEE);
        ASSERT_TRUE(KespSMBusReadBlock(kGeneric, cmd, &count, buf.data(), 256));
        EXPECT_EQ(count, data.size());
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + data.size()), data);
        if (native) {
            count = 0;
            std::fill(buf.begin(), buf.end(), 0xEE);
            ASSERT_TRUE(KespSMBusReadBlockPEC(kGeneric, cmd, &count, buf.data(), 256));
            EXPECT_EQ(Bytes(buf.begin(), buf.begin() + data.size()), data);
        }
    }
}

}  // namespace
