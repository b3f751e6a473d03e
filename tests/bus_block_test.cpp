// SMBus block transfers and PEC, both forms, against the simulated board's
// generic device (which keeps what was written to each command and gives it
// back, followed by the PEC of the transfer).
#include <gtest/gtest.h>

#include <cstdio>

#include "kespcomm/library.h"
#include "support/bus_sim.h"
#include "support/capture.h"

namespace {

// Adds nothing to SimBus and only gives these tests a suite name of their own. Most of them choose
// the form under test by writing nKespNativeSMBusCommandsBitmask directly and then calling a
// _native or _portable function by name.
class BlockSim : public SimBus {};

constexpr int kGeneric = 0x90;
constexpr int kAbsent = 0x70;
// In the cases below bit 0x0020 goes with the command 0xA0 0x05, 0x0040 with 0xA0 0x06 and 0x0100
// with 0xA0 0x08. A mask without the bit a form needs makes that form fall back to the portable
// one, or, for the block read with PEC, fail.
constexpr uint16_t kAllNative = 0x01EB;

TEST(Pec, Crc8) {
    struct Case {
        Bytes message;
        // The remainder to go on from, passed as an int of which only the low eight bits count:
        // with no message bytes 0x5A comes back as it is, and 0x15A comes back as 0x5A.
        int start;
        uint8_t crc;
    } cases[] = {
        {{0x00}, 0, 0x00}, {{0x01}, 0, 0x07}, {{0x80}, 0, 0x89}, {{}, 0x5A, 0x5A}, {{}, 0x15A, 0x5A},
    };
    // An empty vector's data() may be null, so the two cases without bytes also rely on PEC_crc8
    // not reading through the pointer when the length is 0.
    for (const Case& c : cases)
        EXPECT_EQ(PEC_crc8(c.message.data(), unsigned(c.message.size()), c.start), c.crc) << hex(c.message);
    // The bytes a PEC covers in a block read, in bus order: write address, command, read address,
    // count, data. The bytewise CRC of the simulator is a second implementation to compare the
    // library's with.
    const Bytes block = {0x90, 0x20, 0x91, 0x01, 0x55};
    uint8_t bytewise = 0;
    for (uint8_t b : block) bytewise = kespsim::smbus_crc8(bytewise, b);
    EXPECT_EQ(PEC_crc8(block.data(), 5, 0), bytewise);
    // Continuing from a remainder is the same as one pass.
    EXPECT_EQ(PEC_crc8(block.data() + 2, 3, PEC_crc8(block.data(), 2, 0)), bytewise);
}

// ---- Block Write ----

TEST_F(BlockSim, PortableBlockWrite) {
    const Bytes data = {0xAA, 0xBB};
    // Address 0x91 goes out as 0x90, since a write clears the low bit, while the call comment
    // keeps the address as it was given. Each two-byte primitive is answered by one byte, so a
    // block of 2 takes 2 + 5 = 7 primitives: 14 bytes sent and 7 received.
    BusTrace t = trace([&] { EXPECT_TRUE(KespSMBusWriteBlock_portable(0x91, 0x20, 2, data.data())); });
    ASSERT_EQ(t.exchanges.size(), 1u);
    EXPECT_EQ(hex(t.exchanges[0].sent), "0xA0 0x00 0xA1 0x90 0xA1 0x20 0xA1 0x02 0xA1 0xAA 0xA1 0xBB 0xA3 0x00");
    EXPECT_EQ(hex(t.exchanges[0].reply), "0xB0 0xB1 0xB1 0xB1 0xB1 0xB1 0xB3");
    EXPECT_EQ(t.comments, std::vector<std::string>{"KespSMBusWriteBlock_portable(addr=0x91, cmd=0x20, count=0x0002)"});
    EXPECT_EQ(hex(sim_board().generic_device().stored(0x20)), "0x02 0xAA 0xBB");

    // The last data byte not acknowledged.
    ScriptedLink link({{0xB0, 0xB1, 0xB1, 0xB1, 0xB1, 0xA1, 0xB3}});
    // The sixth answer is 0xA1 where 0xB1 would acknowledge, and the closing 0xB3 is still good.
    // The call can fail here only if it checks every answer and not just the last one.
    t = trace([&] { EXPECT_FALSE(KespSMBusWriteBlock_portable(0x90, 0x20, 2, data.data())); });
    EXPECT_EQ(t.comments.back(), "FAILED");
}

// The reply (count + 5 bytes) must fit the 199-byte reply buffer.
TEST_F(BlockSim, PortableBlockWriteUpTo194Bytes) {
    const Bytes data = counting(256);
    // 194 is the largest block that fits: 194 + 5 = 199 reply bytes. At 195 the reply would need
    // 200.
    EXPECT_TRUE(KespSMBusWriteBlock_portable(kGeneric, 0x21, 194, data.data()));
    EXPECT_EQ(sim_board().generic_device().stored(0x21), with_count(Bytes(data.begin(), data.begin() + 194)));
    // Longer ones are refused unsent: the device must not hold a block whose write failed.
    const std::vector<uint8_t> before = sim_board().generic_device().stored(0x22);
    for (unsigned count : {195u, 255u}) {
        SCOPED_TRACE(count);
        BusTrace t = trace([&] { EXPECT_FALSE(KespSMBusWriteBlock_portable(kGeneric, 0x22, count, data.data())); });
        EXPECT_TRUE(t.exchanges.empty());
        EXPECT_EQ(t.comments.back(), "FAILED");
        // The mask has neither block write bit (0x0020, 0x0040), so even with the native flag on
        // the call has to end in the portable form and its refusal. The flag is turned off again
        // before the next count.
        nKespNativeSMBusCommandsBitmask = 0x0003;  // the dispatcher on a board without native commands
        bKespUseNativeSMBusCommands = true;
        EXPECT_FALSE(KespSMBusWriteBlock(kGeneric, 0x22, count, data.data()));
        bKespUseNativeSMBusCommands = false;
        EXPECT_EQ(sim_board().generic_device().stored(0x22), before);
    }
}

TEST_F(BlockSim, NativeBlockWriteVariants) {
    const Bytes data = counting(256, 1);
    struct Case {
        const char* name;
        uint16_t mask;
        unsigned count;
        // The fixed part plus a data area that is always 256 bytes: 5 + 256 = 261 for 0xA0 0x06,
        // and 7 + 256 = 263 for 0xA0 0x05. A portable write sends 2 * (count + 5) bytes, so 10 for
        // count 0 and 16 for count 3. A value of 0 marks a case in which nothing may be sent.
        size_t sent_len;  // of the first command
        // For write-then-read the third byte is the length of command, count byte and data
        // together, count + 2: 0x05 for 3 bytes and 0xFF for 253. A block of 254 would need 256
        // there, which one byte cannot hold, so it goes portable, where its 259 reply bytes are
        // too many as well.
        Bytes head;       // its first bytes
        const char* first_comment;
    } cases[] = {
        {"block write command",
         0x0040,
         3,
         261,
         {0xA0, 0x06, 0x90, 0x30, 0x03, 0x01, 0x02, 0x03},
         "KespSMBusWriteBlock_native(addr=0x90, cmd=0x30, count=0x0003)"},
        {"block write command, 0 = 256",
         0x0040,
         0,
         261,
         {0xA0, 0x06, 0x90, 0x30, 0x00, 0x01},
         "KespSMBusWriteBlock_native(addr=0x90, cmd=0x30, count=0x0000)"},
        {"write-then-read",
         0x0020,
         3,
         263,
         {0xA0, 0x05, 0x05, 0x00, 0x90, 0x30, 0x03, 0x01, 0x02, 0x03},
         "KespSMBusWriteBlock_native(addr=0x90, cmd=0x30, count=0x0003)"},
        {"write-then-read, 253",
         0x0020,
         253,
         263,
         {0xA0, 0x05, 0xFF, 0x00, 0x90, 0x30, 0xFD},
         "KespSMBusWriteBlock_native(addr=0x90, cmd=0x30, count=0x00fd)"},
        {"write-then-read, 254 goes portable",
         0x0020,
         254,
         0,
         {0xA0, 0x00, 0xA1, 0x90},
         "KespSMBusWriteBlock_portable(addr=0x90, cmd=0x30, count=0x00fe)"},
        {"write-then-read, 0 goes portable",
         0x0020,
         0,
         10,
         {0xA0, 0x00, 0xA1, 0x90},
         "KespSMBusWriteBlock_portable(addr=0x90, cmd=0x30, count=0x0000)"},
        {"neither",
         0x0003,
         3,
         16,
         {0xA0, 0x00, 0xA1, 0x90},
         "KespSMBusWriteBlock_portable(addr=0x90, cmd=0x30, count=0x0003)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nKespNativeSMBusCommandsBitmask = c.mask;
        BusTrace t = trace([&] { KespSMBusWriteBlock_native(0x90, 0x30, c.count, data.data()); });
        // This has to come before the check for exactly one exchange, because a refused write
        // leaves none to look at.
        if (c.sent_len == 0) {  // a portable reply too long for the reply buffer: refused unsent
            EXPECT_TRUE(t.exchanges.empty());
            continue;
        }
        ASSERT_EQ(t.exchanges.size(), 1u);
        const Bytes& sent = t.exchanges[0].sent;
        ASSERT_EQ(sent.size(), c.sent_len);
        EXPECT_EQ(hex(Bytes(sent.begin(), sent.begin() + c.head.size())), hex(c.head));
        EXPECT_EQ(t.comments.front(), c.first_comment);
        // The second byte sent tells the forms apart: 0x00 opens a portable write, 0x05 or 0x06 is
        // a native command. Only the native ones have the fixed data area, so the layout checks
        // are kept to them.
        if (c.head[1] != 0x00) {  // a native block write
            // The length of the fixed part, 5 or 7 bytes, found by taking the 256-byte data area
            // off the total. With count 3 the data are followed by 253 zero bytes; with count 0,
            // meaning 256, there is no filling.
            const size_t header = c.sent_len - 256;
            const size_t n = c.count == 0 ? 256 : c.count;
            EXPECT_EQ(Bytes(sent.begin() + header, sent.begin() + header + n), Bytes(data.begin(), data.begin() + n));
            EXPECT_EQ(Bytes(sent.begin() + header + n, sent.end()), Bytes(256 - n, 0x00)) << "zero-filled";
            EXPECT_EQ(hex(t.exchanges[0].reply), "0xB0");
            EXPECT_EQ(sim_board().generic_device().stored(0x30), with_count(Bytes(data.begin(), data.begin() + n)));
        }
    }
}

// The debug trace of a block write names the function and its form.
TEST_F(BlockSim, BlockWriteDebugTrace) {
    const Bytes data = {0xAA, 0xBB};
    std::string portable, native;
    {
        // The capture is confined to this block so that its text holds the portable call alone and
        // is copied out before the native call gets a capture of its own.
        DebugCapture debug;
        EXPECT_TRUE(KespSMBusWriteBlock_portable(kGeneric, 0x20, 2, data.data()));
        portable = debug.text;
    }
    nKespNativeSMBusCommandsBitmask = 0x0040;
    {
        DebugCapture debug;
        EXPECT_TRUE(KespSMBusWriteBlock_native(kGeneric, 0x20, 2, data.data()));
        native = debug.text;
    }
    const char* in_order[] = {"\nkespcomm.dll.KespSMBusWriteBlock_portable databuf  2 bytes: ",
                              "\nkespcomm.dll.KespSMBusWriteBlock() tx_len=14",
                              "\nkespcomm.dll.KespSMBusWriteBlock() rx_len=7",
                              "\nkespcomm.dll.KespSMBusWriteBlock Command_Buffer  14 bytes: "};
    // Each search starts where the one before matched, so the texts must appear in this order.
    // Once one is missing, the position is npos and the searches after it fail too. The lengths
    // follow from the 2-byte block: tx_len is 2 * (2 + 5) = 14 and rx_len is 2 + 5 = 7.
    size_t at = 0;
    for (const char* text : in_order) {
        at = portable.find(text, at);
        EXPECT_NE(at, std::string::npos) << text;
    }
    EXPECT_NE(native.find("\nkespcomm.dll.KespSMBusWriteBlock_native databuf  2 bytes: "), std::string::npos);
    EXPECT_EQ(native.find("tx_len"), std::string::npos);
}

// The data area holds 256 bytes: a longer block is not cut to 256 and reported written.
TEST_F(BlockSim, NativeBlockWriteOver256BytesGoesPortable) {
    nKespNativeSMBusCommandsBitmask = 0x0040;
    const Bytes data = counting(300);
    // The mask allows the native command, but 300 bytes exceed its data area, and the portable
    // form would need 305 reply bytes. So the call reports failure under the portable name.
    BusTrace t = trace([&] { EXPECT_FALSE(KespSMBusWriteBlock_native(kGeneric, 0x31, 300, data.data())); });
    EXPECT_EQ(t.comments.front(), "KespSMBusWriteBlock_portable(addr=0x90, cmd=0x31, count=0x012c)");
    EXPECT_EQ(t.comments.back(), "FAILED");
}

TEST_F(BlockSim, NativeBlockWriteFailure) {
    nKespNativeSMBusCommandsBitmask = kAllNative;
    const Bytes data = counting(4);
    // A native write is answered by a single status byte, 0xB0 when it succeeded and 0xFA here,
    // where no device answers the address.
    BusTrace t = trace([&] { EXPECT_FALSE(KespSMBusWriteBlock_native(kAbsent, 0x31, 4, data.data())); });
    EXPECT_EQ(hex(t.exchanges[0].reply), "0xFA");
    EXPECT_EQ(t.comments.back(), "FAILED");
}

// ---- Block Read ----

TEST_F(BlockSim, PortableBlockReadStopsAtBufsize) {
    sim_board().generic_device().set_stored(0x40, {5, 0x11, 0x22, 0x33, 0x44, 0x55});
    uint8_t count = 0;
    uint8_t buf[4] = {0, 0, 0, 0xEE};
    // The device offers 5 bytes and the buffer takes 3, so there are three data reads, the last
    // sent as 0xA2 0x00 to end the block early. The count still reports the device's 5, so a
    // caller must not take it as the number of bytes stored. The fourth buffer byte is a guard.
    BusTrace t = trace([&] { EXPECT_TRUE(KespSMBusReadBlock_portable(0x91, 0x40, &count, buf, 3)); });
    EXPECT_EQ(hex_all(t.sent()),
              (std::vector<std::string>{"0xA0 0x00 0xA1 0x90 0xA1 0x40 0xA0 0x01 0xA1 0x91 0xA2 0x01", "0xA2 0x01",
                                        "0xA2 0x01", "0xA2 0x00", "0xA3 0x00"}));
    EXPECT_EQ(count, 5);
    EXPECT_EQ(hex(Bytes(buf, buf + 4)), "0x11 0x22 0x33 0xEE");
    EXPECT_EQ(t.comments, std::vector<std::string>{"KespSMBusReadBlock_portable(addr=0x91, cmd=0x40, bufsize=0x0003)"});
}

TEST_F(BlockSim, PortableBlockReadCounts) {
    struct Case {
        const char* name;
        Bytes stored;
        unsigned bufsize;
        uint8_t count;
        // The first exchange already reads the count byte, and one more exchange after the data
        // reads stops the transfer. With bufsize 10 that makes 1 + 10 + 1 = 12 exchanges, and
        // index data_reads is the last data read. With bufsize 0 one byte is still read, because
        // the count byte was acknowledged and the block can be ended only by not acknowledging a
        // further byte.
        size_t data_reads;  // 0xA2 exchanges after the first
        size_t stored_bytes;
    } cases[] = {
        {"count 0 means 256, bounded by bufsize", with_count(counting(256)), 10, 0, 10, 10},
        {"smaller than the buffer", {2, 0x11, 0x22}, 8, 2, 2, 2},
        {"bufsize 0 reads one byte and stores none", {2, 0x11, 0x22}, 0, 2, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim_board().generic_device().set_stored(0x41, c.stored);
        uint8_t count = 0xEE;
        Bytes buf(16, 0xEE);
        BusTrace t =
            trace([&] { EXPECT_TRUE(KespSMBusReadBlock_portable(kGeneric, 0x41, &count, buf.data(), c.bufsize)); });
        EXPECT_EQ(count, c.count);
        ASSERT_EQ(t.sent().size(), 1 + c.data_reads + 1);
        EXPECT_EQ(hex(t.sent()[c.data_reads]), "0xA2 0x00") << "the last byte is not acknowledged";
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + c.stored_bytes),
                  Bytes(c.stored.begin() + 1, c.stored.begin() + 1 + c.stored_bytes));
        EXPECT_EQ(buf[c.stored_bytes], 0xEE);
    }
}

TEST_F(BlockSim, PortableBlockReadFailures) {
    uint8_t count = 0xEE, buf[8];
    BusTrace t = trace([&] { EXPECT_FALSE(KespSMBusReadBlock_portable(kAbsent, 0x41, &count, buf, 8)); });
    EXPECT_EQ(count, 0xEE);
    // The stop is sent even though the address was not acknowledged; without it the failed
    // transfer would leave the bus held.
    EXPECT_EQ(hex(t.sent().back()), "0xA3 0x00");
    EXPECT_EQ(t.comments.back(), "FAILED");

    // A data byte whose status is wrong.
    ScriptedLink link({{0xB0, 0xB1, 0xB1, 0xB0, 0xB1, 0x03, 0xB2}, {0x11, 0xB2}, {0x22, 0xA2}, {0xB3}});
    // The count byte announces 3 data bytes. The second arrives with status 0xA2 instead of 0xB2,
    // so the third is not asked for and the next thing sent is the stop.
    t = trace([&] { EXPECT_FALSE(KespSMBusReadBlock_portable(kGeneric, 0x41, &count, buf, 8)); });
    EXPECT_EQ(hex_all(link.sent),
              (std::vector<std::string>{"0xA0 0x00 0xA1 0x90 0xA1 0x41 0xA0 0x01 0xA1 0x91 0xA2 0x01", "0xA2 0x01",
                                        "0xA2 0x01", "0xA3 0x00"}));
    EXPECT_EQ(t.comments.back(), "FAILED");
}

TEST_F(BlockSim, NativeBlockReadCollectsTheRestInPieces) {
    nKespNativeSMBusCommandsBitmask = kAllNative;
    const Bytes data = counting(150, 3);
    Bytes first{150};
    first.insert(first.end(), data.begin(), data.begin() + 40);
    Bytes second(data.begin() + 40, data.begin() + 100);
    Bytes third(data.begin() + 100, data.end());
    third.push_back(0xB0);
    // The whole answer is count byte, 150 data bytes and status, 152 bytes, arriving as 41, 60 and
    // 51. The function must go on reading until count + 2 bytes are in. The later reads send no
    // command, which is what further_read marks.
    ScriptedLink link({first, second, third});
    uint8_t count = 0;
    Bytes buf(200, 0xEE);
    BusTrace t = trace([&] { EXPECT_TRUE(KespSMBusReadBlock_native(0x91, 0x42, &count, buf.data(), 200)); });
    EXPECT_EQ(hex(link.sent[0]), "0xA0 0x07 0x90 0x42");
    ASSERT_EQ(t.exchanges.size(), 3u);
    EXPECT_TRUE(t.exchanges[1].further_read);
    EXPECT_TRUE(t.exchanges[2].further_read);
    EXPECT_EQ(count, 150);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 150), data);
    EXPECT_EQ(buf[150], 0xEE);
    EXPECT_EQ(t.comments, std::vector<std::string>{"KespSMBusReadBlock_native(addr=0x91, cmd=0x42, bufsize=0x00c8)"});
}

