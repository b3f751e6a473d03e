// The simulated board's command set: command bytes in, reply bytes out.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>

#include "sim/board.h"

using kespsim::Board;
using kespsim::BoardSettings;

namespace {

// Digits must come in pairs, for the loop moves on by two and stops only at the terminator. Spaces
// between bytes are optional. The result may hold zero bytes, so its length counts, not a
// terminator.
std::string hex(const char* text) {
    std::string out;
    for (const char* p = text; *p;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        out += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
        p += 2;
    }
    return out;
}

// Tests compare this text and not the raw bytes, so that a failure prints something readable. The
// buffer holds a space, two digits and the terminator.
std::string show(const std::string& bytes) {
    std::string out;
    char buf[4];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%s%02X", out.empty() ? "" : " ", c);
        out += buf;
    }
    return out;
}

// A command followed by zero padding up to `total` bytes.
std::string padded(const char* head, size_t total) {
    // The total includes the head: "A0 06 90 21 02 AA BB" padded to 261 is seven bytes and 254
    // zeros. A head longer than the total would be cut.
    std::string s = hex(head);
    s.resize(total, '\0');
    return s;
}

// One row of the table: setup changes the default settings before the board is made, input is raw
// bytes, and reply is hex text as hex() reads it.
struct Case {
    const char* name;
    std::function<void(BoardSettings&)> setup;
    std::string input;
    const char* reply;
};

// googletest finds this by the argument's type and prints the case's name in its messages in place
// of the object's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const auto kDefault = [](BoardSettings&) {};

class BoardCommands : public ::testing::TestWithParam<Case> {};

// Each case gets a board of its own, so no register, pin or clock setting carries over between
// rows.
TEST_P(BoardCommands, AnswersAsExpected) {
    const Case& c = GetParam();
    BoardSettings settings;
    c.setup(settings);
    Board board(settings);
    // The expected text goes through hex and show as well, so its spacing does not matter.
    EXPECT_EQ(show(board.exchange(c.input)), show(hex(c.reply))) << c.name;
}

