// SMBus byte and word transactions in both forms, the dispatchers, the
// capability query and the I2C write-and-read, against the simulated board.
#include <gtest/gtest.h>

#include <functional>

#include "kespcomm/library.h"
#include "support/bus_sim.h"
#include "support/capture.h"

namespace {

// Gives these tests a suite name of their own and adds no behaviour to SimBus. Several tests write
// the library's global mask, its native switch and the board's settings directly, so a new test
// should set the form it needs before its first call instead of counting on a default.
class SmbusSim : public SimBus {};

constexpr int kGeneric = 0x90;  // the simulated generic SMBus device
// An 8-bit address with the read bit clear: writes go to 0x4E and reads to 0x4F, as the listing
// test shows.
constexpr int kQV6204 = 0x4E;
constexpr int kAbsent = 0x70;  // nobody answers here

// One row of a transaction table: the call to make and everything it must leave in the trace. The
// calls capture local variables by reference, so a table must not outlive the test that builds it.
struct TransactionCase {
    const char* name;
    std::function<bool()> call;
    // The whole command string, compared byte for byte.
    Bytes sent;
    // Length of the whole reply, status bytes included. In the portable form a start, a written
    // byte and a stop each give one byte and a read byte gives two, so a quick read is 1 + 1 + 2 +
    // 1 = 5. In the native form it is the data plus one status byte.
    size_t reply_len;
    const char* first_comment;
    const char* last_comment;  // nullptr: only the first comment
};

// The ASSERT lines return from this helper alone, so after a bad row the table loop still goes on
// to the next one. They also guard the indexing and the front() call that follow them.
void expect_transaction(const TransactionCase& c, const BusTrace& t, bool result) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(result);
    ASSERT_EQ(t.exchanges.size(), 1u) << "one command string per transaction";
    EXPECT_EQ(hex(t.exchanges[0].sent), hex(c.sent));
    EXPECT_EQ(t.exchanges[0].reply.size(), c.reply_len);
    ASSERT_FALSE(t.comments.empty());
    EXPECT_EQ(t.comments.front(), c.first_comment);
    // The exact count matters: a stray "FAILED" or a second result comment breaks the row even
    // when the first comment is right.
    EXPECT_EQ(t.comments.size(), c.last_comment ? 2u : 1u);
    if (c.last_comment) {
        EXPECT_EQ(t.comments.back(), c.last_comment);
    }
}