// 256 bytes do not fit one reply: the simulated board's answer comes in two reads.
TEST_F(BlockSim, NativeBlockReadOf256BytesFromTheDevice) {
    nKespNativeSMBusCommandsBitmask = kAllNative;
    const Bytes data = counting(256, 7);
    const Bytes stored = with_count(data);  // a count byte of 0: 256
    sim_board().generic_device().set_stored(0x43, stored);
    uint8_t count = 0xEE;
    Bytes buf(256);
    // The answer is 1 + 256 + 1 = 258 bytes, more than the 199 of the reply buffer, so at least
    // two reads are needed.
    BusTrace t = trace([&] { EXPECT_TRUE(KespSMBusReadBlock_native(kGeneric, 0x43, &count, buf.data(), 256)); });
    EXPECT_EQ(count, 0);
    EXPECT_EQ(buf, data);
    EXPECT_GE(t.exchanges.size(), 2u);

    // A small buffer keeps what fits and drops the rest.
    Bytes small(20, 0xEE);
    EXPECT_TRUE(KespSMBusReadBlock_native(kGeneric, 0x43, &count, small.data(), 16));
    EXPECT_EQ(Bytes(small.begin(), small.begin() + 16), Bytes(data.begin(), data.begin() + 16));
    EXPECT_EQ(small[16], 0xEE);
}

