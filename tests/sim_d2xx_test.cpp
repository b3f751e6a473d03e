// The D2XX stand-in: device list, open, reset polarity and banner, replies
// in the receive queue, delays, unplugging, devices without a board, the
// environment configuration, and loading by file name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "sim/d2xx_standin.h"

namespace standin = kespsim::standin;

namespace {

// Calls the FT_ functions in process and compares status codes and exact reply bytes. The usual
// path is to change a board's settings, open its device, reset it through DTR, write a command and
// collect what has queued up. Boards and devices are shared by the whole process, so the fixture
// restores them before each of its tests. The last test runs without the fixture and goes through
// dlopen instead.
const std::string kBanner = "Tavro Kesp simulated board v1.0";

class D2xxStandin : public ::testing::Test {
protected:
    void SetUp() override {
        standin::reset_to_defaults();
        kespsim::apply_realistic_link(standin::board(0).settings(), false);  // these read what is there at once
    }

    // Several tests end with their handle open, so in a shared process this relies on SetUp having
    // made the device available again.
    void* open(int index) {
        void* h = nullptr;
        EXPECT_EQ(FT_Open(index, &h), standin::kFtOk);
        return h;
    }
    // Asks for exactly the number of bytes FT_GetStatus reports, so FT_Read has nothing to wait
    // for. Bytes still on their way are not included, and an empty queue gives an empty string.
    static std::string read_all(void* h) {
        uint32_t rx = 0, tx, ev;
        EXPECT_EQ(FT_GetStatus(h, &rx, &tx, &ev), standin::kFtOk);
        std::string bytes(rx, '\0');
        uint32_t got = 0;
        EXPECT_EQ(FT_Read(h, bytes.data(), rx, &got), standin::kFtOk);
        bytes.resize(got);
        return bytes;
    }
    static void write(void* h, const std::string& bytes) {
        uint32_t written = 0;
        EXPECT_EQ(FT_Write(h, const_cast<char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), &written),
                  standin::kFtOk);
        EXPECT_EQ(written, bytes.size());
    }
    // The USB link's reset: hold, purge receive, release; then what arrived.
    static std::string reset(void* h, bool reset_on_dtr_high) {
        // The purge has to sit between the two DTR changes: it drops old bytes while the board is
        // held, and the banner sent on release survives it. With false, FT_SetDtr holds and
        // FT_ClrDtr releases.
        reset_on_dtr_high ? FT_ClrDtr(h) : FT_SetDtr(h);
        FT_Purge(h, 1);
        reset_on_dtr_high ? FT_SetDtr(h) : FT_ClrDtr(h);
        return read_all(h);
    }
    static uint32_t count() {
        uint32_t n = 99;
        EXPECT_EQ(FT_ListDevices(&n, nullptr, 0x80000000u), standin::kFtOk);
        return n;
    }
};

TEST_F(D2xxStandin, ListOpenInfoClose) {
    EXPECT_EQ(count(), 1u);
    void* h = open(0);
    void* other;
    EXPECT_EQ(FT_Open(0, &other), standin::kFtDeviceNotOpened) << "already open";
    EXPECT_EQ(FT_Open(1, &other), standin::kFtDeviceNotFound);
    uint32_t type = 9, id = 0;
    char serial[65], description[65];
    EXPECT_EQ(FT_GetDeviceInfo(h, &type, &id, serial, description, nullptr), standin::kFtOk);
    EXPECT_EQ(id >> 16, 0x0403u);
    EXPECT_STRNE(description, "");
    EXPECT_EQ(FT_SetBaudRate(h, 921600), standin::kFtOk);
    EXPECT_EQ(FT_SetBaudRate(h, 0), standin::kFtInvalidBaudRate);
    EXPECT_EQ(FT_SetDataCharacteristics(h, 8, 2, 0), standin::kFtOk);
    EXPECT_EQ(FT_SetFlowControl(h, 0x100, 0, 0), standin::kFtOk);
    EXPECT_EQ(FT_SetTimeouts(h, 300, 300), standin::kFtOk);
    uint32_t modem = 0;
    EXPECT_EQ(FT_GetModemStatus(h, &modem), standin::kFtOk);
    EXPECT_EQ(FT_Close(h), standin::kFtOk);
    // After FT_Close the handle is invalid, even for a second close. A handle whose device was
    // unplugged gives kFtIoError instead and can still be closed.
    EXPECT_EQ(FT_GetModemStatus(h, &modem), standin::kFtInvalidHandle);
    EXPECT_EQ(FT_Close(h), standin::kFtInvalidHandle);
}