// The generic device holds {0x01, c} for every command c until written, and
// gives the bytes back in order: a byte read of c gives 0x01, a word read 0xNN01.
TEST_F(SmbusSim, PortableRowsOfPrimitives) {
    // Targets for the reading calls. Their values are not compared here; the "received" comment of
    // a row shows what was decoded. The read rows use commands 0x33 and 0x34, which no row writes,
    // so the device still holds its initial bytes there: {0x01, 0x34} read low byte first is
    // 0x3401.
    uint8_t b = 0;
    uint16_t w = 0;
    const TransactionCase cases[] = {
        {"quick write",
         [] { return KespSMBusQuick_portable(0x90); },
         {0xA0, 0x00, 0xA1, 0x90, 0xA3, 0x00},
         3,
         "KespSMBusQuick_portable(addr=0x90)",
         nullptr},
        {"quick read",
         [] { return KespSMBusQuick_portable(0x91); },
         {0xA0, 0x00, 0xA1, 0x91, 0xA2, 0x00, 0xA3, 0x00},
         5,
         "KespSMBusQuick_portable(addr=0x91)",
         nullptr},
        {"send byte clears the read bit",
         [] { return KespSMBusSendByte_portable(0x91, 0x05); },
         {0xA0, 0x00, 0xA1, 0x90, 0xA1, 0x05, 0xA3, 0x00},
         4,
         "KespSMBusSendByte_portable(addr=0x91, cmd=0x05)",
         nullptr},
        {"receive byte sets the read bit",
         [&] { return KespSMBusReceiveByte_portable(0x90, &b); },
         {0xA0, 0x00, 0xA1, 0x91, 0xA2, 0x00, 0xA3, 0x00},
         5,
         "KespSMBusReceiveByte_portable(addr=0x90)",
         "received 0x01 = 1"},
        {"write byte keeps 8 bits",
         [] { return KespSMBusWriteByte_portable(0x91, 0x12, 0x1AB); },
         {0xA0, 0x00, 0xA1, 0x90, 0xA1, 0x12, 0xA1, 0xAB, 0xA3, 0x00},
         5,
         "KespSMBusWriteByte_portable(addr=0x91, cmd=0x12, data=0xab)",
         nullptr},
        {"write word low byte first",
         [] { return KespSMBusWriteWord_portable(0x90, 0x10, 0x51234); },
         {0xA0, 0x00, 0xA1, 0x90, 0xA1, 0x10, 0xA1, 0x34, 0xA1, 0x12, 0xA3, 0x00},
         6,
         "KespSMBusWriteWord_portable(addr=0x90, cmd=0x10, data=0x1234)",
         nullptr},
        {"read byte",
         [&] { return KespSMBusReadByte_portable(0x91, 0x33, &b); },
         {0xA0, 0x00, 0xA1, 0x90, 0xA1, 0x33, 0xA0, 0x01, 0xA1, 0x91, 0xA2, 0x00, 0xA3, 0x00},
         8,
         "KespSMBusReadByte_portable(addr=0x91, cmd=0x33)",
         "received 0x01 = 1"},
        {"read word",
         [&] { return KespSMBusReadWord_portable(0x90, 0x34, &w); },
         {0xA0, 0x00, 0xA1, 0x90, 0xA1, 0x34, 0xA0, 0x01, 0xA1, 0x91, 0xA2, 0x01, 0xA2, 0x00, 0xA3, 0x00},
         10,
         "KespSMBusReadWord_portable(addr=0x90, cmd=0x34)",
         "received 0x3401 = 13313"},
        {"process call",
         [&] { return KespSMBusProcessCall_portable(0x90, 0x35, 0xBEEF, &w); },
         {0xA0, 0x00, 0xA1, 0x90, 0xA1, 0x35, 0xA1, 0xEF, 0xA1, 0xBE,
          0xA0, 0x01, 0xA1, 0x91, 0xA2, 0x01, 0xA2, 0x00, 0xA3, 0x00},
         12,
         "KespSMBusProcessCall_portable(addr=0x90, cmd=0x35, data=0xbeef)",
         "received 0xbeef = 48879"},
    };
    for (const TransactionCase& c : cases) {
        bool result = false;
        // The call's result comes out through the captured variable, since trace() hands back the
        // bus record.
        BusTrace t = trace([&] { result = c.call(); });
        expect_transaction(c, t, result);
    }
}

// The native form packs a transaction into 0xA0 0x05, the number of bytes to write, the number to
// read, the address and the data. The address is not counted: send byte has a write count of 1 for
// 0x05 alone. The read bit is cleared even for reads, as the read count already tells the
// direction; quick differs, since its address bit is all it carries.
TEST_F(SmbusSim, NativeCommands) {
    uint8_t b = 0;
    uint16_t w = 0;
    const TransactionCase cases[] = {
        {"quick keeps the address as given",
         [] { return KespSMBusQuick_native(0x91); },
         {0xA0, 0x03, 0x91},
         1,
         "KespSMBusQuick_native(addr=0x91)",
         nullptr},
        {"send byte",
         [] { return KespSMBusSendByte_native(0x91, 0x05); },
         {0xA0, 0x05, 0x01, 0x00, 0x90, 0x05},
         1,
         "KespSMBusSendByte_native(addr=0x91, cmd=0x05)",
         nullptr},
        {"receive byte clears the read bit",
         [&] { return KespSMBusReceiveByte_native(0x91, &b); },
         {0xA0, 0x05, 0x00, 0x01, 0x90},
         2,
         "KespSMBusReceiveByte_native(addr=0x91)",
         "received 0x01 = 1"},
        {"write byte",
         [] { return KespSMBusWriteByte_native(0x90, 0x12, 0xAB); },
         {0xA0, 0x05, 0x02, 0x00, 0x90, 0x12, 0xAB},
         1,
         "KespSMBusWriteByte_native(addr=0x90, cmd=0x12, data=0xab)",
         nullptr},
        {"write word low byte first",
         [] { return KespSMBusWriteWord_native(0x90, 0x10, 0x1234); },
         {0xA0, 0x05, 0x03, 0x00, 0x90, 0x10, 0x34, 0x12},
         1,
         "KespSMBusWriteWord_native(addr=0x90, cmd=0x10, data=0x1234)",
         nullptr},
        {"read byte",
         [&] { return KespSMBusReadByte_native(0x90, 0x33, &b); },
         {0xA0, 0x05, 0x01, 0x01, 0x90, 0x33},
         2,
         "KespSMBusReadByte_native(addr=0x90, cmd=0x33)",
         "received 0x01 = 1"},
        {"read word",
         [&] { return KespSMBusReadWord_native(0x90, 0x34, &w); },
         {0xA0, 0x05, 0x01, 0x02, 0x90, 0x34},
         3,
         "KespSMBusReadWord_native(addr=0x90, cmd=0x34)",
         "received 0x3401 = 13313"},
        {"process call",
         [&] { return KespSMBusProcessCall_native(0x90, 0x35, 0xBEEF, &w); },
         {0xA0, 0x05, 0x03, 0x02, 0x90, 0x35, 0xEF, 0xBE},
         3,
         "KespSMBusProcessCall_native(addr=0x90, cmd=0x35, data=0xbeef)",
         "received 0xbeef = 48879"},
    };
    // Set before the calls because a native function without its mask bit runs the portable form,
    // which would give other bytes and other comments. Taking the mask from the board's settings
    // avoids a capability query on the bus.
    nKespNativeSMBusCommandsBitmask = sim_board().settings().native_mask;
    for (const TransactionCase& c : cases) {
        bool result = false;
        BusTrace t = trace([&] { result = c.call(); });
        expect_transaction(c, t, result);
    }
}