TEST_F(BlockSim, NativeBlockReadFailures) {
    nKespNativeSMBusCommandsBitmask = kAllNative;
    uint8_t count = 0xEE, buf[8];
    BusTrace t = trace([&] { EXPECT_FALSE(KespSMBusReadBlock_native(kAbsent, 0x41, &count, buf, 8)); });
    // A leading 0x00 also begins a good block of 256 bytes, so the count byte alone does not show
    // a failure. Here the status 0xFA follows it at once.
    EXPECT_EQ(hex(t.exchanges[0].reply), "0x00 0xFA");
    EXPECT_EQ(count, 0);
    EXPECT_EQ(t.comments.back(), "FAILED");

    // The rest of the block never comes.
    count = 0xEE;
    ScriptedLink link({{5, 0x11, 0x22}});
    // Three data bytes and the status are still owed when the link falls silent. The count of 5
    // that did arrive is not passed on; the caller gets 0.
    t = trace([&] { EXPECT_FALSE(KespSMBusReadBlock_native(kGeneric, 0x41, &count, buf, 8)); });
    EXPECT_EQ(count, 0);
    EXPECT_EQ(t.comments.back(), "FAILED");
}

TEST_F(BlockSim, NativeBlockReadWithoutItsMaskBitIsPortable) {
    nKespNativeSMBusCommandsBitmask = 0x0020;
    uint8_t count = 0, buf[4];
    // Bit 0x0020 belongs to the write-then-read command and does not enable the native block read.
    // Command 0x44 was never written, and the generic device then gives a block of one byte, the
    // command's own number.
    BusTrace t = trace([&] { EXPECT_TRUE(KespSMBusReadBlock_native(kGeneric, 0x44, &count, buf, 4)); });
    EXPECT_EQ(t.comments.front(), "KespSMBusReadBlock_portable(addr=0x90, cmd=0x44, bufsize=0x0004)");
    EXPECT_EQ(count, 1);
    EXPECT_EQ(buf[0], 0x44);
}

