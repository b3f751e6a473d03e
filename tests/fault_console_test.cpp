// Mistyped and missing input at the console, run as the real program on the
// simulated board: input that ends at any prompt ends the program cleanly, a
// wrong number at any numeric prompt is discarded with the rest of its line
// and nothing is done, and an over-long line at a text prompt is cut to the
// buffer without spilling into the prompts after it.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "support/console_runner.h"
#include "support/menu_runner.h"

namespace {

// Shortens the reset delays and the idle time-out that ends the banner's read
// (typed at the main menu), so connecting is quick.
const std::string kQuick = "A\nR\n1\nA\nV\n1\nA\nI\n20\n";
const std::string kConnect = kQuick + "C\n";
const EnvList kSimulated = {{"KESPCOMM_SERIAL_PORTS", ""}};

// A run that ended by itself with result 0 and no sanitizer report.
void expect_clean_end(const ConsoleRun& run, const std::string& what) {
    EXPECT_EQ(run.exit_code, 0) << what << "\n" << run.output;
    EXPECT_EQ(run.output.find("Sanitizer"), std::string::npos) << what << "\n" << run.output;
    EXPECT_EQ(run.output.find("runtime error"), std::string::npos) << what << "\n" << run.output;
}

std::string tail(const std::string& text, size_t n) { return text.size() > n ? text.substr(text.size() - n) : text; }

// ---- Input ends at a prompt ----

struct Prompt {
    std::string keys;    // typed before the input ends (after connecting where marked)
    std::string prompt;  // the last text the program prints
};

// The prompts of one menu, connected to the board first or not.
template <class Item>
struct Group {
    const char* name;
    bool connected;
    std::vector<Item> prompts;
};

// One prompt of a group: a test case of its own, each a program run or two.
template <class Item>
struct PromptCase {
    std::string name;  // the group's name and the keys typed
    bool connected;
    Item prompt;
};

template <class Item>
void PrintTo(const PromptCase<Item>& c, std::ostream* os) {
    *os << c.name;
}

// A test name from keys: letters and digits kept, a line break as "_" (none
// at the end), any other character as its code.
std::string key_name(const std::string& keys) {
    std::string name;
    for (char k : keys) {
        if (std::isalnum(static_cast<unsigned char>(k)))
            name += k;
        else if (k == '\n')
            name += '_';
        else
            name += "x" + std::to_string(static_cast<unsigned char>(k));
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

template <class Item>
std::vector<PromptCase<Item>> each_prompt(const std::vector<Group<Item>>& groups) {
    std::vector<PromptCase<Item>> cases;
    for (const Group<Item>& g : groups)
        for (const Item& p : g.prompts)
            cases.push_back({key_name(std::string(g.name) + "\n" + p.keys), g.connected, p});
    return cases;
}

template <class Item>
std::string case_name(const ::testing::TestParamInfo<PromptCase<Item>>& info) {
    return info.param.name;
}

class EndOfInput : public ::testing::TestWithParam<PromptCase<Prompt>> {};

TEST_P(EndOfInput, AtEveryPromptEndsTheProgramCleanly) {
    const Prompt& p = GetParam().prompt;
    const std::string keys = (GetParam().connected ? kConnect : std::string()) + p.keys;
    const ConsoleRun run = run_console(keys, {"--simulate"}, kSimulated);
    expect_clean_end(run, keys);
    EXPECT_EQ(tail(run.output, p.prompt.size()), p.prompt) << keys << "\n" << tail(run.output, 300);
}

const std::string kMainMenuEnd = " X) exit\n";
const std::string kConnectedMenuEnd = " D) Disconnect\n";
const std::string kLogMenuEnd = "   .) Exit this menu\n";

INSTANTIATE_TEST_SUITE_P(
    Menus, EndOfInput,
    ::testing::ValuesIn(each_prompt<Prompt>({{"Main",
                                              false,
                                              {{"", kMainMenuEnd},
                                               {"A\n", " .) Exit this menu\n"},
                                               {"A\nR\n", "Enter new value:\n"},
                                               {"D\n", " .) Exit this menu\n"},
                                               {"L\n", kLogMenuEnd},
                                               {"L\nO\n", " filename:"},
                                               {"L\nF\n", " filter string:"},
                                               {"L\nC\n", "3=KespLogFailure):"},
                                               {"L\nC\n2\n", " comment string:"},
                                               {"L\nD\n2\n", "Number of data bytes to log:\n"},
                                               {"L\nD\n2\n2\n", "DataBuf[0] (hex):"},
                                               {"L\nD\n2\n1\n5\n", " comment string:"}}},
                                             {"Connected",
                                              true,
                                              {{"", kConnectedMenuEnd},
                                               {"A\n", " .) Exit this menu\n"},
                                               {"A\nG\n", "Enter new value:\n"},
                                               {"P\n", "   .) Exit this menu\n"},
                                               {"P\nR\n", " pinID(0-15):"},
                                               {"P\nW\n3\n", " value(0-1):"},
                                               {"8\nC\n", " cycle time descriptor(0-128):"},
                                               {"8\nW\n1\n", " value(0-255):"},
                                               {"S\nT\n", "Number of bytes to transfer via SPI (0 to cancel):\n"},
                                               {"S\nT\n2\n1\n", "mosi[1] (decimal):"},
                                               {"S\n@\n", "  .) Keep existing speed\n"},
                                               {"S\n@\nK\n", " speed in KHz:\n"},
                                               {"$\n", "Number of command bytes to write(0 to cancel):\n"},
                                               {"$\n2\n", "str_buf[0] (hex):"}}},
                                             {"SMBus",
                                              true,
                                              {{"M\n", "   .) Exit this menu\n"},
                                               {"M\nQ\n", " address(hex,8-bit,left-justified):"},
                                               {"M\n2\n90\n", " cmd(hex,8-bit):"},
                                               {"M\n2\n90\n10\n", " data(hex,16-bit):"},
                                               {"M\n3\n90\n20\n", " number of data bytes to write(decimal, 0-256?):"},
                                               {"M\n3\n90\n20\n2\n", " data(hex,8-bit):"},
                                               {"M\nB\n90\n", "Number of command bytes to write:"},
                                               {"M\nB\n90\n1\n", "Number of command bytes to read:"},
                                               {"M\nB\n90\n1\n1\n", "I2C_WriteBuf[0] (hex):"},
                                               {"M\n@\n", "  .) Keep existing speed\n"},
                                               {"M\n@\nM\n", " speed in MHz:\n"}}},
                                             {"Device",
                                              true,
                                              {{"T\n", "   .) Exit this menu\n"},
                                               {"T\nR\n", " X)any register\n"},
                                               {"T\nR\nT\n", " X)any register\n"},
                                               {"T\nR\nX\n", " regAddr(hex,8-bit):"},
                                               {"T\nW\nSS\n", " data(hex,16-bit):"},
                                               {"T\nV\n", "   .) Exit this menu\n"},
                                               {"T\nVM\nTH1\n", " dataMask(hex,16-bit):"},
                                               {"T\nS\n", "     R) servo loop run\n"},
                                               {"T\nS\nA\n", " ADCCONselectedBit(0..6):"},
                                               {"T\nS\nC\n", " initial data(dec,int):"},
                                               {"T\nS\nH\n", " Hysteresis value(decimal):"},
                                               {"T\nS\nI\n", " X)any register\n"},
                                               {"T\nS\nO\nSS\n", " initial data(hex,16-bit):"},
                                               {"T\nS\nT\n", " Target value(hex,16-bit):"}}}})),
    case_name<Prompt>);

// ---- A wrong number at a numeric prompt ----

struct NumericPrompt {
    std::string keys;            // typed up to the numeric prompt (after connecting where marked)
    std::string acted;           // text that the action prints when it is carried out
    size_t acted_count = 0;      // how often `acted` is printed in the whole run when the action is not done
    bool unsigned_only = false;  // hexadecimal and unsigned prompts: a sign is wrong too
};

// What is typed at the prompt: a wrong number, then a key on the same line.
// Were the rest of the line not discarded, that D would be read next: in the
// connected menu it disconnects, in the main menu it opens the debug menu.
std::vector<std::string> wrong_numbers(const NumericPrompt& p) {
    if (p.unsigned_only) return {"zz D\n", "-7 D\n"};
    return {"zz D\n"};
}
// A probe after it, in the menu the action returns to.
const std::string kConnectedProbe = "P\nR\n5\n";
const std::string kConnectedProbeSeen = "KespPinRead(PinID=5) returns";
const std::string kMainProbe = "L\n.\n";
const std::string kMainProbeSeen = "   O) KespLogFileOpen";

class WrongNumber : public ::testing::TestWithParam<PromptCase<NumericPrompt>> {};

TEST_P(WrongNumber, AtEveryNumericPromptIsDiscardedWithItsLineAndNothingIsDone) {
    const bool connected = GetParam().connected;
    const NumericPrompt& p = GetParam().prompt;
    for (const std::string& wrong : wrong_numbers(p)) {
        const std::string keys = (connected ? kConnect : std::string()) + p.keys + wrong +
                                 (connected ? kConnectedProbe + "D\nX\n" : kMainProbe + "X\n");
        const ConsoleRun run = run_console(keys, {"--simulate"}, kSimulated);
        expect_clean_end(run, keys);
        EXPECT_EQ(occurrences(run.output, p.acted), p.acted_count) << keys << "\n" << run.output;
        EXPECT_EQ(occurrences(run.output, "\nWrong number: expected "), 1u) << keys << "\n" << run.output;
        if (connected) {
            EXPECT_EQ(occurrences(run.output, kConnectedProbeSeen), 1u) << keys << "\n" << run.output;
            EXPECT_EQ(occurrences(run.output, "Disconnected from KESP board."), 1u) << keys << "\n" << run.output;
        } else {
            // The log menu is shown once for the prompt's own menu (when it is the log menu) and once for the probe.
            EXPECT_EQ(occurrences(run.output, kMainProbeSeen), occurrences(p.keys, "L\n") + 1) << keys << "\n"
                                                                                               << run.output;
        }
        EXPECT_NE(run.output.find(" exit..."), std::string::npos) << keys;
    }
}

INSTANTIATE_TEST_SUITE_P(Menus, WrongNumber,
                         ::testing::ValuesIn(each_prompt<NumericPrompt>(
                             {{"Main",
                               false,
                               {{"A\nR\n", "Enter new value:", 1, true},
                                {"L\nC\n", "KespLogComment(status="},
                                {"L\nD\n", "KespLogData(status="},
                                {"L\nD\n2\n", "KespLogData(status="},
                                {"L\nD\n2\n2\n", "KespLogData(status=", 0, true}}},
                              {"Connected",
                               true,
                               {{"A\nG\n", "Enter new value:", 4, true},  // three times for the quick timings
                                {"P\nR\n", "KespPinRead(PinID=", 1},      // the probe's
                                {"P\nW\n", "KespPinWrite(PinID="},
                                {"P\nW\n3\n", "KespPinWrite(PinID="},
                                {"8\nC\n", "KespP8BusConfigure(config="},
                                {"8\nR\n", "KespP8BusRead(addr="},
                                {"8\nW\n", "KespP8BusWrite(addr="},
                                {"8\nW\n1\n", "KespP8BusWrite(addr="},
                                {"S\nT\n", "KespSpiTransfer(byte_count="},
                                {"S\nT\n2\n", "KespSpiTransfer(byte_count="},
                                {"S\nT\n2\n1\n", "KespSpiTransfer(byte_count="},
                                {"S\n@\nM\n", "Current SPI SCLK speed setting", 1},
                                {"S\n@\nK\n", "Current SPI SCLK speed setting", 1},
                                {"$\n", "KespCommStringWrite(byte_count="},
                                {"$\n2\n", "KespCommStringWrite(byte_count=", 0, true}}},
                              {"SMBus",
                               true,
                               {{"M\nQ\n", "KespSMBusQuick(DeviceAddr8=", 0, true},
                                {"M\nS\n4e\n", "KespSMBusSendByte(DeviceAddr8=", 0, true},
                                {"M\n1\n90\n10\n", "KespSMBusWriteByte(DeviceAddr8=", 0, true},
                                {"M\n2\n90\n10\n", "KespSMBusWriteWord(DeviceAddr8=", 0, true},
                                {"M\nH\n", "KespSMBusWriteToHost(DeviceCmd8=", 0, true},
                                {"M\nP\n90\n10\n", "KespSMBusProcessCall(DeviceAddr8=", 0, true},
                                {"M\n3\n90\n20\n", "KespSMBusWriteBlock(DeviceAddr8="},
                                {"M\n3\n90\n20\n2\n", "KespSMBusWriteBlock(DeviceAddr8=", 0, true},
                                {"M\nB\n90\n", "KespI2CWriteAndReadBytes(I2C_nWrite="},
                                {"M\nB\n90\n1\n", "KespI2CWriteAndReadBytes(I2C_nWrite="},
                                {"M\nB\n90\n1\n1\n", "KespI2CWriteAndReadBytes(I2C_nWrite=", 0, true},
                                {"M\n@\nK\n", "Current I2C SCL speed setting", 1}}},
                              {"Device",
                               true,
                               {{"T\nR\nX\n", "ReadWord_HiLo(", 0, true},
                                {"T\nW\nSS\n", "WriteWord_HiLo(", 0, true},
                                {"T\nVM\nTH1\n", "command: T VM", 0, true},
                                {"T\nVW\nTH1\n", "command: T VW", 0, true},
                                {"T\nS\nA\n", "command: T S A"},
                                {"T\nS\nC\n", "command: T S C"},
                                {"T\nS\nH\n", "command: T S H"},
                                {"T\nS\nM\n", "command: T S M"},
                                {"T\nS\nO\nSS\n", "command: T S O", 0, true},
                                {"T\nS\nT\n", "command: T S T", 0, true}}}})),
                         case_name<NumericPrompt>);

// The line names what the prompt asked for.
TEST(WrongNumberLine, NamesWhatWasExpected) {
    const struct {
        std::string keys;  // after connecting
        const char* expected;
    } cases[] = {
        {"M\nQ\nzz\n", "a hexadecimal number"},
        {"P\nR\nzz\n", "a decimal number from 0 to 15"},
        {"S\nT\nzz\n", "a decimal count"},
        {"T\nS\nA\n-1\n", "a decimal number from 0 to 6"},
        {"S\n@\nM\nfast\n", "a number (digits, a point and a fraction allowed)"},
    };
    std::string keys = kConnect;
    for (const auto& c : cases) keys += c.keys;
    const ConsoleRun run = run_console(keys + "D\nX\n", {"--simulate"}, kSimulated);
    expect_clean_end(run, keys);
    for (const auto& c : cases)
        EXPECT_EQ(occurrences(run.output, std::string("\nWrong number: expected ") + c.expected + ".\n"), 1u)
            << c.keys << "\n"
            << run.output;
}

TEST(LongNumber, TenThousandDigitsAreOneWrongNumber) {
    const std::string keys = kConnect + "P\nR\n" + std::string(10000, '9') + " D\n" + kConnectedProbe + "D\nX\n";
    const ConsoleRun run = run_console(keys, {"--simulate"}, kSimulated);
    expect_clean_end(run, "10000 digits");
    EXPECT_EQ(occurrences(run.output, "KespPinRead(PinID="), 1u) << tail(run.output, 2000);
    EXPECT_EQ(occurrences(run.output, kConnectedProbeSeen), 1u);
    EXPECT_EQ(occurrences(run.output, "Disconnected from KESP board."), 1u);
}

// ---- An over-long line at a text prompt ----

struct TextPrompt {
    const char* name;
    std::string before;                  // keys up to the text prompt
    std::string shown_head, shown_tail;  // the result line is head + text + tail
};

void PrintTo(const TextPrompt& p, std::ostream* os) { *os << p.name; }

class LongLine : public ::testing::TestWithParam<TextPrompt> {};

TEST_P(LongLine, IsCutToTheBufferAndDoesNotSpillIntoTheNextPrompts) {
    const TextPrompt& p = GetParam();
    const std::string keys = p.before + std::string(10000, 'q') + "\n" + p.before + "second\n" + "X\n";
    const ConsoleRun run = run_console(keys, {"--simulate"}, kSimulated);
    expect_clean_end(run, p.name);
    EXPECT_EQ(occurrences(run.output, p.shown_head + std::string(255, 'q') + p.shown_tail), 1u)
        << tail(run.output, 800);
    EXPECT_EQ(occurrences(run.output, p.shown_head + "second" + p.shown_tail), 1u) << tail(run.output, 800);
    EXPECT_EQ(occurrences(run.output, std::string(256, 'q')), 0u);
    EXPECT_NE(run.output.find(" exit..."), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    TextPrompts, LongLine,
    ::testing::Values(TextPrompt{"FileName", "L\nO\n", "KespLogFileOpen(filename=\"", "\") result = 1"},
                      TextPrompt{"Filter", "L\nF\n", "KespLogFilter(\"", "\") result = 0"},
                      TextPrompt{"Comment", "L\nC\n2\n", "KespLogComment(status=2, comment=\"", "\")"},
                      TextPrompt{"DataComment", "L\nD\n2\n1\n5\n", "KespLogData(status=2, byte_count=1, comment=\"",
                                 "\")"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