// The QV6204 sends its registers high byte first; SMBus takes the first byte as the low one.
TEST_F(SmbusSim, WordsAreAssembledLowByteFirstInBothForms) {
    // The query fills in the mask that the native pass depends on. It also turns the native switch
    // on, which the loop then sets for itself on each pass.
    ASSERT_TRUE(KespSupportsNativeSMBusCommands());
    const uint16_t chip_th1 = sim_board().qv6204().read_register(0xA0);
    // Pins the chip's starting value, so that the swapped 0xFFF7 expected below is known to come
    // from byte order: the chip sends 0xF7 first, and that becomes the low byte.
    ASSERT_EQ(chip_th1, 0xF7FF);
    for (bool native : {false, true}) {
        SCOPED_TRACE(native ? "native" : "portable");
        bKespUseNativeSMBusCommands = native;
        uint16_t w = 0;
        ASSERT_TRUE(KespSMBusReadWord(kQV6204, 0xA0, &w));
        EXPECT_EQ(w, 0xFFF7);

        // SMBus word 0x3401 goes out as 0x01 then 0x34: the chip's TL1 takes 0x0134.
        const uint16_t word = native ? 0x5602 : 0x3401;
        // The two passes write different words, so the second cannot succeed on what the first
        // left behind.
        ASSERT_TRUE(KespSMBusWriteWord(kQV6204, 0x22, word));
        const uint16_t chip = sim_board().qv6204().read_register(0xA2);
        // The register reads back with its top four bits set. For 0x3401 the chip holds 0xF000 |
        // 0x0100 | 0x34 = 0xF134; for 0x5602 it holds 0xF256.
        EXPECT_EQ(chip, 0xF000 | (word & 0xFF) << 8 | word >> 8);
        ASSERT_TRUE(KespSMBusReadWord(kQV6204, 0xA2, &w));
        // Swapped once more on the way back: 0xF134 is read as the SMBus word 0x34F1.
        EXPECT_EQ(w, uint16_t((chip & 0xFF) << 8 | chip >> 8));
    }
}

