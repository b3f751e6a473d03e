// A reply longer than the reply buffer must not leak into the next exchange.
#include <gtest/gtest.h>

#include <vector>

#include "kespcomm/kespcomm.h"
#include "support/bus_sim.h"

namespace {
using StaleReply = SimBus;

TEST_F(StaleReply, RestOfAnOverlongReplyIsNotTakenForTheNextReply) {
    KespPinWrite(3, 1);
    // 100 bytes exchanged: a reply of 200 bytes, of which the buffer takes 199.
    std::vector<uint8_t> mosi(100, 0x5A), miso(100, 0);
    EXPECT_FALSE(KespSpiTransfer(100, mosi.data(), miso.data()));
    EXPECT_EQ(KespPinRead(3), 1);
    EXPECT_EQ(KespCommResultCharCount(), 1u);
    uint16_t word = 0;
    EXPECT_TRUE(KespSMBusReadWord(0x4E, 0xA0, &word));
    EXPECT_EQ(word, 0xFFF7);
}
}  // namespace