TEST_F(D2xxStandin, DefaultPolarityBannerOnClrDtr) {
    void* h = open(0);
    EXPECT_EQ(reset(h, false), kBanner);
    // Write-then-read: one byte to write, two to read, address 0x4E, then the byte 0xA0. The reply
    // is the two data bytes F7 FF followed by B0.
    write(h, "\xA0\x05\x01\x02\x4E\xA0");
    EXPECT_EQ(read_all(h), "\xF7\xFF\xB0");
}

TEST_F(D2xxStandin, InvertedPolarityAnswersTheSecondReset) {
    standin::board(0).settings().reset_on_dtr_low = true;
    void* h = open(0);
    EXPECT_EQ(reset(h, false), "") << "the library's first try holds this board in reset";
    // The first reset ended on FT_ClrDtr, the level that holds this board; here FT_SetDtr comes
    // last and releases it.
    EXPECT_EQ(reset(h, true), kBanner);
}

TEST_F(D2xxStandin, AnswersOnlyAtItsRates) {
    standin::board(0).settings().answer_rates = {115200};
    void* h = open(0);
    FT_SetBaudRate(h, 921600);
    EXPECT_EQ(reset(h, false), "");
    write(h, "\xA0\x02");
    EXPECT_EQ(read_all(h), "");
    FT_SetBaudRate(h, 115200);
    EXPECT_EQ(reset(h, false), kBanner);
}

TEST_F(D2xxStandin, DelayedReplyIsQueuedOnlyAfterTheDelay) {
    standin::board(0).settings().reply_delay_us = 200000;
    void* h = open(0);
    write(h, "\xA0\x02");
    uint32_t rx = 99, tx, ev;
    FT_GetStatus(h, &rx, &tx, &ev);
    EXPECT_EQ(rx, 0u);
    FT_Purge(h, 1);  // does not reach replies still on their way
    // FT_Read now has to block until the reply comes, so its timeout of 2000 ms must exceed the
    // 200 ms delay.
    FT_SetTimeouts(h, 2000, 300);
    char buf[3];
    uint32_t got = 0;
    EXPECT_EQ(FT_Read(h, buf, 3, &got), standin::kFtOk);
    EXPECT_EQ(std::string(buf, got), "\xEB\x01\xB0");
}

TEST_F(D2xxStandin, ShortReplyAndMuteBoard) {
    standin::board(0).settings().reply_limit = 2;
    void* h = open(0);
    write(h, "\xA0\x05\x01\x02\x4E\xA0");
    EXPECT_EQ(read_all(h), "\xF7\xFF");
    standin::board(0).settings().mute = true;
    write(h, "\xA0\x02");
    EXPECT_EQ(read_all(h), "");
    EXPECT_EQ(reset(h, false), "");
}

TEST_F(D2xxStandin, UnpluggedDeviceVanishesAndItsHandleFails) {
    void* h = open(0);
    standin::unplug(0);
    EXPECT_EQ(count(), 0u);
    uint32_t modem, written;
    EXPECT_EQ(FT_GetModemStatus(h, &modem), standin::kFtIoError);
    EXPECT_EQ(FT_Write(h, const_cast<char*>("\xA0\x02"), 2, &written), standin::kFtIoError);
    void* again;
    EXPECT_EQ(FT_Open(0, &again), standin::kFtDeviceNotFound);
    standin::replug(0);
    EXPECT_EQ(FT_GetModemStatus(h, &modem), standin::kFtIoError) << "the old handle stays dead";
    EXPECT_EQ(FT_Close(h), standin::kFtOk);
    h = open(0);
    EXPECT_EQ(reset(h, false), kBanner);
}

