// The reset-and-banner handshake and the banner check, on a scripted link,
// and the null link.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kespcomm/library.h"
#include "platform_texts.h"

namespace {
// A link whose Read delivers a scripted reply, for the handshake alone.
class ScriptedLink : public Connection {
public:
    ScriptedLink() : Connection(ct_KESP232) {}
    std::string reply;
    bool read_fails = false;
    std::vector<std::string> calls;

    bool Try_Open_Port(int) override { return false; }
    void Close() override {}
    bool Hold_Reset() override {
        calls.push_back("hold");
        return true;
    }
    bool Release_Reset() override {
        calls.push_back("release");
        return true;
    }
    bool Write(const char*, unsigned, unsigned) override { return false; }
    bool Read(unsigned) override {
        calls.push_back("read");
        if (read_fails) return false;
        clear_read_buffer();
        dwReadCount = static_cast<uint32_t>(std::min<size_t>(reply.size(), kMaxReadCount));
        std::memcpy(sbReadBuffer, reply.data(), dwReadCount);
        return true;
    }
};

class Handshake : public ::testing::Test {
protected:
    void SetUp() override {
        gnDELAY_HOLDING_RESET_msec = 1;
        gnDELAY_VERSION_STRING_msec = 1;
        std::strcpy(szRequiredBannerPrefix, "Tavro");
    }
    ScriptedLink link;
};

TEST_F(Handshake, BannerRepairsAndLimits) {
    struct Case {
        std::string reply;
        std::string banner;
    } cases[] = {
        {"Tavro board 1.0", "Tavro board 1.0"},
        {std::string("\0Tavro x", 8), "Tavro x"},  // leading null removed
        {std::string("\0\0Tavro", 7), ""},         // two nulls: empty banner
        {"", ""},                                  // silent board
        {std::string(63, 'a'), std::string(63, 'a')},
        {std::string(100, 'b'), std::string(63, 'b')},  // cut to 63 characters
    };
    for (const Case& c : cases) {
        link.reply = c.reply;
        EXPECT_TRUE(link.Reset());
        EXPECT_EQ(std::string(link.getFirmwareBanner()), c.banner) << c.reply.size();
    }
    EXPECT_EQ(link.calls[0], "hold");
    EXPECT_EQ(link.calls[1], "release");
    EXPECT_EQ(link.calls[2], "read");
}

TEST_F(Handshake, ReadFailureFailsReset) {
    link.read_fails = true;
    EXPECT_FALSE(link.Reset());
}

TEST_F(Handshake, PrefixIsCaseSensitiveAndEmptyPrefixAcceptsAll) {
    link.reply = "tavro lower";
    link.Reset();
    EXPECT_FALSE(link.Valid_Firmware_Banner());
    EXPECT_FALSE(link.IsConnected());

    link.reply = "Tavro upper";
    link.Reset();
    EXPECT_TRUE(link.Valid_Firmware_Banner());
    EXPECT_TRUE(link.IsConnected());

    ScriptedLink silent;
    silent.reply = "";
    silent.Reset();
    KespBoardBannerRequiresPrefix("");
    EXPECT_TRUE(silent.Valid_Firmware_Banner());
}

TEST_F(Handshake, SilentResetLeavesNoRemnantOfTheLastBanner) {
    link.reply = "Tavro board";
    link.Reset();
    link.reply = "";
    link.Reset();
    KespBoardBannerRequiresPrefix("avro");
    EXPECT_FALSE(link.Valid_Firmware_Banner());
    EXPECT_EQ(std::string(link.getFirmwareBanner()), "");
}

TEST_F(Handshake, ThirtyTwoCharacterPrefixHasNoTerminator) {
    std::string prefix(40, 'T');
    KespBoardBannerRequiresPrefix(prefix.c_str());
    char got[40] = {};
    KespBoardBanner_GetRequiredPrefix(got, sizeof got);
    EXPECT_EQ(std::string(got, 32), std::string(32, 'T'));
    link.reply = std::string(32, 'T') + "rest";
    link.Reset();
    EXPECT_TRUE(link.Valid_Firmware_Banner());
}

TEST(ConnectionBase, ReadBufferByIndexAndTypeNames) {
    ScriptedLink link;
    link.reply = "ab";
    link.Read(2);
    EXPECT_EQ(link.getReadBuffer(1u), 'b');
    EXPECT_EQ(link.getReadBuffer(2u), 0);
    EXPECT_EQ(link.getReadBuffer(500u), 0);

    const char* names[] = {"ct_None", "ct_KESP232", "ct_KESPUSB", "ct_TVSMBUS", "ct_???", "ct_???"};
    for (int t = 0; t < 6; ++t) EXPECT_STREQ(connection_type_name(t), names[t]);
    EXPECT_STREQ(connection_type_name(-1), "ct_???");
}

TEST(ConnectionBase, NullLinkRefusesEverything) {
    Null_Connection none;
    EXPECT_FALSE(none.Try_Open_Port(3));
    EXPECT_EQ(none.Get_Port_Index(), 3);
    EXPECT_FALSE(none.Hold_Reset());
    EXPECT_FALSE(none.Release_Reset());
    EXPECT_FALSE(none.Write("ab", 2, 1));
    EXPECT_FALSE(none.Read(1));
    EXPECT_FALSE(none.IsConnected());
    EXPECT_STREQ(none.getTypeName(), "ct_None");
    EXPECT_EQ(none.getReadCount(), 0u);
}
// A log of the test's own: its settings as the test sets them, its debug
// messages kept, and how often the link asked for the settings.
class OwnLog : public Link_Log {
public:
    Link_Settings given;
    bool enabled = true;
    mutable unsigned asks = 0;
    std::string text;
    Link_Settings settings() const override {
        ++asks;
        return given;
    }
    bool debug_enabled() const override { return enabled; }

protected:
    void debug_text(const char* message) override { text += message; }
    void debug_dump(const char* message, uint32_t count, const uint8_t*) override {
        text += message + std::string(" +") + std::to_string(count);
    }
};

// A link handed a log follows that log's settings as they are at each ask,
// and sends its debug messages there, formatted only while debug is on.
TEST(LinkLog, LinkFollowsTheSettingsAndDebugOutputItIsGiven) {
    OwnLog log;
    log.given.hold_reset_ms = 0;
    log.given.banner_wait_ms = 0;
    log.given.banner_prefix = "Acme";
    ScriptedLink link;
    link.Use_Log(log);

    link.reply = "Acme board 2";
    ASSERT_TRUE(link.Reset());
    EXPECT_TRUE(link.Valid_Firmware_Banner());
    EXPECT_GE(log.asks, 3u) << "the delays and the prefix are asked for where they are used";
    EXPECT_NE(log.text.find("\nkespcomm.dll.Connection::Reset()..."), std::string::npos) << log.text;
    EXPECT_NE(log.text.find("firmware banner=12 bytes:\n\t\"Acme board 2\""), std::string::npos) << log.text;
    EXPECT_NE(log.text.find("\n\tValid:\tAcme board 2"), std::string::npos) << log.text;

    // A change between calls takes effect at the next one.
    log.given.banner_prefix = "Tavro";
    EXPECT_FALSE(link.Valid_Firmware_Banner());
    log.given.banner_prefix.clear();
    EXPECT_TRUE(link.Valid_Firmware_Banner());

    log.text.clear();
    log.enabled = false;
    link.Reset();
    EXPECT_EQ(log.text, "") << "nothing is formatted while debug is off";

    // A message longer than the limit is cut at 511 characters.
    log.enabled = true;
    log.debug("%s", std::string(600, 'x').c_str());
    EXPECT_EQ(log.text, std::string(511, 'x'));
}

// The library's log gives the settings of kespcomm.h as they are at the ask.
TEST(LinkLog, LibraryLogReadsTheSettingsAtEachAsk) {
    Link_Log& log = library_state.link_log;
    const unsigned idle = gnREAD_IDLE_TIMEOUT_msec;
    char prefix[sizeof szRequiredBannerPrefix];
    std::memcpy(prefix, szRequiredBannerPrefix, sizeof prefix);

    gnREAD_IDLE_TIMEOUT_msec = 7;
    std::memset(szRequiredBannerPrefix, 'P', sizeof szRequiredBannerPrefix);  // all 32, no terminator
    const Link_Settings settings = log.settings();
    EXPECT_EQ(settings.read_idle_timeout_ms, 7u);
    EXPECT_EQ(settings.banner_prefix, std::string(32, 'P'));
    EXPECT_EQ(settings.read_gross_timeout_ms, gnGROSS_READSTRING_TIMEOUT_msec);
    EXPECT_EQ(settings.hold_reset_ms, gnDELAY_HOLDING_RESET_msec);
    EXPECT_EQ(settings.banner_wait_ms, gnDELAY_VERSION_STRING_msec);
    EXPECT_EQ(settings.auto_baud, gAutoBaudFlag);
    EXPECT_EQ(settings.forced_baud_rate, gForcedBaudRate);
    EXPECT_EQ(settings.usb_latency_timer_ms, gnUSB_LATENCY_TIMER_msec);
    EXPECT_EQ(&default_link_log(), &log) << "a link given no log uses the library's";

    gnREAD_IDLE_TIMEOUT_msec = idle;
    std::memcpy(szRequiredBannerPrefix, prefix, sizeof prefix);
    EXPECT_EQ(log.settings().read_idle_timeout_ms, idle);
}
// A board server's name with no server there opens nothing and says why; on
// Windows, where there is none, the name is refused as unsupported.
TEST(ServerLink, ABoardServerNameWithNoServerSaysWhy) {
    setenv("KESPCOMM_SERVER", "kespd-test-no-such.sock", 1);
    EXPECT_EQ(KespBoardConnectByName("kespd"), 0);
    EXPECT_EQ(KespLastFault(), KESP_FAULT_NO_BOARD);
    std::string report(KespBoardSearchReport(nullptr, 0) + 1, '\0');
    report.resize(KespBoardSearchReport(&report[0], static_cast<unsigned>(report.size())));
    EXPECT_NE(report.find("kespd ("), std::string::npos) << report;
    EXPECT_NE(report.find(kNoBoardServerText), std::string::npos) << report;
    unsetenv("KESPCOMM_SERVER");
}

}  // namespace
