// Faults on a connected board, through the real links: a board that stops
// answering, a USB device unplugged, a serial server that goes away, replies
// one byte short, and banners that do not fit the banner field. Every call
// that reads a reply must report failure (never a stale or invented result),
// the link must stay usable, and reconnecting must work once the fault is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "kespcomm/library.h"
#include "sim/d2xx_standin.h"
#include "sim/pty_server.h"
#include "support/capture.h"
#include "support/sim_setup.h"

namespace sim = kespsim::standin;

namespace {

constexpr int kQV6204 = 0x4E;
constexpr int kGeneric = 0x90;

// One API call that reads a reply; run() says whether the call reported success.
struct ReplyCall {
    const char* name;
    std::function<bool()> run;
};

bool i2c_read_two(decltype(&KespI2CWriteAndReadBytes) form) {
    const uint8_t command[1] = {0x10};
    uint8_t received[2] = {};
    unsigned count = 0;
    return form(kGeneric, 1, 2, command, received, &count) && count == 2;
}

bool read_block(decltype(&KespSMBusReadBlock) form) {
    uint8_t count = 0;
    uint8_t data[8] = {};
    return form(kGeneric, 0x20, &count, data, sizeof data);
}

const uint8_t kBlock[3] = {0x11, 0x22, 0x33};

// Values the board was given before the fault, so that a read that reports
// them cannot be a default.
constexpr int kHighPin = 3;
constexpr uint8_t kP8Addr = 10, kP8Data = 0x5C;
constexpr uint8_t kSpiPrimed = 0x5A;

const std::vector<ReplyCall>& reply_calls() {
    static const std::vector<ReplyCall> calls = {
        {"KespPinRead", [] { return KespPinRead(kHighPin) == 1; }},
        {"KespP8BusRead", [] { return KespP8BusRead(kP8Addr) == kP8Data; }},
        // The board's SPI slave returns the byte of the exchange before.
        {"KespSpiByte", [] { return KespSpiByte(kSpiPrimed) == kSpiPrimed; }},
        {"KespSpiTransfer",
         [] {
             const uint8_t mosi[3] = {1, 2, 3};
             uint8_t miso[3] = {};
             return KespSpiTransfer(3, mosi, miso);
         }},
        {"KespSpiConfigCpolCpha", [] { return KespSpiConfigCpolCpha(1, 1) && KespSpiConfigCpolCpha(0, 0); }},
        {"KespSpiConfigMSBFirst", [] { return KespSpiConfigMSBFirst(0) && KespSpiConfigMSBFirst(1); }},
        {"KespSpiConfigSCKSpeedKhz", [] { return KespSpiConfigSCKSpeedKhz(400); }},
        {"KespI2CWriteAndReadBytes_portable", [] { return i2c_read_two(KespI2CWriteAndReadBytes_portable); }},
        {"KespI2CWriteAndReadBytes_native", [] { return i2c_read_two(KespI2CWriteAndReadBytes_native); }},
        {"KespSMBusQuick_portable", [] { return KespSMBusQuick_portable(kGeneric); }},
        {"KespSMBusQuick_native", [] { return KespSMBusQuick_native(kGeneric); }},
        {"KespSMBusSendByte_portable", [] { return KespSMBusSendByte_portable(kGeneric, 0x10); }},
        {"KespSMBusSendByte_native", [] { return KespSMBusSendByte_native(kGeneric, 0x10); }},
        {"KespSMBusReceiveByte_portable",
         [] {
             uint8_t b;
             return KespSMBusReceiveByte_portable(kGeneric, &b);
         }},
        {"KespSMBusReceiveByte_native",
         [] {
             uint8_t b;
             return KespSMBusReceiveByte_native(kGeneric, &b);
         }},
        {"KespSMBusWriteByte_portable", [] { return KespSMBusWriteByte_portable(kGeneric, 0x12, 0x55); }},
        {"KespSMBusWriteByte_native", [] { return KespSMBusWriteByte_native(kGeneric, 0x12, 0x55); }},
        {"KespSMBusWriteWord_portable", [] { return KespSMBusWriteWord_portable(kGeneric, 0x14, 0x1234); }},
        {"KespSMBusWriteWord_native", [] { return KespSMBusWriteWord_native(kGeneric, 0x14, 0x1234); }},
        {"KespSMBusReadByte_portable",
         [] {
             uint8_t b;
             return KespSMBusReadByte_portable(kGeneric, 0x12, &b);
         }},
        {"KespSMBusReadByte_native",
         [] {
             uint8_t b;
             return KespSMBusReadByte_native(kGeneric, 0x12, &b);
         }},
        {"KespSMBusReadWord_portable",
         [] {
             uint16_t w;
             return KespSMBusReadWord_portable(kQV6204, 0xA0, &w);
         }},
        {"KespSMBusReadWord_native",
         [] {
             uint16_t w;
             return KespSMBusReadWord_native(kQV6204, 0xA0, &w);
         }},
        {"KespSMBusProcessCall_portable",
         [] {
             uint16_t w;
             return KespSMBusProcessCall_portable(kGeneric, 0x16, 0x4321, &w);
         }},
        {"KespSMBusProcessCall_native",
         [] {
             uint16_t w;
             return KespSMBusProcessCall_native(kGeneric, 0x16, 0x4321, &w);
         }},
        {"KespSMBusWriteBlock_portable", [] { return KespSMBusWriteBlock_portable(kGeneric, 0x20, 3, kBlock); }},
        {"KespSMBusWriteBlock_native", [] { return KespSMBusWriteBlock_native(kGeneric, 0x20, 3, kBlock); }},
        {"KespSMBusReadBlock_portable", [] { return read_block(KespSMBusReadBlock_portable); }},
        {"KespSMBusReadBlock_native", [] { return read_block(KespSMBusReadBlock_native); }},
        {"KespSMBusReadBlockPEC_native", [] { return read_block(KespSMBusReadBlockPEC_native); }},
        {"KespScriptExecEx", [] { return KespScriptExecEx(1, 2, 0); }},
        {"KespCommStringWrite",
         [] {
             const uint8_t pin_read[2] = {0xE0 | kHighPin, 0x00};
             return KespCommStringWrite(pin_read, 2, 1) && KespCommResultCharCount() == 1;
         }},
        // Last: the capability query changes the native flags when it fails.
        {"KespSupportsNativeSMBusCommands", [] { return KespSupportsNativeSMBusCommands(); }},
    };
    return calls;
}

// A slice of reply_calls(): `count` calls from `first` on. Each failing call
// waits out a read time-out, so the slow faults take the table in slices.
struct CallSlice {
    const char* name;
    size_t first, count;
};
const CallSlice kCallSlices[] = {
    {"PinsP8BusAndSpi", 0, 7},
    {"I2cQuickSendAndReceive", 7, 8},
    {"ByteWordAndProcessCall", 15, 10},
    {"BlocksAndRawCommands", 25, 8},
};
void PrintTo(const CallSlice& s, std::ostream* os) { *os << s.name; }

std::vector<ReplyCall> calls_of(const CallSlice& slice) {
    const std::vector<ReplyCall>& all = reply_calls();
    const size_t end = std::min(slice.first + slice.count, all.size());
    return std::vector<ReplyCall>(all.begin() + static_cast<long>(std::min(slice.first, end)),
                                  all.begin() + static_cast<long>(end));
}

// The names of the calls whose success differs from `expected`.
std::vector<std::string> calls_not(bool expected, const std::vector<ReplyCall>& calls = reply_calls()) {
    std::vector<std::string> wrong;
    for (const ReplyCall& call : calls) {
        nKespNativeSMBusCommandsBitmask = 0x01EB;
        bKespSupportsNativeSMBusCommands = true;
        if (call.run() != expected) wrong.push_back(call.name);
    }
    return wrong;
}

// Gives the board the values the reads look for.
void prime_board() {
    KespPinWrite(kHighPin, 1);
    KespP8BusWrite(kP8Addr, kP8Data);
    KespSpiByte(kSpiPrimed);
}

using Names = std::vector<std::string>;

const LinkTimings kShortTimings = {.read_idle_ms = 2, .gross_read_ms = 15};

class UsbFault : public ::testing::Test {
protected:
    void SetUp() override {
        use_simulated_board("", kShortTimings);
        ASSERT_EQ(KespBoardConnect(), 1);
        ASSERT_EQ(Active_Connection, &The_USB_Connection);
        prime_board();
    }
    void TearDown() override { KespBoardDisconnect(); }
    kespsim::BoardSettings& settings() { return sim::board(0).settings(); }
};

TEST_F(UsbFault, BoardThatStopsAnsweringFailsEveryCallAndReconnectsOnceItAnswers) {
    EXPECT_EQ(calls_not(true), Names{});

    settings().mute = true;
    set_silent_board_timings();
    EXPECT_EQ(calls_not(false), Names{});
    KespBoardDisconnect();
    EXPECT_EQ(KespBoardConnect(), 0) << "a board that sends no banner is not connected";

    settings().mute = false;
    set_link_timings(kShortTimings);
    ASSERT_EQ(KespBoardConnect(), 1);
    prime_board();
    EXPECT_EQ(calls_not(true), Names{});
}

TEST_F(UsbFault, UnpluggedDeviceFailsEveryCallClosesAndReconnectsWhenBack) {
    sim::unplug(0);
    EXPECT_EQ(calls_not(false), Names{});
    EXPECT_EQ(KespBoardConnected(), 0);
    EXPECT_FALSE(sim::is_open(0)) << "the link closes the vanished device";
    EXPECT_EQ(calls_not(false), Names{}) << "a closed link fails the same way";
    EXPECT_EQ(KespBoardConnect(), 0);

    sim::replug(0);
    ASSERT_EQ(KespBoardConnect(), 1);
    prime_board();
    EXPECT_EQ(calls_not(true), Names{});
}

class UsbShortReply : public UsbFault, public ::testing::WithParamInterface<CallSlice> {};

TEST_P(UsbShortReply, FailsEveryTransactionAndLeavesNothingBehind) {
    size_t covered = 0;
    for (const CallSlice& slice : kCallSlices) covered += slice.count;
    ASSERT_EQ(covered, reply_calls().size()) << "the slices cover the table";
    const std::vector<ReplyCall> calls = calls_of(GetParam());
    settings().reply_drop = 1;
    Names succeeded = calls_not(false, calls);
    // The native block read does not look at its final status byte: with
    // only that byte missing all its data are there (checked below).
    std::erase(succeeded, "KespSMBusReadBlock_native");
    EXPECT_EQ(succeeded, Names{});
    settings().reply_drop = 0;
    // No stale bytes are left in the link: the next transactions work at once.
    prime_board();
    EXPECT_EQ(calls_not(true, calls), Names{});
}

INSTANTIATE_TEST_SUITE_P(Calls, UsbShortReply, ::testing::ValuesIn(kCallSlices),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsbFault, ReplyWithoutItsStatusByteStillCarriesTheNativeBlock) {
    nKespNativeSMBusCommandsBitmask = 0x01EB;  // the simulated board's native commands
    ASSERT_TRUE(KespSMBusWriteBlock_native(kGeneric, 0x20, 3, kBlock));
    settings().reply_drop = 1;
    uint8_t count = 0;
    uint8_t data[8] = {};
    ASSERT_TRUE(KespSMBusReadBlock_native(kGeneric, 0x20, &count, data, sizeof data));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(Names({std::to_string(data[0]), std::to_string(data[2])}), Names({"17", "51"}));
    settings().reply_drop = 2;
    EXPECT_FALSE(KespSMBusReadBlock_native(kGeneric, 0x20, &count, data, sizeof data)) << "a data byte missing";
    EXPECT_EQ(count, 0);
    settings().reply_drop = 0;
    prime_board();
    EXPECT_EQ(calls_not(true), Names{});
}

TEST(SerialFault, ServerThatExitsFailsTheLinkWhichClosesAndConnectsAgainLater) {
    setenv("KESPCOMM_D2XX_LIBRARY", KESPSIM_D2XX_PATH, 1);
    sim::set_device_count(0);  // the serial port is the only board
    auto server = std::make_unique<kespsim::PtyServer>();
    ASSERT_TRUE(server->start());
    setenv("KESPCOMM_SERIAL_PORTS", server->slave_path().c_str(), 1);
    kespcomm_lazy_init();
    // The server is a thread a loaded machine may hold up: time-outs with
    // room for it (its end shows as failed writes, at once, not as time-outs).
    set_link_timings({.read_idle_ms = 200, .gross_read_ms = 1000});
    ASSERT_EQ(KespBoardConnect(), 1);
    ASSERT_EQ(Active_Connection, &The_RS232_Connection);
    prime_board();
    EXPECT_EQ(calls_not(true), Names{});

    server->stop();
    {
        DebugCapture debug;
        EXPECT_EQ(calls_not(false), Names{});
        EXPECT_NE(debug.text.find("RS232_Connection::Write failed"), std::string::npos) << debug.text;
    }
    EXPECT_EQ(KespBoardConnected(), 0) << "the failed write closed the port";
    {
        DebugCapture debug;
        EXPECT_EQ(KespBoardConnect(), 0);
        EXPECT_NE(debug.text.find("RS232_Connection::Try_Open_Port(0)"), std::string::npos)
            << "a later connect tries the port again";
    }

    server = std::make_unique<kespsim::PtyServer>();
    ASSERT_TRUE(server->start());
    setenv("KESPCOMM_SERIAL_PORTS", server->slave_path().c_str(), 1);
    ASSERT_EQ(KespBoardConnect(), 1);
    prime_board();
    EXPECT_EQ(calls_not(true), Names{});
    KespBoardDisconnect();
}

// A banner that fills or overflows the 64-character field is cut to 63
// characters; one longer than a whole reply (199 bytes) leaves nothing behind
// that the first command could take for its reply. On both links.
struct BannerCase {
    bool serial;
    unsigned length;
};

void PrintTo(const BannerCase& c, std::ostream* os) { *os << (c.serial ? "serial " : "USB ") << c.length; }

class LongBanner : public ::testing::TestWithParam<BannerCase> {
protected:
    void TearDown() override { KespBoardDisconnect(); }
    std::unique_ptr<kespsim::PtyServer> server;
};

TEST_P(LongBanner, IsCutToTheFieldAndTheBoardWorksAfterIt) {
    const std::string banner = "Tavro" + std::string(GetParam().length - 6, 'x') + "!";
    if (GetParam().serial) {
        setenv("KESPCOMM_D2XX_LIBRARY", KESPSIM_D2XX_PATH, 1);
        sim::set_device_count(0);
        kespsim::BoardSettings settings;
        settings.banner = banner;
        server = std::make_unique<kespsim::PtyServer>(settings);
        ASSERT_TRUE(server->start());
        setenv("KESPCOMM_SERIAL_PORTS", server->slave_path().c_str(), 1);
    } else {
        setenv("KESPCOMM_D2XX_LIBRARY", KESPSIM_D2XX_PATH, 1);
        setenv("KESPCOMM_SERIAL_PORTS", "", 1);
        sim::reset_to_defaults();
        sim::board(0).settings().banner = banner;
    }
    kespcomm_lazy_init();
    // A banner's length is not known: it is read until the line is quiet for
    // the idle time-out. On a pty it comes in several reads, and a loaded
    // machine may hold the server between them for tens of milliseconds; the
    // time-outs leave room for that (a present board's reads end by their
    // count, so only the banner's last wait costs the idle time-out).
    set_link_timings({.read_idle_ms = 200, .gross_read_ms = 1000});

    ASSERT_EQ(KespBoardConnect(), 1);
    EXPECT_EQ(std::string(Active_Connection->getFirmwareBanner()), banner.substr(0, 63));
    char copy[40];
    std::memset(copy, '#', sizeof copy);
    ASSERT_TRUE(KespBoardGetBanner(copy, sizeof copy));
    EXPECT_EQ(std::string(copy), banner.substr(0, 39));

    // The first exchange after the banner, as the console makes it.
    EXPECT_TRUE(KespSupportsNativeSMBusCommands());
    EXPECT_EQ(nKespNativeSMBusCommandsBitmask, 0x01EB);
    prime_board();
    EXPECT_EQ(calls_not(true), Names{});
}

INSTANTIATE_TEST_SUITE_P(Links, LongBanner,
                         ::testing::Values(BannerCase{false, 63}, BannerCase{false, 64}, BannerCase{false, 200},
                                           BannerCase{true, 63}, BannerCase{true, 64}, BannerCase{true, 200}),
                         [](const auto& info) {
                             return std::string(info.param.serial ? "Serial" : "Usb") +
                                    std::to_string(info.param.length);
                         });

}  // namespace