// ---- Block Read with PEC ----

TEST_F(BlockSim, PecBlockReadFromTheDevice) {
    nKespNativeSMBusCommandsBitmask = kAllNative;
    sim_board().generic_device().set_stored(0x20, {0x01, 0x55});
    uint8_t count = 0, buf[4] = {};
    BusTrace t = trace([&] { EXPECT_TRUE(KespSMBusReadBlockPEC_native(kGeneric, 0x20, &count, buf, 4)); });
    EXPECT_EQ(first_sent(t), "0xA0 0x08 0x90 0x20");
    // The read address 0x91 is part of the PEC although the command sent to the board names only
    // 0x90 and 0x20. The reply is count, data, PEC and then the board's status.
    const Bytes covered = {0x90, 0x20, 0x91, 0x01, 0x55};
    const uint8_t pec = PEC_crc8(covered.data(), 5, 0);
    EXPECT_EQ(hex(t.exchanges[0].reply), hex({0x01, 0x55, pec, 0xB0}));
    EXPECT_EQ(count, 1);
    EXPECT_EQ(buf[0], 0x55);
    EXPECT_EQ(t.comments,
              std::vector<std::string>{"KespSMBusReadBlockPEC_native(addr=0x90, cmd=0x20, bufsize=0x0004)"});
}