TEST_F(D2xxStandin, SeveralDevicesEachWithItsOwnBoardOrNone) {
    standin::set_device_count(3);
    standin::set_board_present(0, false);
    standin::board(2).settings().banner = "Tavro two";
    EXPECT_EQ(count(), 3u);
    void* h0 = open(0);
    void* h2 = open(2);
    EXPECT_EQ(reset(h0, false), "");
    write(h0, "\xA0\x02");
    EXPECT_EQ(read_all(h0), "");
    EXPECT_EQ(reset(h2, false), "Tavro two");
    // The list closes the gap: devices 0 and 2 become indices 0 and 1.
    standin::unplug(1);
    void* h;
    EXPECT_EQ(FT_Open(1, &h), standin::kFtDeviceNotOpened) << "index 1 is now the third device, open already";
}

TEST_F(D2xxStandin, EnvironmentShapesTheDevices) {
    setenv("KESPSIM_USB_DEVICES", "2", 1);
    // The value is a device index, not a switch: device 1 has no board while device 0 keeps its
    // own.
    setenv("KESPSIM_USB_NO_BOARD", "1", 1);
    setenv("KESPSIM_BANNER", "Tavro env", 1);
    setenv("KESPSIM_QV6204_ADDR", "none", 1);
    setenv("KESPSIM_NATIVE_MASK", "0x0029", 1);
    standin::apply_environment();
    // The variables are process-wide, so they are removed before later tests can see them; the
    // checks below rest on what apply_environment has already taken over.
    unsetenv("KESPSIM_USB_DEVICES");
    unsetenv("KESPSIM_USB_NO_BOARD");
    unsetenv("KESPSIM_BANNER");
    unsetenv("KESPSIM_QV6204_ADDR");
    unsetenv("KESPSIM_NATIVE_MASK");
    EXPECT_EQ(count(), 2u);
    void* h = open(0);
    EXPECT_EQ(reset(h, false), "Tavro env");
    // Three commands in one write: A0 02 gives the mask 0x0029, low byte first, and B0; A0 03 90
    // gives B0; A0 03 4E gives FA. The expected string needs its length of 5 because it holds a
    // zero byte.
    write(h, "\xA0\x02\xA0\x03\x90\xA0\x03\x4E");
    EXPECT_EQ(read_all(h), std::string("\x29\x00\xB0\xB0\xFA", 5))
        << "the mask, then quick: generic device yes, no QV6204";
    void* h1 = open(1);
    EXPECT_EQ(reset(h1, false), "");
}

TEST(D2xxStandinLibrary, LoadsByFileNameWithEveryEntry) {
    // RTLD_NOW resolves the library's undefined functions at load, so a missing one fails here and
    // not at a later call.
    void* lib = dlopen(KESPSIM_D2XX_PATH, RTLD_NOW);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char* name :
         {"FT_ListDevices", "FT_Open", "FT_GetDeviceInfo", "FT_SetBaudRate", "FT_SetDataCharacteristics",
          "FT_SetFlowControl", "FT_SetTimeouts", "FT_Purge", "FT_SetDtr", "FT_ClrDtr", "FT_GetModemStatus", "FT_Write",
          "FT_GetStatus", "FT_Read", "FT_Close", "FT_SetLatencyTimer", "FT_GetLatencyTimer", "FT_SetChars",
          "FT_SetEventNotification"})
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    auto list = reinterpret_cast<uint32_t (*)(void*, void*, uint32_t)>(dlsym(lib, "FT_ListDevices"));
    uint32_t n = 0;
    EXPECT_EQ(list(&n, nullptr, 0x80000000u), 0u);
    EXPECT_GE(n, 1u);
}

}  // namespace
