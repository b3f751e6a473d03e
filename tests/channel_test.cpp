// The command channel: raw writes and reads, the reply by index, and script
// execution, against the simulated board.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kespcomm/kespcomm.h"
#include "support/bus_sim.h"
#include "support/capture.h"

namespace {

class Channel : public SimBus {};

TEST_F(Channel, TwoByteWriteSendsBothBytesAndListsOneCommandAndOneReply) {
    ListingCapture listing;
    sim_board().set_pin_level(3, true);
    ASSERT_TRUE(KespComm2ByteWrite(0xE3, 0x00, 1));
    ASSERT_EQ(listing.lines.size(), 2u);
    EXPECT_NE(listing.lines[0].find("\t> 0xE3 0x00   ; \r\n"), std::string::npos) << listing.lines[0];
    EXPECT_EQ(listing.lines[1], std::string(24, ' ') + "\t<  0x01       \r\n");
    EXPECT_EQ(KespCommResultCharCount(), 1u);
    EXPECT_EQ(KespCommResultChar(0), 0x01);
    EXPECT_EQ(KespCommResultChar(1), 0x00) << "a byte past the reply reads as 0";
    EXPECT_EQ(KespCommResultChar(-1), 0x00);
}

TEST_F(Channel, ExpectedReplyLengths) {
    // No reply expected: nothing is collected and the reply line has no bytes.
    {
        ListingCapture listing;
        ASSERT_TRUE(KespComm2ByteWrite(0xAC, 0x00, 0));
        EXPECT_EQ(KespCommResultCharCount(), 0u);
        ASSERT_EQ(listing.lines.size(), 2u);
        EXPECT_EQ(listing.lines[1], std::string(24, ' ') + "\t<             \r\n");
    }
    // The reply nobody asked for is not taken for the next command's.
    // 257 wraps to 1 for the two-byte write...
    ASSERT_TRUE(KespComm2ByteWrite(0xE3, 0x00, 257));
    EXPECT_EQ(KespCommResultCharCount(), 1u);
    // ... but not for the string write: both pin reads' replies are collected.
    const uint8_t two_reads[] = {0xE3, 0x00, 0xE4, 0x00};
    ASSERT_TRUE(KespCommStringWrite(two_reads, 4, 257));
    EXPECT_EQ(KespCommResultCharCount(), 2u);
}

TEST_F(Channel, StringReadCollectsWithoutWriting) {
    sim_board().set_pin_level(4, true);
    const uint8_t two_reads[] = {0xE3, 0x00, 0xE4, 0x00};
    ASSERT_TRUE(KespCommStringWrite(two_reads, 4, 0));
    ListingCapture listing;
    KespCommStringRead(2, 100);
    EXPECT_EQ(KespCommResultCharCount(), 2u);
    EXPECT_EQ(KespCommResultChar(1), 0x01);
    ASSERT_EQ(listing.lines.size(), 1u);
    EXPECT_NE(listing.lines[0].find("\t<  0x00 0x01  ; success\r\n"), std::string::npos) << listing.lines[0];
}

TEST_F(Channel, ScriptExecution) {
    {
        const BusTrace t = trace([] { EXPECT_TRUE(KespScriptExecEx(1, 2, 0x1234)); });
        EXPECT_EQ(first_sent(t), "0xA9 0x01 0x02 0x34");
        EXPECT_EQ(t.comments,
                  std::vector<std::string>{"KespScriptExecEx(ScriptOffset=0x01, RepeatCount=0x02, flags=0x0034)"});
    }
    // Any three bytes will do; fewer fail it.
    sim_board().settings().reply_limit = 2;
    const BusTrace t = trace([] { EXPECT_FALSE(KespScriptExecEx(1, 2, 0)); });
    EXPECT_EQ(t.comments.back(), "FAILED");
}

}  // namespace