TEST_F(BlockSim, PecBlockReadJudgesThePecByteNotADataByte) {
    nKespNativeSMBusCommandsBitmask = kAllNative;
    const Bytes covered = {0x90, 0x20, 0x91, 0x02, 0x55, 0x66};
    const uint8_t pec = PEC_crc8(covered.data(), 6, 0);
    struct Case {
        const char* name;
        // The same answer cut at different places. A complete one is count + 3 bytes, here 5. When
        // a read ends right after 0x66, that byte is data, and a form that took the last byte
        // received as the PEC would fail the second case.
        std::vector<Bytes> chunks;
        bool ok;
        // Null where the whole block arrived, so that count and data are delivered even if the PEC
        // is wrong. Otherwise it is the last comment of a call that delivers nothing.
        const char* last_comment;
    } cases[] = {
        {"all at once", {{0x02, 0x55, 0x66, pec, 0xB0}}, true, nullptr},
        {"PEC and status in a later read", {{0x02, 0x55, 0x66}, {pec, 0xB0}}, true, nullptr},
        {"status in a later read", {{0x02, 0x55, 0x66, pec}, {0xB0}}, true, nullptr},
        {"wrong PEC", {{0x02, 0x55, 0x66, uint8_t(pec ^ 1), 0xB0}}, false, nullptr},
        {"PEC never comes", {{0x02, 0x55, 0x66}}, false, "FAILED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedLink link(c.chunks);
        uint8_t count = 0xEE, buf[4] = {};
        BusTrace t = trace([&] { EXPECT_EQ(KespSMBusReadBlockPEC_native(kGeneric, 0x20, &count, buf, 4), c.ok); });
        if (c.last_comment) {
            EXPECT_EQ(t.comments.back(), c.last_comment);
            EXPECT_EQ(count, 0xEE);
            continue;
        }
        EXPECT_EQ(count, 2);
        EXPECT_EQ(hex(Bytes(buf, buf + 2)), "0x55 0x66") << "the data stay for inspection";
        if (!c.ok) {
            char expected[80];
            std::snprintf(expected, sizeof expected, "PEC FAILED: --- received_PEC 0x%2.2X != PEC_accumulator 0x%2.2X",
                          pec ^ 1, pec);
            EXPECT_EQ(t.comments.back(), expected);
        } else {
            EXPECT_EQ(t.comments.size(), 1u);
        }
    }
}

TEST_F(BlockSim, PecBlockReadOfAFull256ByteBlockStaysInBounds) {
    nKespNativeSMBusCommandsBitmask = kAllNative;
    const Bytes data = counting(256, 9);
    const Bytes stored = with_count(data);  // a count byte of 0: 256
    sim_board().generic_device().set_stored(0x45, stored);
    uint8_t count = 0xEE;
    Bytes buf(300, 0xEE);
    // Only 100 bytes are stored, but the PEC must be taken over all 256 data bytes, or it would
    // not match and the call would return false.
    EXPECT_TRUE(KespSMBusReadBlockPEC_native(kGeneric, 0x45, &count, buf.data(), 100));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 100), Bytes(data.begin(), data.begin() + 100));
    EXPECT_EQ(buf[100], 0xEE);
}

