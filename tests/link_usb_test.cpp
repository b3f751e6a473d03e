// The USB link and the D2XX binding against the D2XX stand-in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "kespcomm/library.h"
#include "platform_texts.h"
#include "sim/d2xx_standin.h"
#include "support/capture.h"
#include "support/menu_runner.h"
#include "support/sim_setup.h"

namespace sim = kespsim::standin;

namespace {

// The link under test is the library's one global object, reached here by reference, so an open
// port or a learned reset polarity belongs to that object and not to the fixture. The short read
// time-outs set before each test keep the cases that must run into a time-out brief.
class UsbLink : public ::testing::Test {
protected:
    void SetUp() override {
        use_simulated_board("", {.hold_reset_ms = 2, .version_string_ms = 2, .read_idle_ms = 20, .gross_read_ms = 120});
    }
    // The text is replaced at each call, so a count taken after a second open covers that open
    // alone.
    bool open_with_debug(int index) {
        DebugCapture capture;
        bool opened = link.Try_Open_Port(index);
        debug = capture.text;
        return opened;
    }

    USB_Connection& link = The_USB_Connection;
    std::string debug;
};

TEST_F(UsbLink, OpensDeviceZeroAtTheFirstRate) {
    ASSERT_TRUE(open_with_debug(0)) << debug;
    EXPECT_TRUE(link.IsConnected());
    EXPECT_STREQ(link.getPortName(), "USB:0");
    EXPECT_EQ(link.Get_BaudRate(), 921600);
    EXPECT_FALSE(link.bResetOnDTRhigh);
    // One reset is enough when the board answers at the polarity tried first.
    EXPECT_EQ(occurrences(debug, "Connection::Reset()..."), 1u);
    EXPECT_NE(debug.find("\nkespcomm.dll USB VID=0x"), std::string::npos);
    EXPECT_NE(debug.find("\n\tInterface chip: FT-"), std::string::npos);
    EXPECT_STREQ(link.getFirmwareBanner(), "Tavro Kesp simulated board v1.0");
    EXPECT_TRUE(sim::is_open(0));
}

TEST_F(UsbLink, InvertedResetIsFoundOnTheSecondReset) {
    sim::board(0).settings().reset_on_dtr_low = true;
    ASSERT_TRUE(open_with_debug(0)) << debug;
    EXPECT_TRUE(link.bResetOnDTRhigh);
    EXPECT_EQ(link.Get_BaudRate(), 921600);
    EXPECT_EQ(occurrences(debug, "Connection::Reset()..."), 2u);
    // The learned polarity is where the next open starts.
    link.Close();
    // bResetOnDTRhigh outlives Close(), so this open needs one reset where the first needed two.
    ASSERT_TRUE(open_with_debug(0));
    EXPECT_EQ(occurrences(debug, "Connection::Reset()..."), 1u);
}

TEST_F(UsbLink, BoardlessDeviceFailsBothPolaritiesAtEveryRate) {
    sim::set_board_present(0, false);
    EXPECT_FALSE(open_with_debug(0));
    // Five rates with two polarities each make 10 resets, while the rate is reported once for each
    // pair.
    EXPECT_EQ(occurrences(debug, "Connection::Reset()..."), 10u);
    EXPECT_EQ(occurrences(debug, " baud"), 5u);
    EXPECT_FALSE(link.bResetOnDTRhigh);  // turned back after each rate
    EXPECT_FALSE(sim::is_open(0));
    EXPECT_FALSE(link.IsConnected());
}

TEST_F(UsbLink, ForcedRateTriesOneResetUnlessItFails) {
    gAutoBaudFlag = false;
    gForcedBaudRate = 115200;
    ASSERT_TRUE(open_with_debug(0));
    EXPECT_EQ(link.Get_BaudRate(), 115200);
    link.Close();
    // Inverted polarity with a forced rate: the banner check is not retried.
    sim::board(0).settings().reset_on_dtr_low = true;
    EXPECT_FALSE(open_with_debug(0));
    // The same board setting took two resets when the rate was searched for; a forced rate stops
    // after the first.
    EXPECT_EQ(occurrences(debug, "Connection::Reset()..."), 1u);
    EXPECT_FALSE(sim::is_open(0));
    // The flag is a global outside the fixture, so the test sets it back itself.
    gAutoBaudFlag = true;
}

TEST_F(UsbLink, PartialReplyWaitsForTheGrossTimeOut) {
    ASSERT_TRUE(link.Try_Open_Port(0));
    DebugCapture capture;
    // Two one-byte replies where four bytes are asked for.
    EXPECT_TRUE(link.Write("\xF3\x01\xE3\x00", 4, 4));
    // Write() returned true with 2 of the 4 bytes: a short reply shows only in the read count,
    // which a caller has to compare with what it asked for.
    EXPECT_EQ(link.getReadCount(), 2u);
    // Index 1 holds the answer to the pin read, 0xE3.
    EXPECT_EQ(link.getReadBuffer(1), 1);
    EXPECT_NE(capture.text.find("terminated by gnGROSS_READSTRING_TIMEOUT_msec (RxBytes == 0)."), std::string::npos)
        << capture.text;
    EXPECT_EQ(capture.text.find("terminated by gnREAD_IDLE_TIMEOUT_msec"), std::string::npos);
}

TEST_F(UsbLink, ReplyOver199BytesYields199) {
    ASSERT_TRUE(link.Try_Open_Port(0));
    std::string pin_reads;
    // The length 2 is needed because the command's second byte is zero; without it the string
    // would end after 0xE1. The loop builds 500 bytes that ask for 250 replies.
    for (int i = 0; i < 250; ++i) pin_reads += std::string("\xE1\x00", 2);
    EXPECT_TRUE(link.Write(pin_reads.data(), static_cast<unsigned>(pin_reads.size()), 250));
    // The count stops at the limit and Write() still succeeds, so 51 of the 250 replies are not in
    // it.
    EXPECT_EQ(link.getReadCount(), kMaxReadCount);
}

TEST_F(UsbLink, UnpluggingClosesTheLinkOnTheNextQuery) {
    ASSERT_TRUE(link.Try_Open_Port(0));
    // KespBoardConnected() asks the active connection, and the port was opened on the link
    // directly, so the pointer is set by hand.
    Active_Connection = &link;
    EXPECT_EQ(KespBoardConnected(), 1);
    sim::unplug(0);
    DebugCapture capture;
    // The query itself does the closing: it finds no device, closes the port and then answers 0.
    EXPECT_EQ(KespBoardConnected(), 0);
    EXPECT_NE(capture.text.find("IsConnected(): 0 USB devices connected."), std::string::npos);
    EXPECT_NE(capture.text.find("IsConnected(): Closing."), std::string::npos);
    EXPECT_FALSE(sim::is_open(0));
    EXPECT_FALSE(link.Write("\xE0\x00", 2, 1));
}

// An idle time-out of 0 (the timing menu allows it): the USB read tests it
// only after a look that found bytes, so a reply in two pieces comes whole.
TEST_F(UsbLink, IdleTimeoutZeroStillTakesAReplyInTwoPieces) {
    ASSERT_TRUE(link.Try_Open_Port(0));
    // Set after the open, so the board's banner is still read with the 20 ms from SetUp().
    gnREAD_IDLE_TIMEOUT_msec = 0;
    sim::board(0).settings().reply_piece_bytes = kespsim::BoardSettings::kHalfReply;
    // The pieces come 5 ms apart. A read that tested the zero time-out on an empty look would end
    // inside this gap with part of the reply.
    sim::board(0).settings().reply_piece_gap_us = 5'000;
    EXPECT_TRUE(link.Write("\xA0\x02", 2, 3));
    EXPECT_EQ(link.getReadCount(), 3u);
    // The last of the three bytes is the status, so finding it proves that the second piece was
    // read.
    EXPECT_EQ(link.getReadBuffer(2), 0xB0);
}

// With a second device plugged in, unplugging the board is still noticed.
TEST_F(UsbLink, UnpluggingTheBoardIsNoticedWithAnotherDevicePluggedIn) {
    // With device 0 gone the other one is still listed, so a check for a device count of zero
    // would not notice the loss.
    sim::set_device_count(2);
    ASSERT_TRUE(link.Try_Open_Port(0));
    Active_Connection = &link;
    EXPECT_EQ(KespBoardConnected(), 1);
    sim::unplug(0);
    EXPECT_EQ(KespBoardConnected(), 0);
    EXPECT_FALSE(sim::is_open(0));
}

TEST_F(UsbLink, StatusNames) {
    EXPECT_STREQ(USB_Connection::ftStatus_str(0), "FT_OK");
    EXPECT_STREQ(USB_Connection::ftStatus_str(4), "FT_IO_ERROR");
    EXPECT_STREQ(USB_Connection::ftStatus_str(17), "FT_NOT_SUPPORTED");
    EXPECT_STREQ(USB_Connection::ftStatus_str(18), "FT_OTHER_ERROR");
}

// A binding to a library that is not there, in place of the stand-in's.
class MissingD2xx : public UsbLink {
protected:
    void SetUp() override {
        UsbLink::SetUp();
        // The variable must be set before the FTDI_DLL is constructed, because the constructor
        // looks for the library and reports a missing one.
        setenv("KESPCOMM_D2XX_LIBRARY", "/nonexistent/libftd2xx.so", 1);
        DebugCapture capture;
        // The swap hands back the binding in use until now; it is kept, not deleted, so that
        // TearDown() can put it back.
        saved_dll = replace_d2xx_binding(new FTDI_DLL());
        binding_debug = capture.text;
    }
    void TearDown() override {
        // This swap returns the binding made in SetUp(), which the test owns and deletes once the
        // saved one is in place again.
        delete replace_d2xx_binding(saved_dll);
        setenv("KESPCOMM_D2XX_LIBRARY", KESPSIM_D2XX_PATH, 1);
        UsbLink::TearDown();
    }
    FTDI_DLL* saved_dll = nullptr;
    std::string binding_debug;
};

TEST_F(MissingD2xx, NothingIsCalledAndUsbIsUnavailable) {
    EXPECT_EQ(binding_debug, "\nkespcomm.Dynamic_Link missing /nonexistent/libftd2xx.so");
    EXPECT_FALSE(TheFTDIdll->Loaded());
    EXPECT_EQ(TheFTDIdll->GetProcAddress("FT_Open"), nullptr);
    // Any value but zero would do: finding 7 again shows that the failed call did not write to its
    // output.
    uint32_t count = 7;
    EXPECT_EQ(TheFTDIdll->FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_ENTRY_MISSING);
    EXPECT_EQ(count, 7u);
    EXPECT_FALSE(open_with_debug(0));
    EXPECT_NE(debug.find("\nkespcomm.dll.USB_Connection::Try_Open_Port(0) Missing file FTD2XX.dll"), std::string::npos);
}

TEST(D2xxBinding, LoadsTheNamedLibraryAndMissesUnknownEntries) {
    setenv("KESPCOMM_D2XX_LIBRARY", KESPSIM_D2XX_PATH, 1);
    // The name is looked up at each call: the variable's path while it is set, the default once it
    // is removed.
    EXPECT_EQ(d2xx_library_name(), KESPSIM_D2XX_PATH);
    unsetenv("KESPCOMM_D2XX_LIBRARY");
    EXPECT_EQ(d2xx_library_name(), kDefaultD2xxLibrary);

    Dynamic_Link lib(KESPSIM_D2XX_PATH);
    ASSERT_TRUE(lib.Loaded());
    EXPECT_NE(lib.GetProcAddress("FT_Open"), nullptr);
    EXPECT_EQ(lib.GetProcAddress("FT_NoSuchEntry"), nullptr);
    // A missing entry gives a status of the binding's own instead of a call through a null
    // pointer.
    EXPECT_EQ(lib.Ftstatus_F_Fthandle("FT_NoSuchEntry", nullptr), FT_ENTRY_MISSING);
    sim::reset_to_defaults();
    sim::set_device_count(3);
    uint32_t count = 0;
    EXPECT_EQ(lib.Ftstatus_F_PtrPtrDword("FT_ListDevices", &count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(count, 3u);
    sim::reset_to_defaults();
}

}  // namespace