// In the I2C rows A0, A1, A2 and A3 are answered with B0 to B3 on success, while a byte not
// acknowledged returns A1 itself; native commands end in B0, or in FA when refused. After A0 05
// come the number of bytes to write, the number to read, the address and the data: A0 05 01 02 4E
// A0 writes A0 to 4E and reads F7 FF. The capability mask comes low byte first, so 0x0029 is
// answered 29 00.
const Case kCases[] = {
    // Pins, parallel bus, SPI, clocks, scripts.
    {"pin write then read", kDefault, hex("F3 01 E3 00 EC 00"), "01 01 00"},
    {"pin value other than 1 drives high", kDefault, hex("F5 02 E5 00 F5 00 E5 00"), "01 01 00 00"},
    {"p8bus configure write read", kDefault, hex("AA 25 AB 0A 5C AC 0A AC 0B"), "BA BB 5C 00"},
    {"p8bus address wraps at 16", kDefault, hex("AB 1A 77 AC 0A"), "BB 77"},
    {"spi config query and set", kDefault, hex("AE 80 AE 07 AE 80"), "00 BE 07 BE 07 BE"},
    {"spi clock query and set", kDefault, hex("AD 80 AD 24 AD 80"), "20 BD 24 BD 24 BD"},
    {"spi clock floor", [](BoardSettings& s) { s.spi_clock_floor = 0x22; }, hex("AD 20 AD 30"), "22 BD 30 BD"},
    {"spi slave returns the previous byte", kDefault, hex("AF 12 AF 34 AF 00"), "00 BF 12 BF 34 BF"},
    {"scl clock query and set", kDefault, hex("A6 80 A6 24 A6 80"), "30 B6 24 B6 24 B6"},
    {"script exec", kDefault, hex("A9 01 02 34"), "01 02 B9"},
    {"bytes that begin no command are dropped", kDefault, hex("00 00 B0 A7 A0 02"), "EB 01 B0"},
    // Capability query.
    {"capability default", kDefault, hex("A0 02"), "EB 01 B0"},
    {"capability custom", [](BoardSettings& s) { s.native_mask = 0x0029; }, hex("A0 02"), "29 00 B0"},
    {"no native commands", [](BoardSettings& s) { s.native_commands = false; }, hex("A0 02 A0 05 01 02 4E A0 A0 00"),
     "FA FA B0"},
    {"masked-out native command is consumed and refused", [](BoardSettings& s) { s.native_mask = 0x0023; },
     padded("A0 06 90 20 01 55", 261) + hex("A0 07 90 20 A0 03 4E A0 02"), "FA FA FA 23 00 B0"},
    // I2C primitives and the acknowledge rules.
    {"address of a present device is acknowledged", kDefault, hex("A0 00 A1 4E A3 00"), "B0 B1 B3"},
    {"address of an absent device is not", kDefault, hex("A0 00 A1 50 A3 00"), "B0 A1 B3"},
    {"byte sent outside a transfer", kDefault, hex("A1 4E"), "A1"},
    {"read from an absent device", kDefault, hex("A0 00 A1 51 A2 00 A3 00"), "B0 A1 FF A2 B3"},
    {"master sending while the device sends", kDefault, hex("A0 00 A1 4F A1 00 A3 00"), "B0 B1 A1 B3"},
    {"no read after the not-acknowledged byte", kDefault, hex("A0 00 A1 4F A2 00 A2 00 A3 00"), "B0 B1 FF B2 FF A2 B3"},
    {"portable read word TH1", kDefault, hex("A0 00 A1 4E A1 A0 A0 01 A1 4F A2 01 A2 00 A3 00"),
     "B0 B1 B1 B0 B1 F7 B2 FF B2 B3"},
    {"QV6204 refuses a third data byte", kDefault, hex("A0 00 A1 4E A1 20 A1 01 A1 02 A1 03 A3 00"),
     "B0 B1 B1 B1 B1 A1 B3"},
    {"QV6204 at another address", [](BoardSettings& s) { s.qv6204_addr8 = 0x40; },
     hex("A0 00 A1 4E A3 00 A0 00 A1 40 A3 00"), "B0 A1 B3 B0 B1 B3"},
    {"portable write word then read byte, generic device", kDefault,
     hex("A0 00 A1 90 A1 10 A1 34 A1 12 A3 00 A0 00 A1 90 A1 10 A0 01 A1 91 A2 00 A3 00"),
     "B0 B1 B1 B1 B1 B3 B0 B1 B1 B0 B1 34 B2 B3"},
    // Native SMBus commands.
    {"native read word", kDefault, hex("A0 05 01 02 4E A0"), "F7 FF B0"},
    {"native read word, absent device", kDefault, hex("A0 05 01 02 50 A0"), "FF FF FA"},
    {"native write word then read word", kDefault, hex("A0 05 03 00 91 10 34 12 A0 05 01 02 90 10"), "B0 34 12 B0"},
    {"native process call", kDefault, hex("A0 05 03 02 90 11 CD AB"), "CD AB B0"},
    {"native receive byte", kDefault, hex("A0 05 01 00 90 33 A0 05 00 01 90"), "B0 01 B0"},
    {"native quick", kDefault, hex("A0 03 4F A0 03 50"), "B0 FA"},
    {"native block write 0x06, block reads", kDefault,
     padded("A0 06 90 21 02 AA BB", 261) + hex("A0 07 90 21 A0 08 90 21"), "B0 02 AA BB B0 02 AA BB 50 B0"},
    {"block write through write-then-read, padding dropped", kDefault,
     padded("A0 05 03 00 90 20 01 55", 263) + hex("A0 08 90 20"), "B0 01 55 10 B0"},
    {"native block read, absent device", kDefault, hex("A0 07 50 20 A0 08 50 20"), "00 FA 00 FA"},
    {"alert response, none pending", kDefault, hex("A0 05 00 01 18"), "FF FA"},
    {"alert response answers once", [](BoardSettings& s) { s.alert_from = 0x90; }, hex("A0 05 00 01 18 A0 05 00 01 18"),
     "90 B0 FF FA"},
    // Faults.
    {"reply limit", [](BoardSettings& s) { s.reply_limit = 2; }, hex("A0 05 01 02 4E A0 A0 00 A1 4E"), "F7 FF B0 B1"},
    {"reply drop", [](BoardSettings& s) { s.reply_drop = 1; }, hex("A0 02 A0 00 A1 4E"), "EB 01"},
    {"mute", [](BoardSettings& s) { s.mute = true; }, hex("A0 02 E0 00"), ""},
    {"reply surplus, the next two replies",
     [](BoardSettings& s) {
         // The three extra bytes repeat the reply from its start: EB 01 B0 is followed by EB 01
         // B0, and 30 B6 by 30 B6 30. The third reply, 00, has none, as the count of two is used
         // up.
         s.reply_surplus = 3;
         s.reply_surplus_times = 2;
     },
     hex("A0 02 A6 80 E0 00"), "EB 01 B0 EB 01 B0 30 B6 30 B6 30 00"},
    {"restart on the third command: it and the rest of its input are lost, the banner comes instead",
     [](BoardSettings& s) {
         // F1 01 and A6 35 are answered 01 and 35 B6. A6 80 is the third command, so it and E1 00
         // get no reply, and 54 76, the banner "Tv", comes instead.
         s.restart_at_command = 3;
         s.banner = "Tv";
     },
     hex("F1 01 A6 35 A6 80 E1 00"), "01 35 B6 54 76"},
};