TEST_F(BlockSim, PecBlockReadNeedsTheBoardsCommand) {
    uint8_t count = 0xEE, buf[4];
    nKespNativeSMBusCommandsBitmask = 0x00EB;  // no block read with PEC
    // This read has no portable substitute: without bit 0x0100 all three entry points return false
    // before anything is sent or any call comment is written.
    BusTrace t = trace([&] {
        EXPECT_FALSE(KespSMBusReadBlockPEC_native(kGeneric, 0x20, &count, buf, 4));
        EXPECT_FALSE(KespSMBusReadBlockPEC_portable(kGeneric, 0x20, &count, buf, 4));
        EXPECT_FALSE(KespSMBusReadBlockPEC(kGeneric, 0x20, &count, buf, 4));
    });
    EXPECT_TRUE(t.exchanges.empty());
    EXPECT_TRUE(t.comments.empty());
    EXPECT_EQ(count, 0xEE);
}

// ---- What a failed block read leaves alone ----

// Throws the board's reply-drop switch once `commands_before` commands have
// been answered, through the listing's observer: a fault in the middle of a
// portable block read, which takes one exchange per data byte.
struct DropRepliesLater {
    // Static because the observer is a static function and has no object to find its state in, so
    // only one of these can be in use at a time. 0 means disarmed.
    static inline unsigned commands_left = 0;
    static void observe(std::string line) {
        // A command's line has a 24-character prefix that is not all blank, followed by a tab, '>'
        // and a space. A line with a blank prefix is not counted as a command, so that a command
        // listed over several lines counts once.
        const bool command_line =
            line.size() > 27 && line.compare(24, 3, "\t> ") == 0 && line.substr(0, 24) != std::string(24, ' ');
        // The test for 0 comes before the decrement, so the counter cannot wrap once it has run
        // out and the switch is thrown a single time.
        if (command_line && commands_left != 0 && --commands_left == 0) sim_board().settings().reply_drop = 1;
    }
    explicit DropRepliesLater(unsigned commands_before) : previous(KespLogCallback(observe)) {
        commands_left = commands_before;
    }
    // Gives the log back to the earlier callback but leaves reply_drop as it is; the test that
    // uses this sets reply_drop anew for each case.
    ~DropRepliesLater() { KespLogCallback(previous); }
    KespLogCallback_t previous;
};

