// The USB chip's receive path as the library tunes it, against the D2XX
// stand-in: the latency timer, the event character while native SMBus is in
// use, and reads that wait on the library's event.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "kespcomm/library.h"
#include "sim/d2xx_standin.h"
#include "support/capture.h"
#include "support/menu_runner.h"
#include "support/sim_setup.h"

namespace sim = kespsim::standin;

namespace {

constexpr int kGeneric = 0x90;

class UsbTuning : public ::testing::Test {
protected:
    void SetUp() override {
        use_simulated_board("", {.read_idle_ms = 20, .gross_read_ms = 100});
        bKespUseNativeSMBusCommands = true;
        bKespSupportsNativeSMBusCommands = true;
        nKespNativeSMBusCommandsBitmask = 0x01EB;
    }
    void TearDown() override {
        KespBoardDisconnect();
        unsetenv("KESPCOMM_USB_LATENCY_MS");
    }
    bool connect() {
        DebugCapture capture;
        const bool connected = KespBoardConnectAnyUSB() == 1;
        debug = capture.text;
        return connected;
    }
    // The chip's latency timer as the stand-in holds it (device 0's handle).
    unsigned chip_timer() {
        uint8_t ms = 0;
        EXPECT_EQ(FT_GetLatencyTimer(reinterpret_cast<void*>(1), &ms), 0u);
        return ms;
    }
    bool read_word_right(uint8_t command) {
        uint16_t word = 0;
        return KespSMBusReadWord(kGeneric, command, &word) && word == (command << 8 | 0x01);
    }
    std::string debug;
};

TEST_F(UsbTuning, LatencyTimerFromTheSettingOrTheEnvironmentOrLeftAlone) {
    struct Case {
        const char* env;  // null: not set
        unsigned setting;
        unsigned chip;
        const char* debug_line;
    };
    const Case cases[] = {
        {nullptr, 2, 2, "FT_SetLatencyTimer(2 ms) returned FT_OK"},
        {nullptr, 5, 5, "FT_SetLatencyTimer(5 ms) returned FT_OK"},
        {"10", 2, 10, "FT_SetLatencyTimer(10 ms) returned FT_OK"},
        {"0", 2, 16, "latency timer setting 0: the chip's timer is left as it is."},
        {nullptr, 0, 16, "latency timer setting 0: the chip's timer is left as it is."},
        // The chip takes 2 to 255 ms: its refusal is reported, the link still works.
        {"1", 2, 16, "FT_SetLatencyTimer(1 ms) returned FT_INVALID_PARAMETER"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.debug_line);
        sim::reset_to_defaults();
        if (c.env)
            setenv("KESPCOMM_USB_LATENCY_MS", c.env, 1);
        else
            unsetenv("KESPCOMM_USB_LATENCY_MS");
        gnUSB_LATENCY_TIMER_msec = c.setting;
        ASSERT_TRUE(connect());
        EXPECT_EQ(chip_timer(), c.chip);
        EXPECT_NE(debug.find(c.debug_line), std::string::npos) << debug;
        EXPECT_TRUE(read_word_right(0x21));
        KespBoardDisconnect();
    }
}

// With the chip's packets modelled and its timer at the most (255 ms), a
// short reply within a 100 ms read time-out can only come by the event
// character, which native replies end with.
TEST_F(UsbTuning, EventCharacterWhileNativeSMBusIsInUseAndOffForThePortableForm) {
    sim::board(0).settings().usb_packets = true;
    setenv("KESPCOMM_USB_LATENCY_MS", "255", 1);
    gnGROSS_READSTRING_TIMEOUT_msec = 400;  // the banner has no event character
    ASSERT_TRUE(connect());
    gnGROSS_READSTRING_TIMEOUT_msec = 100;
    EXPECT_EQ(chip_timer(), 255u);
    EXPECT_NE(debug.find("FT_SetChars(event character 0xB0 on) returned FT_OK"), std::string::npos) << debug;
    EXPECT_TRUE(read_word_right(0x22));

    // The portable replies, which the event character does not bring, on a
    // timer short enough for them.
    DebugCapture capture;
    ASSERT_EQ(FT_SetLatencyTimer(reinterpret_cast<void*>(1), 2), 0u);
    bKespUseNativeSMBusCommands = false;
    EXPECT_TRUE(read_word_right(0x23));
    EXPECT_TRUE(read_word_right(0x24));
    EXPECT_EQ(occurrences(capture.text, "FT_SetChars(event character 0xB0 off) returned FT_OK"), 1u);
    ASSERT_EQ(FT_SetLatencyTimer(reinterpret_cast<void*>(1), 255), 0u);
    bKespUseNativeSMBusCommands = true;
    EXPECT_TRUE(read_word_right(0x25));
    EXPECT_TRUE(read_word_right(0x26));
    EXPECT_EQ(occurrences(capture.text, "FT_SetChars(event character 0xB0 on) returned FT_OK"), 1u);
    EXPECT_EQ(occurrences(capture.text, "FT_SetChars"), 2u) << "set only when the form changed";
}

TEST_F(UsbTuning, ReadsWaitOnTheLibrarysEventAndKeepTheirTimeouts) {
    ASSERT_TRUE(connect());
    EXPECT_NE(debug.find("FT_SetEventNotification(FT_EVENT_RXCHAR) returned FT_OK; reads wait for the event."),
              std::string::npos)
        << debug;
    // Replies a little late, the portable one in eight pieces: the reads wait
    // for them on the event. A read ends once its reply is whole, so time-outs
    // far longer than the replies take cost nothing, and a busy machine's
    // delays cannot run them out.
    set_link_timings({.read_idle_ms = 500, .gross_read_ms = 2000});
    sim::board(0).settings().reply_delay_us = 2'000;
    EXPECT_TRUE(read_word_right(0x27));
    bKespUseNativeSMBusCommands = false;
    EXPECT_TRUE(read_word_right(0x28));

    // No reply at all: the wait on the event ends with the gross time-out,
    // not before it, and the call fails. (A reply that came after the time-out
    // would be taken by whichever call reads next, however late it came.)
    bKespUseNativeSMBusCommands = true;
    set_link_timings({.read_idle_ms = 20, .gross_read_ms = 100});
    sim::board(0).settings().mute = true;
    uint16_t word = 0;
    {
        DebugCapture capture;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(KespSMBusReadWord(kGeneric, 0x29, &word));
        const auto waited = std::chrono::steady_clock::now() - start;
        // The library counts whole milliseconds: its 100 may be 99 and a bit.
        EXPECT_GE(waited, std::chrono::milliseconds(gnGROSS_READSTRING_TIMEOUT_msec - 1));
        EXPECT_NE(capture.text.find("FT_Read terminated by gnGROSS_READSTRING_TIMEOUT_msec (RxBytes == 0)."),
                  std::string::npos)
            << capture.text;
    }
    sim::board(0).settings().mute = false;
    EXPECT_TRUE(read_word_right(0x2A));
    EXPECT_TRUE(read_word_right(0x2B));
}

// The bytes arrive, and the event is signalled, between the link's look
// (nothing waiting) and its wait: the wait misses the signal, and its next
// look finds the reply after one short slice, not after the read time-out.
TEST_F(UsbTuning, AWakeUpLostBetweenLookAndWaitIsNotWaitedOutToTheTimeOut) {
    ASSERT_TRUE(connect());
    set_link_timings({.read_idle_ms = 1000, .gross_read_ms = 3000});
    sim::board(0).settings().reply_delay_us = 2'000;
    for (int round = 0; round < 3; ++round) {
        sim::lose_next_wakeup(0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(read_word_right(0x2C + round));
        // Far below the idle time-out: the bound of the wait, not a speed.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900)) << round;
    }
}

}  // namespace

// A D2XX library without the three entries: the link works as before, the
// queue is polled, and the debug output says what was left as it was.
TEST(UsbWithoutTuningEntries, WorksAsBeforeAndSaysSo) {
    setenv("KESPCOMM_D2XX_LIBRARY", KESPSIM_D2XX_BASIC_PATH, 1);
    setenv("KESPCOMM_SERIAL_PORTS", "", 1);
    kespcomm_lazy_init();
    set_link_timings({});
    DebugCapture capture;
    ASSERT_EQ(KespBoardConnectAnyUSB(), 1);
    for (const char* line :
         {"no FT_SetLatencyTimer: the chip's timer is left as it is.", "no FT_SetChars: no event character.",
          "no FT_SetEventNotification: reads poll the receive queue."})
        EXPECT_NE(capture.text.find(line), std::string::npos) << line;
    uint8_t timer = 0;
    ASSERT_EQ(FT_GetLatencyTimer(reinterpret_cast<void*>(1), &timer), 0u);
    EXPECT_EQ(timer, 16u) << "the chip's own timer";
    sim::board(0).settings().reply_delay_us = 2'000;
    for (bool native : {true, false}) {
        bKespUseNativeSMBusCommands = native;
        bKespSupportsNativeSMBusCommands = true;
        nKespNativeSMBusCommandsBitmask = 0x01EB;
        uint16_t word = 0;
        EXPECT_TRUE(KespSMBusReadWord(kGeneric, 0x31, &word));
        EXPECT_EQ(word, 0x3101);
    }
    KespBoardDisconnect();
}