// googletest allows only letters, digits and underscores in a test name, so other characters
// become underscores. Two rows whose names differ only in such characters would clash.
INSTANTIATE_TEST_SUITE_P(Table, BoardCommands, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

TEST(BoardStream, CommandSplitAcrossWritesIsAnsweredWhenComplete) {
    Board board;
    const std::string input = hex("A0 00 A1 4E A1 A0 A0 01 A1 4F A2 01 A2 00 A3 00 A0 05 01 02 4E A0");
    std::string replies;
    // One byte at a time, the board has to keep the unfinished command between calls and return
    // nothing until its last byte. Two-byte and six-byte commands are both covered.
    for (char c : input) replies += board.exchange(std::string(1, c));
    EXPECT_EQ(show(replies), show(hex("B0 B1 B1 B0 B1 F7 B2 FF B2 B3 F7 FF B0")));
}

TEST(BoardStream, RepliesComeOnePerCommand) {
    Board board;
    std::vector<std::string> replies;
    const std::string input = hex("A0 00 A1 4E A3 00 A0 02");
    board.receive(input.data(), input.size(), replies);
    // Four commands give four entries, so the last one holds the capability reply alone.
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(show(replies[3]), "EB 01 B0");
}

TEST(BoardReset, HeldBoardIgnoresInputAndSendsBannerOnRelease) {
    Board board;
    EXPECT_EQ(board.release_reset(), "") << "not in reset: nothing to release";
    // This sets the SPI configuration to 05 and a pin high, then leaves A0 waiting for its second
    // byte.
    board.exchange(hex("AE 05 F1 01 A0"));  // state and an unfinished command
    board.hold_reset();
    EXPECT_EQ(board.exchange(hex("A0 02")), "");
    EXPECT_EQ(board.release_reset(), "Tavro Kesp simulated board v1.0");
    EXPECT_LT(board.settings().banner.size(), 40u);
    // Had the A0 survived, 02 would complete it as a capability query; instead it is dropped as
    // beginning no command. AE 80 then reads 00 and not 05, and the pin reads 0 again.
    EXPECT_EQ(show(board.exchange(hex("02 AE 80 E1 00"))), "00 BE 00") << "reset clears state and the partial command";
}

TEST(BoardReset, BannerSettings) {
    struct BannerCase {
        std::function<void(BoardSettings&)> setup;
        std::string banner;
    };
    // The first banner is built with its length, 32, because a plain C string would end at the
    // leading zero byte: one byte for that and 31 for the text.
    const BannerCase cases[] = {
        {[](BoardSettings& s) { s.banner_leading_nul = true; }, std::string("\0Tavro Kesp simulated board v1.0", 32)},
        {[](BoardSettings& s) { s.banner = "Tavro X"; }, "Tavro X"},
        {[](BoardSettings& s) { s.silent = true; }, ""},
        {[](BoardSettings& s) { s.mute = true; }, ""},
    };
    for (const BannerCase& c : cases) {
        Board board;
        // Settings changed on a board that already exists still count at the next release from
        // reset.
        c.setup(board.settings());
        board.hold_reset();
        EXPECT_EQ(board.release_reset(), c.banner);
    }
}

TEST(BoardReset, AnswersOnlyAtItsRates) {
    Board board;
    board.settings().answer_rates = {115200, 19200};
    // 9600 is not among the answer rates, so neither a banner nor a reply may come.
    board.set_line_rate(9600);
    board.hold_reset();
    EXPECT_EQ(board.release_reset(), "");
    EXPECT_EQ(board.exchange(hex("A0 02")), "");
    board.set_line_rate(19200);
    // The board must be held again, since releasing one that is not in reset returns nothing and
    // the banner could not be checked.
    board.hold_reset();
    EXPECT_EQ(board.release_reset(), "Tavro Kesp simulated board v1.0");
    EXPECT_EQ(show(board.exchange(hex("A0 02"))), "EB 01 B0");
}

TEST(BoardOptions, NamesAndValues) {
    struct OptionCase {
        const char* name;
        const char* value;
        bool ok;
    };
    // The hexadecimal settings take digits with or without 0x. 14E does not fit the 8-bit address,
    // and the largest 32-bit number is refused as a piece size.
    const OptionCase cases[] = {
        {"qv6204-addr", "0x4c", true},
        {"qv6204-addr", "none", true},
        {"qv6204-addr", "14E", false},
        {"native-mask", "29", true},
        {"no-native", "", true},
        {"rates", "115200,19200", true},
        {"rates", "fast", false},
        {"reply-delay-us", "x", false},
        {"no-such-setting", "1", false},
        {"reply-piece-bytes", "half", true},
        {"reply-piece-bytes", "4294967295", false},
        {"realistic", "maybe", false},
    };
    for (const OptionCase& c : cases) {
        BoardSettings s;
        std::string error;
        EXPECT_EQ(kespsim::apply_board_option(s, c.name, c.value, &error), c.ok) << c.name << "=" << c.value;
        // A message must be there exactly when the option is refused.
        EXPECT_EQ(error.empty(), c.ok) << c.name;
    }
    BoardSettings s;
    // "4C" without 0x gives 0x4C, so the digits are read as hexadecimal.
    kespsim::apply_board_option(s, "qv6204-addr", "4C");
    kespsim::apply_board_option(s, "native-mask", "0x0029");
    kespsim::apply_board_option(s, "no-native", "");
    kespsim::apply_board_option(s, "rates", "115200,19200");
    EXPECT_EQ(s.qv6204_addr8, 0x4C);
    EXPECT_EQ(s.native_mask, 0x0029);
    EXPECT_FALSE(s.native_commands);
    EXPECT_EQ(s.answer_rates, (std::vector<uint32_t>{115200, 19200}));

    // realistic sets the link settings; the single ones after it change them.
    BoardSettings link;
    kespsim::apply_board_option(link, "realistic", "1");
    // The order matters: this replaces only the piece size, and the gap checked below is still the
    // one that realistic set.
    kespsim::apply_board_option(link, "reply-piece-bytes", "1");
    EXPECT_TRUE(link.wire_time && link.usb_packets);
    EXPECT_EQ(link.reply_piece_bytes, 1u);
    EXPECT_GT(link.reply_piece_gap_us, 0u);
    // Turning realistic off also clears the piece size that was set on its own after it.
    kespsim::apply_board_option(link, "realistic", "0");
    EXPECT_FALSE(link.wire_time || link.usb_packets || link.reply_piece_bytes || link.reply_piece_gap_us);
}

}  // namespace