using BlockRead = bool (*)(int, int, uint8_t*, uint8_t*, unsigned);

// Each block read form, each fault: false, databuf untouched, and *countptr
// untouched except where the form sets it to 0 on failure.
TEST_F(BlockSim, FailedBlockReadsLeaveTheirOutputsAlone) {
    enum class Fault { NoAcknowledge, ReplyShort, CutAfterTwoDataBytes };
    struct Form {
        const char* name;
        BlockRead read;
        uint16_t mask;
        bool dispatch_native;  // bKespUseNativeSMBusCommands, for the dispatchers
        bool portable;         // one exchange per data byte
        // Set just for the native block read when it really runs natively. Called without its mask
        // bit it becomes the portable form, which leaves the count alone.
        bool count_zeroed;     // the native block read's *countptr = 0
    } forms[] = {
        {"portable", KespSMBusReadBlock_portable, kAllNative, true, true, false},
        {"native", KespSMBusReadBlock_native, kAllNative, true, false, true},
        {"native without its command (portable)", KespSMBusReadBlock_native, 0x0023, true, true, false},
        {"dispatcher, portable", KespSMBusReadBlock, kAllNative, false, true, false},
        {"with PEC, native", KespSMBusReadBlockPEC_native, kAllNative, true, false, false},
        {"with PEC, dispatcher", KespSMBusReadBlockPEC, kAllNative, true, false, false},
    };
    const struct {
        const char* name;
        Fault fault;
    } faults[] = {
        {"the device does not acknowledge", Fault::NoAcknowledge},
        {"the reply loses its last two bytes", Fault::ReplyShort},
        {"the reply stops after two data bytes", Fault::CutAfterTwoDataBytes},
    };
    sim_board().generic_device().set_stored(0x60, {5, 0x11, 0x22, 0x33, 0x44, 0x55});
    for (const Form& form : forms) {
        for (const auto& f : faults) {
            SCOPED_TRACE(std::string(form.name) + ": " + f.name);
            nKespNativeSMBusCommandsBitmask = form.mask;
            bKespUseNativeSMBusCommands = form.dispatch_native;
            // Written for each case, also with 0, because the observer may have left a drop of 1
            // behind from the case before.
            sim_board().settings().reply_drop = f.fault == Fault::ReplyShort ? 2 : 0;
            // Three bytes of a native reply are the count and two data bytes. The portable form
            // spreads the block over many short replies, so a limit per reply cannot cut it there
            // and the observer does it instead.
            sim_board().settings().reply_limit = f.fault == Fault::CutAfterTwoDataBytes && !form.portable ? 3 : 0;
            // Portable: the first exchange and two data bytes, then the replies lose their status.
            DropRepliesLater later(f.fault == Fault::CutAfterTwoDataBytes && form.portable ? 3 : 0);
            uint8_t count = 0xEE;
            Bytes buf(8, 0xEE);
            const int addr = f.fault == Fault::NoAcknowledge ? kAbsent : kGeneric;
            EXPECT_FALSE(form.read(addr, 0x60, &count, buf.data(), 8));
            // Holds even when two good data bytes came before the fault, so a form must keep the
            // data back until the whole block is in.
            EXPECT_EQ(buf, Bytes(8, 0xEE));
            EXPECT_EQ(count, form.count_zeroed ? 0 : 0xEE);
        }
    }
}