TEST_F(SmbusSim, RoundTripsThroughTheGenericDeviceInBothForms) {
    ASSERT_TRUE(KespSupportsNativeSMBusCommands());
    for (bool native : {false, true}) {
        SCOPED_TRACE(native ? "native" : "portable");
        bKespUseNativeSMBusCommands = native;
        // A separate command for each pass keeps the first pass's stored bytes out of the second.
        const uint8_t cmd = native ? 0x41 : 0x42;
        ASSERT_TRUE(KespSMBusWriteWord(kGeneric, cmd, 0xC0DE));
        // Checks the order inside the device as well. A write and a read that both swapped the
        // bytes would still round-trip, but would store 0xC0 0xDE.
        EXPECT_EQ(hex(sim_board().generic_device().stored(cmd)), "0xDE 0xC0");
        uint16_t w = 0;
        ASSERT_TRUE(KespSMBusReadWord(kGeneric, cmd, &w));
        EXPECT_EQ(w, 0xC0DE);

        ASSERT_TRUE(KespSMBusWriteByte(kGeneric, cmd, 0x5A));
        uint8_t b = 0;
        ASSERT_TRUE(KespSMBusReadByte(kGeneric, cmd, &b));
        EXPECT_EQ(b, 0x5A);

        // Send byte only selects a command, and the receive byte after it reads from that command.
        // The two calls must stay next to each other, as another write to the device would move
        // the selection.
        ASSERT_TRUE(KespSMBusSendByte(kGeneric, 0x77));
        ASSERT_TRUE(KespSMBusReceiveByte(kGeneric, &b));
        EXPECT_EQ(b, 0x01);  // command 0x77 still holds its initial {0x01, 0x77}
        EXPECT_TRUE(KespSMBusQuick(kGeneric));
        EXPECT_FALSE(KespSMBusQuick(kAbsent));

        ASSERT_TRUE(KespSMBusProcessCall(kGeneric, cmd, 0x1357, &w));
        EXPECT_EQ(w, 0x1357);
    }
}

TEST_F(SmbusSim, FailuresLeaveOutputsAloneAndSayFailed) {
    ASSERT_TRUE(KespSupportsNativeSMBusCommands());
    for (bool native : {false, true}) {
        SCOPED_TRACE(native ? "native" : "portable");
        bKespUseNativeSMBusCommands = native;
        // Values the device is not asked for, so an output touched by a failed call shows up.
        uint8_t b = 0x99;
        uint16_t w = 0x9999;
        BusTrace t = trace([&] {
            EXPECT_FALSE(KespSMBusReadByte(kAbsent, 0x10, &b));
            EXPECT_FALSE(KespSMBusReadWord(kAbsent, 0x10, &w));
            EXPECT_FALSE(KespSMBusWriteWord(kAbsent, 0x10, 0x1234));
        });
        EXPECT_EQ(b, 0x99);
        EXPECT_EQ(w, 0x9999);
        // Three calls with two comments each: the call's own at the even indexes and "FAILED" at
        // 1, 3 and 5. The ASSERT keeps the loop from indexing past the end.
        ASSERT_EQ(t.comments.size(), 6u);
        for (size_t i = 1; i < 6; i += 2) {
            EXPECT_EQ(t.comments[i], "FAILED");
        }
    }
}

// The device acknowledges its write address and command but not its read address.
TEST_F(SmbusSim, PortableReadByteFailsOnAnUnacknowledgedReadAddress) {
    // The fifth status is 0xA1 where an acknowledged byte gives 0xB1. The reply has the full eight
    // bytes of a good read byte, so it is the status that must cause the failure, not the length;
    // the 0xFF in the data place must not reach b.
    ScriptedLink link({{0xB0, 0xB1, 0xB1, 0xB0, 0xA1, 0xFF, 0xA2, 0xB3}});
    uint8_t b = 0x99;
    const BusTrace t = trace([&] { EXPECT_FALSE(KespSMBusReadByte_portable(kGeneric, 0x10, &b)); });
    EXPECT_EQ(b, 0x99);
    ASSERT_FALSE(t.comments.empty());
    EXPECT_EQ(t.comments.back(), "FAILED");
}

// Separates "could not ask" from "asked and not supported". A query that never leaves keeps the
// earlier mask and both flags; the one-byte answer in NativeSupportByMask does overwrite them.
TEST_F(SmbusSim, CapabilityQueryThatCannotBeSentChangesNothing) {
    ASSERT_TRUE(KespSupportsNativeSMBusCommands());
    const uint16_t mask = nKespNativeSMBusCommandsBitmask;
    ScriptedLink link({});
    // From here on the link takes no writes, so the query fails before there is a reply to judge.
    link.writes_accepted = 0;
    EXPECT_FALSE(KespSupportsNativeSMBusCommands());
    EXPECT_EQ(nKespNativeSMBusCommandsBitmask, mask);
    EXPECT_TRUE(bKespSupportsNativeSMBusCommands);
    EXPECT_TRUE(bKespUseNativeSMBusCommands);
}

