// GPIO pins, the parallel bus and the SPI master, against the simulated board.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kespcomm/library.h"
#include "support/bus_sim.h"
#include "support/capture.h"

namespace {

class PinsSpiSim : public SimBus {};

// ---- Pins and P8Bus ----

// Reads, whose replies carry no status byte, travel with the SCL clock
// query (every board answers it with the descriptor and 0xB6), so that a
// byte out of place shows.
TEST_F(PinsSpiSim, PinAndP8BusCommands) {
    struct Case {
        std::function<void()> call;
        const char* sent;
        unsigned reply_len;
        const char* comment;
    } cases[] = {
        {[] { KespPinWrite(3, 1); }, "0xF3 0x01", 1, "KespPinWrite(pinID=K3, value=1)"},
        {[] { KespPinWrite(5, 2); }, "0xF5 0x02", 1, "KespPinWrite(pinID=K5, value=2)"},
        {[] { KespPinRead(12); }, "0xEC 0x00 0xA6 0x80", 3, "KespPinRead(pinID=K12)"},
        {[] { KespPinRead(16); }, "0xE0 0x00 0xA6 0x80", 3, "KespPinRead(pinID=K16)"},
        {[] { KespP8BusConfigure(0x35); }, "0xAA 0x35", 1, "KespP8BusConfigure(config=0x35)"},
        {[] { KespP8BusWrite(0x0A, 0x5C); }, "0xAB 0x0A 0x5C", 1, "KespP8BusWrite(addr=0x0a, data=0x5c)"},
        {[] { KespP8BusRead(10); }, "0xAC 0x0A 0xA6 0x80", 3, "KespP8BusRead(addr=0x0a)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comment);
        ListingCapture listing;
        c.call();
        const BusTrace t = parse_listing(listing.lines);
        EXPECT_EQ(hex_all(t.sent()), std::vector<std::string>{c.sent});
        ASSERT_EQ(t.exchanges.size(), 1u);
        EXPECT_EQ(t.exchanges[0].reply.size(), c.reply_len);
        EXPECT_EQ(t.comments, std::vector<std::string>{c.comment});
        ASSERT_GE(listing.lines.size(), 3u);
        EXPECT_NE(listing.lines[1].find(c.comment), std::string::npos) << "the comment comes first";
    }
    EXPECT_TRUE(sim_board().pin_level(3));
    EXPECT_TRUE(sim_board().pin_level(5));
    EXPECT_EQ(sim_board().p8bus_config(), 0x35);
    EXPECT_EQ(sim_board().p8bus_byte(0x0A), 0x5C);
    EXPECT_EQ(KespP8BusRead(0x0A), 0x5C);
}

TEST_F(PinsSpiSim, PinReadLevels) {
    sim_board().set_pin_level(12, true);
    EXPECT_EQ(KespPinRead(12), 1);
    sim_board().set_pin_level(12, false);
    EXPECT_EQ(KespPinRead(12), 0);

    // The level and the SCL query's answer; a reply of another length, or
    // with the answer out of place, is no level.
    struct Case {
        Bytes reply;
        int level;
    } cases[] = {{{0x80, 0x30, 0xB6}, 1},       {{0x00, 0x30, 0xB6}, 0}, {{0x80}, 0},
                 {{0x01, 0x01, 0x30, 0xB6}, 0}, {{0x01, 0x30, 0x30}, 0}, {{}, 0}};
    for (const Case& c : cases) {
        ScriptedLink link({c.reply, c.reply});
        EXPECT_EQ(KespPinRead(0), c.level) << hex(c.reply);
    }
}

TEST_F(PinsSpiSim, WithoutABoardReadsGiveZeroAndStillLeaveTheirComment) {
    sim_board().set_pin_level(1, true);
    KespBoardDisconnect();
    BusTrace t = trace([] {
        EXPECT_EQ(KespP8BusRead(10), 0);
        EXPECT_EQ(KespPinRead(1), 0);
        EXPECT_FALSE(KespP8BusConfigure(0x20));
        EXPECT_FALSE(KespSpiCsAssert());
    });
    EXPECT_EQ(t.comments, (std::vector<std::string>{"KespP8BusRead(addr=0x0a)", "KespPinRead(pinID=K1)",
                                                    "KespP8BusConfigure(config=0x20)", "KespSpiCsAssert()"}));
}

// ---- SPI ----

TEST_F(PinsSpiSim, SpiTransferInTheDefaultMode) {
    const uint8_t mosi[2] = {0x12, 0x34};
    uint8_t miso[3] = {0xEE, 0xEE, 0xEE};
    BusTrace t = trace([&] { EXPECT_TRUE(KespSpiTransfer(2, mosi, miso)); });
    EXPECT_EQ(hex_all(t.sent()), std::vector<std::string>{"0xAF 0x12 0xAF 0x34"});
    EXPECT_EQ(t.exchanges[0].reply.size(), 4u);
    EXPECT_EQ(t.comments, std::vector<std::string>{"KespSpiTransfer(2 bytes)"});
    // The simulated slave answers each byte with the one before it.
    EXPECT_EQ(hex(Bytes(miso, miso + 3)), "0x00 0x12 0xEE");
}

TEST_F(PinsSpiSim, SpiModeUpdates) {
    const uint8_t mosi[1] = {0x5A};
    uint8_t miso[1];
    BusTrace t = trace([] { EXPECT_TRUE(KespSpiConfigCpolCpha(1, 1)); });
    EXPECT_EQ(hex_all(t.sent()), (std::vector<std::string>{"0xAE 0x80", "0xAE 0x03"}));
    EXPECT_EQ(gSPI_cpol, 1);
    EXPECT_EQ(gSPI_cpha, 1);
    EXPECT_EQ(sim_board().spi_config(), 0x03);

    // The transfer tells the board its mode once.
    t = trace([&] { KespSpiTransfer(1, mosi, miso); });
    EXPECT_EQ(hex_all(t.sent()), (std::vector<std::string>{"0xAE 0x03", "0xAF 0x5A"}));
    t = trace([&] { KespSpiTransfer(1, mosi, miso); });
    EXPECT_EQ(hex_all(t.sent()), std::vector<std::string>{"0xAF 0x5A"});

    // LSB first: bit 2.
    ASSERT_TRUE(KespSpiConfigCpolCpha(0, 0));
    ASSERT_TRUE(KespSpiConfigMSBFirst(0));
    EXPECT_FALSE(gSPI_msb_first);
    EXPECT_EQ(sim_board().spi_config(), 0x04);
    t = trace([&] { KespSpiTransfer(1, mosi, miso); });
    EXPECT_EQ(hex_all(t.sent()), (std::vector<std::string>{"0xAE 0x04", "0xAF 0x5A"}));
}

// The transfer's mode update: a failed one is not sent again; otherwise the
// board's answer is what it was told.
TEST_F(PinsSpiSim, SpiModeUpdateThatFailsOrIsAnsweredDifferently) {
    const uint8_t mosi[1] = {0x5A};
    uint8_t miso[1];
    struct Case {
        const char* name;
        Bytes update_reply;
        const char* next_transfer_sends;
    } cases[] = {
        {"update not answered", {0x03}, "0xAF 0x5A"},
        {"board holds another mode", {0x07, 0xBE}, "0xAE 0x03 0xAF 0x5A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gSPI_cpol = gSPI_cpha = 0;
        {
            ScriptedLink link({{0x00, 0xBE}, {0x00, 0xBF}});  // back to mode 0
            ASSERT_TRUE(KespSpiTransfer(1, mosi, miso));
        }
        gSPI_cpol = gSPI_cpha = 1;
        {
            ScriptedLink link({c.update_reply, {0x00, 0xBF}});
            EXPECT_TRUE(KespSpiTransfer(1, mosi, miso));
            ASSERT_EQ(link.sent.size(), 2u);
            EXPECT_EQ(hex(link.sent[0]), "0xAE 0x03");
        }
        ScriptedLink link({{0x03, 0xBE}, {0x00, 0xBF}});
        EXPECT_TRUE(KespSpiTransfer(1, mosi, miso));
        Bytes all;
        for (const Bytes& b : link.sent) all.insert(all.end(), b.begin(), b.end());
        EXPECT_EQ(hex(all), c.next_transfer_sends);
    }
}

TEST_F(PinsSpiSim, SpiConfigKeepsTheBoardsOtherBits) {
    sim_board().set_spi_config(0xF8);
    BusTrace t = trace([] { EXPECT_TRUE(KespSpiConfigCpolCpha(1, 1)); });
    EXPECT_EQ(hex_all(t.sent()), (std::vector<std::string>{"0xAE 0x80", "0xAE 0xFB"}));
    t = trace([] { EXPECT_TRUE(KespSpiConfigMSBFirst(0)); });
    EXPECT_EQ(hex_all(t.sent()), (std::vector<std::string>{"0xAE 0x80", "0xAE 0xFF"}));
    // The transfer's own update knows only the three mode bits.
    const uint8_t mosi[1] = {0x01};
    uint8_t miso[1];
    t = trace([&] { KespSpiTransfer(1, mosi, miso); });
    EXPECT_EQ(first_sent(t), "0xAE 0x07");

    // Already in the requested mode: nothing written, the settings stay.
    sim_board().set_spi_config(0x03);
    gSPI_cpol = gSPI_cpha = 0;
    t = trace([] { EXPECT_TRUE(KespSpiConfigCpolCpha(1, 1)); });
    EXPECT_EQ(hex_all(t.sent()), std::vector<std::string>{"0xAE 0x80"});
    EXPECT_EQ(gSPI_cpol, 0);

    // A failed query changes nothing.
    sim_board().settings().reply_drop = 1;
    EXPECT_FALSE(KespSpiConfigCpolCpha(0, 1));
    EXPECT_FALSE(KespSpiConfigMSBFirst(1));
    EXPECT_EQ(gSPI_cpha, 0);
    EXPECT_TRUE(gSPI_msb_first == false);
}

TEST_F(PinsSpiSim, SpiPinsDecideWhetherTheBoardEngineIsUsed) {
    struct Case {
        bool (*set)(int);
        int other_pin, engine_pin;
    } cases[] = {{KespSpiConfigCSPin, 8, 9},
                 {KespSpiConfigSCKPin, 3, 10},
                 {KespSpiConfigMISOPin, 1, 11},
                 {KespSpiConfigMOSIPin, 2, 12}};
    for (const Case& c : cases) {
        EXPECT_TRUE(c.set(c.other_pin));
        EXPECT_FALSE(using_high_speed_SPI);
        EXPECT_TRUE(c.set(c.engine_pin));
        EXPECT_TRUE(using_high_speed_SPI);
    }

    ASSERT_TRUE(KespSpiConfigCSPin(8));
    const uint8_t mosi[3] = {1, 2, 3};
    uint8_t miso[3] = {0xEE, 0xEE, 0xEE};
    BusTrace t = trace([&] {
        EXPECT_TRUE(KespSpiTransfer(3, mosi, miso));
        EXPECT_EQ(KespSpiByte(0x12), 0x00);
    });
    EXPECT_TRUE(t.exchanges.empty());
    EXPECT_EQ(hex(Bytes(miso, miso + 3)), "0x00 0x00 0x00");
}

TEST_F(PinsSpiSim, SpiByteAndInversion) {
    EXPECT_EQ(KespSpiByte(0x1A5), 0x00);
    EXPECT_EQ(KespSpiByte(0x00), 0xA5);

    SPI_invert_mosi = SPI_invert_miso = true;
    const uint8_t mosi[1] = {0x12};
    uint8_t miso[1];
    BusTrace t = trace([&] { EXPECT_TRUE(KespSpiTransfer(1, mosi, miso)); });
    EXPECT_EQ(first_sent(t), "0xAF 0xED");
    EXPECT_EQ(miso[0], 0xFF);            // the slave gave back 0x00
    EXPECT_EQ(KespSpiByte(0x00), 0x12);  // 0xED came back, inverted

    sim_board().settings().reply_drop = 1;
    EXPECT_EQ(KespSpiByte(0x00), 0xFF) << "a failed exchange reads as 0x00, inverted";
}

TEST_F(PinsSpiSim, SpiRepliesThatAreNotWhole) {
    const uint8_t mosi[3] = {0x55, 0x66, 0x77};
    struct Case {
        const char* name;
        Bytes reply;
        unsigned count;
        bool ok;
        const char* miso;  // four bytes, 0xEE = untouched
    } cases[] = {
        {"second status wrong", {0x11, 0xBF, 0x22, 0xB0}, 2, true, "0x11 0xEE 0xEE 0xEE"},
        {"one byte short", {0x55, 0xBF, 0x66}, 2, false, "0x55 0xEE 0xEE 0xEE"},
        // A reply longer than its command's may hold another command's bytes: none is taken.
        {"a stray byte", {0x55, 0x00, 0xBF, 0x66, 0xBF}, 2, false, "0xEE 0xEE 0xEE 0xEE"},
        {"longer than asked", {1, 0xBF, 2, 0xBF, 3, 0xBF, 4, 0xBF, 5, 0xBF}, 3, false, "0xEE 0xEE 0xEE 0xEE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedLink link({c.reply});
        uint8_t miso[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(KespSpiTransfer(c.count, mosi, miso), c.ok);
        EXPECT_EQ(hex(Bytes(miso, miso + 4)), c.miso);
    }
}

// The board's answer to the second byte comes after the read has given up.
TEST_F(PinsSpiSim, SpiSalvageOfACutShortReply) {
    const uint8_t mosi[2] = {0x55, 0x66};
    uint8_t miso[2] = {0xEE, 0xEE};
    // The first reply within the gross time-out; the second later than the
    // idle time-out that a second reply adds to it.
    sim_board().settings().reply_delay_us = 250000;
    gnGROSS_READSTRING_TIMEOUT_msec = 300;
    gnREAD_IDLE_TIMEOUT_msec = 50;
    BusTrace t = trace([&] { EXPECT_FALSE(KespSpiTransfer(2, mosi, miso)); });
    EXPECT_EQ(hex(t.exchanges[0].reply), "0x00 0xBF");
    EXPECT_EQ(hex(Bytes(miso, miso + 2)), "0x00 0xEE");
}

// Every status byte lost: nothing can be salvaged.
TEST_F(PinsSpiSim, SpiReplyWithoutStatusBytesStoresNothing) {
    const uint8_t mosi[2] = {0x55, 0x66};
    uint8_t miso[2] = {0xEE, 0xEE};
    sim_board().settings().reply_drop = 1;
    EXPECT_FALSE(KespSpiTransfer(2, mosi, miso));
    EXPECT_EQ(hex(Bytes(miso, miso + 2)), "0xEE 0xEE");
}

// 100 bytes want a 200-byte reply; the reply buffer takes 199.
TEST_F(PinsSpiSim, SpiTransfersOver99BytesKeepThe99ThatArrived) {
    Bytes mosi(100);
    for (size_t i = 0; i < mosi.size(); ++i) mosi[i] = uint8_t(i + 1);
    Bytes miso(101, 0xEE);
    EXPECT_FALSE(KespSpiTransfer(100, mosi.data(), miso.data()));
    EXPECT_EQ(miso[0], 0x00);
    for (size_t i = 1; i < 99; ++i) ASSERT_EQ(miso[i], mosi[i - 1]) << i;
    EXPECT_EQ(miso[99], 0xEE);
    EXPECT_EQ(miso[100], 0xEE);
}

TEST_F(PinsSpiSim, SpiZeroByteTransferFails) {
    gSPI_cpha = 1;
    BusTrace t = trace([] { EXPECT_FALSE(KespSpiTransfer(0, nullptr, nullptr)); });
    EXPECT_EQ(first_sent(t), "0xAE 0x01") << "the pending mode update still goes out";
}

TEST_F(PinsSpiSim, SpiChipSelect) {
    BusTrace t = trace([] {
        EXPECT_TRUE(KespSpiCsAssert());
        EXPECT_FALSE(sim_board().pin_level(9));
        EXPECT_TRUE(KespSpiCsNegate());
        EXPECT_TRUE(sim_board().pin_level(9));
    });
    EXPECT_EQ(hex_all(t.sent()), (std::vector<std::string>{"0xF9 0x00", "0xF9 0x01"}));
    EXPECT_EQ(t.comments, (std::vector<std::string>{"KespSpiCsAssert()", "KespSpiCsNegate()"}));
    EXPECT_FALSE(KespSpiConfigCSPinActiveHigh(1));
    EXPECT_TRUE(SPI_cs_pin_active_high);
    t = trace([] { KespSpiCsAssert(); });
    EXPECT_EQ(first_sent(t), "0xF9 0x00") << "chip select stays active low";
}

TEST_F(PinsSpiSim, SpiClockSpeed) {
    const uint8_t wanted = KESP_Frequency_Descriptor_of_MHz(10.0);
    BusTrace t = trace([] { EXPECT_TRUE(KespSpiConfigSCKSpeedKhz(10000)); });
    EXPECT_EQ(first_sent(t), hex({0xAD, wanted}));
    EXPECT_EQ(sim_board().spi_clock(), wanted);
    EXPECT_EQ(t.comments.front(), "KespSpiConfigSCKSpeedKhz(10000)");

    // The board takes a slower clock than asked.
    sim_board().settings().spi_clock_floor = uint8_t(wanted + 1);
    std::string text;
    KespFrequencyToString(wanted + 1, text);
    t = trace([] { EXPECT_FALSE(KespSpiConfigSCKSpeedKhz(10000)); });
    EXPECT_EQ(t.comments.back(), "Effective SPI speed = " + text);

    sim_board().settings().reply_drop = 1;
    t = trace([] { EXPECT_FALSE(KespSpiConfigSCKSpeedKhz(10000)); });
    EXPECT_EQ(t.comments.back(), "clock speed query failed.");

    KespBoardDisconnect();
    t = trace([] { EXPECT_FALSE(KespSpiConfigSCKSpeedKhz(10000)); });
    EXPECT_EQ(t.comments.back(), "Unable to send clock speed query.");
}

}  // namespace