// A PEC that does not match fails the call but delivers the block as received.
TEST_F(BlockSim, PecMismatchDeliversTheBlockAsReceived) {
    nKespNativeSMBusCommandsBitmask = kAllNative;
    const Bytes covered = {0x90, 0x61, 0x91, 0x02, 0x55, 0x66};
    // Inverting all bits makes sure that the value differs from the right PEC.
    const uint8_t wrong_pec = uint8_t(PEC_crc8(covered.data(), 6, 0) ^ 0xFF);
    // The device gives its stored bytes first: the one after the block stands where the PEC goes.
    sim_board().generic_device().set_stored(0x61, {0x02, 0x55, 0x66, wrong_pec});
    uint8_t count = 0xEE;
    Bytes buf(4, 0xEE);
    BusTrace t = trace([&] { EXPECT_FALSE(KespSMBusReadBlockPEC_native(kGeneric, 0x61, &count, buf.data(), 4)); });
    EXPECT_EQ(count, 2);
    EXPECT_EQ(hex(buf), "0x55 0x66 0xEE 0xEE");
    ASSERT_FALSE(t.comments.empty());
    EXPECT_EQ(t.comments.back().substr(0, 11), "PEC FAILED:");
}

// ---- Round trips through the dispatchers ----

TEST_F(BlockSim, BlockRoundTripsInBothForms) {
    // Must come before the loop: it learns the board's mask, which the native round depends on.
    ASSERT_TRUE(KespSupportsNativeSMBusCommands());
    for (bool native : {false, true}) {
        SCOPED_TRACE(native ? "native" : "portable");
        bKespUseNativeSMBusCommands = native;
        // A command for each form, so that neither round can pass by reading back what the other
        // one wrote.
        const uint8_t cmd = native ? 0x51 : 0x52;
        // 150 bytes stay within the portable write's 194. The native 200 go beyond that, and
        // reading them back takes 202 bytes, more than one reply buffer holds.
        const Bytes data = counting(native ? 200 : 150, native ? 0x80 : 0x10);
        ASSERT_TRUE(KespSMBusWriteBlock(kGeneric, cmd, unsigned(data.size()), data.data()));
        EXPECT_EQ(sim_board().generic_device().stored(cmd), with_count(data));

        uint8_t count = 0;
        Bytes buf(256, 0xEE);
        ASSERT_TRUE(KespSMBusReadBlock(kGeneric, cmd, &count, buf.data(), 256));
        EXPECT_EQ(count, data.size());
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + data.size()), data);

        count = 0;
        // Expected to succeed only in the native round, since the read with PEC exists only as a
        // board command.
        EXPECT_EQ(KespSMBusReadBlockPEC(kGeneric, cmd, &count, buf.data(), 256), native);
        if (native) {
            EXPECT_EQ(count, data.size());
        }
    }
}

}  // namespace