TEST_F(SmbusSim, CutShortOrOverlongRepliesFail) {
    uint16_t w = 0x9999;
    // Takes one byte off each reply: the portable read word gets 9 of its 10 bytes, the native one
    // 2 of its 3.
    sim_board().settings().reply_drop = 1;
    EXPECT_FALSE(KespSMBusReadWord_portable(kQV6204, 0xA0, &w));
    // Includes bit 0x0020, which the native read word needs. Without it the next call would fall
    // back and test the portable form twice.
    nKespNativeSMBusCommandsBitmask = 0x01EB;
    EXPECT_FALSE(KespSMBusReadWord_native(kQV6204, 0xA0, &w));
    EXPECT_EQ(w, 0x9999);
    sim_board().settings().reply_drop = 0;

    // Replies the board does not give: one byte too many.
    {
        // A good ten-byte reply followed by a second 0xB3.
        ScriptedLink link({{0xB0, 0xB1, 0xB1, 0xB0, 0xB1, 0xCC, 0xB2, 0xF0, 0xB2, 0xB3, 0xB3}});
        EXPECT_FALSE(KespSMBusReadWord_portable(kGeneric, 0x10, &w));
    }
    {
        // The native reply should be low byte, high byte, status; here an extra byte stands before
        // the status.
        ScriptedLink link({{0x34, 0x12, 0x00, 0xB0}});
        EXPECT_FALSE(KespSMBusReadWord_native(kGeneric, 0x10, &w));
    }
    {
        // The portable script from above without its extra byte. Its success shows that the length
        // alone made the other one fail. The low byte 0xCC comes first, then 0xF0.
        ScriptedLink link({{0xB0, 0xB1, 0xB1, 0xB0, 0xB1, 0xCC, 0xB2, 0xF0, 0xB2, 0xB3}});
        EXPECT_TRUE(KespSMBusReadWord_portable(kGeneric, 0x10, &w));
        EXPECT_EQ(w, 0xF0CC);
    }
    EXPECT_NE(w, 0x9999);
}

// The listing of one portable read-word: its comment, one command line of
// sixteen bytes (two per line), the ten-byte reply, the result comment.
TEST_F(SmbusSim, PortableReadWordListing) {
    ListingCapture listing;
    uint16_t w = 0;
    ASSERT_TRUE(KespSMBusReadWord_portable(kQV6204, 0xA0, &w));
    // The width of the time stamp column. Stamped lines are compared from column 24 on, since the
    // stamp differs from run to run; continuation lines must have this column blank.
    const std::string blank(24, ' ');
    std::vector<std::string> lines;
    for (const std::string& l : listing.lines) lines.push_back(l);
    // Blank line, comment, 16 command bytes in 8 lines, 10 reply bytes in 5 lines, blank line,
    // result: 17 lines, indexes 0 to 16. An ASSERT, because the checks below index directly.
    ASSERT_EQ(lines.size(), 1u + 1 + 8 + 5 + 1 + 1);
    EXPECT_EQ(lines[0], "\r\n");
    EXPECT_EQ(lines[1].substr(24), "\t              KespSMBusReadWord_portable(addr=0x4e, cmd=0xa0)\r\n");
    EXPECT_NE(lines[1].substr(0, 24), blank) << "stamped";
    EXPECT_EQ(lines[2].substr(24), "\t> 0xA0 0x00   ; \r\n");
    const char* continuation[] = {"> 0xA1 0x4E", "> 0xA1 0xA0", "> 0xA0 0x01", "> 0xA1 0x4F",
                                  "> 0xA2 0x01", "> 0xA2 0x00", "> 0xA3 0x00"};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(lines[3 + i], blank + "\t" + continuation[i] + "   ;\r\n");
    EXPECT_EQ(lines[10], blank + "\t<  0xB0 0xB1  \r\n");
    const char* reply[] = {"<  0xB1 0xB0", "<  0xB1 0xF7", "<  0xB2 0xFF", "<  0xB2 0xB3"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(lines[11 + i], blank + "\t" + reply[i] + "  ;\r\n");
    EXPECT_EQ(lines[15], "\r\n");
    EXPECT_EQ(lines[16], blank + "\t              received 0xfff7 = 65527\r\n");
}

// The capability query and what each mask makes the dispatchers do.
TEST_F(SmbusSim, NativeSupportByMask) {
    struct Case {
        const char* name;
        uint16_t board_mask;
        bool board_native;  // false: the board answers the query with one byte
        // The mask the library ends up with, which is not always the board's: a one-byte answer
        // leaves 0x0003 although the board is set to 0x01EB.
        uint16_t mask;
        // Needs more than a non-zero mask: both 0x0028 and the 0x0003 of the short answer count as
        // no support.
        bool support;
        // First two bytes of the first command of: quick, read word, block write (3 bytes), block read.
        Bytes quick, read_word, write_block, read_block;
    } cases[] = {
        {"0x29: quick native, write-then-read, no block read",
         0x0029,
         true,
         0x0029,
         true,
         {0xA0, 0x03},
         {0xA0, 0x05},
         {0xA0, 0x05},
         {0xA0, 0x00}},
        {"everything", 0x01EB, true, 0x01EB, true, {0xA0, 0x03}, {0xA0, 0x05}, {0xA0, 0x06}, {0xA0, 0x07}},
        {"one-byte answer", 0x01EB, false, 0x0003, false, {0xA0, 0x00}, {0xA0, 0x00}, {0xA0, 0x00}, {0xA0, 0x00}},
        {"0x28: no basic primitives",
         0x0028,
         true,
         0x0028,
         false,
         {0xA0, 0x00},
         {0xA0, 0x00},
         {0xA0, 0x00},
         {0xA0, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both settings must be in place before the query, which is what carries them into the
        // library's globals.
        sim_board().settings().native_mask = c.board_mask;
        sim_board().settings().native_commands = c.board_native;
        BusTrace q = trace([&] { EXPECT_EQ(KespSupportsNativeSMBusCommands(), c.support); });
        EXPECT_EQ(q.comments, std::vector<std::string>{"KespSupportsNativeSMBusCommands()"});
        ASSERT_EQ(q.sent().size(), 1u);
        EXPECT_EQ(hex(q.sent()[0]), "0xA0 0x02");
        EXPECT_EQ(nKespNativeSMBusCommandsBitmask, c.mask);
        EXPECT_EQ(bKespSupportsNativeSMBusCommands, c.support);
        EXPECT_EQ(bKespUseNativeSMBusCommands, c.support);

        // Outputs the calls need but nobody reads: this part checks what is sent, not what comes
        // back.
        uint16_t w;
        uint8_t count, data[8];
        const uint8_t block[3] = {1, 2, 3};
        const std::pair<std::function<void()>, Bytes> calls[] = {
            {[] { KespSMBusQuick(kGeneric); }, c.quick},
            {[&] { KespSMBusReadWord(kGeneric, 0x10, &w); }, c.read_word},
            {[&] { KespSMBusWriteBlock(kGeneric, 0x10, 3, block); }, c.write_block},
            {[&] { KespSMBusReadBlock(kGeneric, 0x10, &count, data, sizeof data); }, c.read_block},
        };
        for (const auto& [call, first] : calls) {
            std::vector<Bytes> sent = trace(call).sent();
            // After the short answer to the query the next command resynchronises first.
            if (!c.support && !sent.empty() && hex(sent[0]) == "0xA6 0x80 0xA6 0x80") sent.erase(sent.begin());
            ASSERT_FALSE(sent.empty());
            ASSERT_GE(sent[0].size(), 2u);
            // Two bytes are enough to tell the command and so the form; the full strings are
            // covered by the tables above.
            EXPECT_EQ(hex(Bytes(sent[0].begin(), sent[0].begin() + 2)), hex(first));
        }
    }
}

TEST_F(SmbusSim, NativeFormsFallBackToPortableWithoutTheirMaskBit) {
    // Lacks 0x0020, which the native read word needs, and the bit for the native quick, so both
    // calls below must fall back.
    nKespNativeSMBusCommandsBitmask = 0x0003;
    uint16_t w = 0;
    BusTrace t = trace([&] {
        EXPECT_TRUE(KespSMBusReadWord_native(kQV6204, 0xA0, &w));
        EXPECT_TRUE(KespSMBusQuick_native(kQV6204));
    });
    EXPECT_EQ(w, 0xFFF7);
    // The comments name the portable functions alone, so the fallback happens before the native
    // form writes a comment of its own.
    EXPECT_EQ(t.comments, (std::vector<std::string>{"KespSMBusReadWord_portable(addr=0x4e, cmd=0xa0)",
                                                    "received 0xfff7 = 65527", "KespSMBusQuick_portable(addr=0x4e)"}));

    nKespNativeSMBusCommandsBitmask = 0x0020;  // write-then-read but no native quick
    t = trace([&] { EXPECT_TRUE(KespSMBusQuick_native(kQV6204)); });
    EXPECT_EQ(first_sent(t), "0xA0 0x00 0xA1 0x4E 0xA3 0x00");
}

TEST_F(SmbusSim, AlertResponseAndHostNotify) {
    ASSERT_TRUE(KespSupportsNativeSMBusCommands());
    for (bool native : {false, true}) {
        SCOPED_TRACE(native ? "native" : "portable");
        bKespUseNativeSMBusCommands = native;
        // Makes the simulated device 0x90 answer at the alert response address. The byte read
        // there is the device's own address, which is what ends up in who.
        sim_board().settings().alert_from = 0x90;
        uint8_t who = 0;
        BusTrace t = trace([&] { EXPECT_TRUE(KespSMBusAlertResponse(&who)); });
        EXPECT_EQ(who, 0x90);
        EXPECT_EQ(first_sent(t), native ? "0xA0 0x05 0x00 0x01 0x18" : "0xA0 0x00 0xA1 0x19 0xA2 0x00 0xA3 0x00");

        // Nobody listens at the host address 0x10 on this bus: the bytes are what counts.
        t = trace([&] { EXPECT_FALSE(KespSMBusWriteToHost(0x90, 0xABCD)); });
        // Host notify has the shape of a write word to 0x10, with the sender's address 0x90 in the
        // command's place and 0xABCD following low byte first.
        EXPECT_EQ(first_sent(t), native ? "0xA0 0x05 0x03 0x00 0x10 0x90 0xCD 0xAB"
                                        : "0xA0 0x00 0xA1 0x10 0xA1 0x90 0xA1 0xCD 0xA1 0xAB 0xA3 0x00");
    }
}

// ---- I2C write-and-read ----

TEST_F(SmbusSim, I2CWriteAndReadPortableSendsOnePrimitivePerCommand) {
    struct Case {
        const char* name;
        int addr;
        std::vector<uint8_t> write;
        unsigned read;
        std::vector<std::string> sent;
    } cases[] = {
        {"write two, read one",
         0x90,
         {0x01, 0x02},
         1,
         {"0xA0 0x00", "0xA1 0x90", "0xA1 0x01", "0xA1 0x02", "0xA0 0x01", "0xA1 0x91", "0xA2 0x00", "0xA3 0x00"}},
        {"read three", 0x90, {}, 3, {"0xA0 0x00", "0xA1 0x91", "0xA2 0x01", "0xA2 0x01", "0xA2 0x00", "0xA3 0x00"}},
        {"address only", 0x91, {}, 0, {"0xA0 0x00", "0xA1 0x90", "0xA3 0x00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t received[4] = {};
        // Starts at a count that no case expects, so that the zero of "address only" proves the
        // call wrote it.
        unsigned count = 99;
        bool ok = false;
        BusTrace t = trace([&] {
            ok = KespI2CWriteAndReadBytes_portable(c.addr, unsigned(c.write.size()), c.read, c.write.data(), received,
                                                   &count);
        });
        EXPECT_TRUE(ok);
        EXPECT_EQ(count, c.read);
        EXPECT_EQ(hex_all(t.sent()), c.sent);
        EXPECT_EQ(t.comments.back(), "received " + std::to_string(c.read) + " bytes");
    }
    // With both counts zero, null buffers and a null count pointer are accepted, and the call is a
    // plain address probe: true when the device answers, false for the absent one.
    EXPECT_TRUE(KespI2CWriteAndReadBytes_portable(0x90, 0, 0, nullptr, nullptr, nullptr));
    EXPECT_FALSE(KespI2CWriteAndReadBytes_portable(kAbsent, 0, 0, nullptr, nullptr, nullptr));
}

TEST_F(SmbusSim, I2CWriteAndReadNative) {
    // This single bit is enough for the native write-and-read; no capability query is needed
    // first.
    nKespNativeSMBusCommandsBitmask = 0x0020;
    sim_board().generic_device().set_stored(0x10, {0x34, 0x12});
    uint8_t received[4] = {};
    unsigned count = 99;
    const uint8_t cmd = 0x10;
    BusTrace t = trace([&] { EXPECT_TRUE(KespI2CWriteAndReadBytes_native(0x91, 1, 2, &cmd, received, &count)); });
    EXPECT_EQ(first_sent(t), "0xA0 0x05 0x01 0x02 0x90 0x10");
    // The data comes first and the status byte 0xB0 last; the status is not part of the count.
    EXPECT_EQ(hex(t.exchanges[0].reply), "0x34 0x12 0xB0");
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(hex(Bytes(received, received + 2)), "0x34 0x12");
    EXPECT_EQ(t.comments, (std::vector<std::string>{
                              "KespI2CWriteAndReadBytes_native(addr=0x91, I2C_nWrite=1, requested_data_count=2)",
                              "received 2 bytes"}));

    // Two bytes where three were expected.
    sim_board().settings().reply_drop = 1;
    t = trace([&] { EXPECT_FALSE(KespI2CWriteAndReadBytes_native(0x90, 1, 2, &cmd, received, nullptr)); });
    EXPECT_EQ(t.comments.back(), "FAILED");
    // The same failure with a count pointer: count still holds the 2 of the successful read and
    // must be reset to 0, so a caller cannot take old bytes for new ones.
    EXPECT_FALSE(KespI2CWriteAndReadBytes_native(0x90, 1, 2, &cmd, received, &count));
    EXPECT_EQ(count, 0u);
    // Cleared before the next call so that its reply arrives whole; what remains to be seen is the
    // link's recovery.
    sim_board().settings().reply_drop = 0;
    // The call after a short reply resynchronises first.
    t = trace([&] { EXPECT_TRUE(KespI2CWriteAndReadBytes_native(0x90, 1, 2, &cmd, received, nullptr)); });
    EXPECT_EQ(first_sent(t), "0xA6 0x80 0xA6 0x80");

    // The dispatcher follows the switch; without the mask bit the native form is portable.
    bKespUseNativeSMBusCommands = true;
    t = trace([&] { EXPECT_TRUE(KespI2CWriteAndReadBytes(0x90, 1, 2, &cmd, received, nullptr)); });
    // One command string means the native form ran. The call just before has already brought the
    // link back in step, so no resynchronising command is counted here.
    EXPECT_EQ(t.sent().size(), 1u);
    nKespNativeSMBusCommandsBitmask = 0x0003;
    t = trace([&] { EXPECT_TRUE(KespI2CWriteAndReadBytes(0x90, 1, 2, &cmd, received, nullptr)); });
    // The portable form of the same transfer: start, address, command, repeated start, address,
    // two reads, stop.
    EXPECT_EQ(t.sent().size(), 8u);
}

// Counts that do not fit the native command's count bytes are not cut to
// their low byte (256 would become 0): the transaction goes the portable way.
TEST_F(SmbusSim, I2CNativeCountsAbove255GoPortable) {
    nKespNativeSMBusCommandsBitmask = 0x0020;
    std::vector<uint8_t> write(256, 0x11);
    // The first byte selects the command in the device; the other 255 are the data stored under
    // it.
    write[0] = 0x20;
    BusTrace t =
        trace([&] { EXPECT_TRUE(KespI2CWriteAndReadBytes_native(0x90, 256, 0, write.data(), nullptr, nullptr)); });
    EXPECT_EQ(t.comments.front(),
              "KespI2CWriteAndReadBytes_portable(addr=0x90, I2C_nWrite=256, requested_data_count=0)");
    // Start, address, 256 bytes and stop: 1 + 1 + 256 + 1 = 259 commands, so nothing was cut off
    // on the way.
    EXPECT_EQ(t.sent().size(), 259u);
    EXPECT_EQ(sim_board().generic_device().stored(0x20).size(), 255u);
}

}  // namespace
