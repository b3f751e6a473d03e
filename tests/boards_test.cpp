// Several boards at once: KespBoardOpen, KespBoardSelect and KespBoardClose
// on the stand-in's devices; boards read at the same time from several
// threads; several threads on one board; a board unplugged while the others
// carry on; the listing naming each exchange's board.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "kespcomm/library.h"
#include "sim/d2xx_standin.h"
#include "support/bytes.h"
#include "support/listing_parser.h"
#include "support/sim_setup.h"

namespace sim = kespsim::standin;

namespace {

constexpr int kGeneric = 0x90;  // the generic device's 8-bit address

std::string report() {
    std::string text(KespBoardSearchReport(nullptr, 0) + 1, '\0');
    text.resize(KespBoardSearchReport(text.data(), static_cast<unsigned>(text.size())));
    return text;
}

std::string name_of(KespBoard* board) {
    KespBoard* const before = KespBoardSelect(board);
    char name[80] = {};
    const bool named = KespBoardGetName(name, sizeof name);
    KespBoardSelect(before);
    return named ? name : "";
}

// The word each board's generic device holds at `command`: which board it is.
uint16_t word_of(unsigned slot, uint8_t command) { return static_cast<uint16_t>(0x1000 * (slot + 1) + command); }

class Boards : public ::testing::Test {
protected:
    void SetUp() override {
        use_simulated_board();
        sim::set_device_count(3);
        for (unsigned slot = 0; slot < 3; ++slot)
            for (uint8_t command = 0x10; command < 0x14; ++command) {
                const uint16_t word = word_of(slot, command);
                sim::board(slot).generic_device().set_stored(
                    command, {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)});
            }
    }
    void TearDown() override {
        for (KespBoard* board : boards) KespBoardClose(board);
        KespBoardDisconnect();
    }
    KespBoard* open(const char* name) {
        KespBoard* board = KespBoardOpen(name);
        if (board != nullptr) boards.push_back(board);
        return board;
    }
    void close(KespBoard* board) {
        KespBoardClose(board);
        boards.erase(std::find(boards.begin(), boards.end(), board));
    }
    std::vector<KespBoard*> boards;
};

// Reads the word at `command` `count` times on `board`; the set of the values seen.
std::set<int> read_words(KespBoard* board, uint8_t command, int count) {
    KespBoardSelect(board);
    std::set<int> seen;
    for (int i = 0; i < count; ++i) {
        uint16_t word = 0;
        seen.insert(KespSMBusReadWord(kGeneric, command, &word) ? word : -1);
    }
    KespBoardSelect(nullptr);
    return seen;
}

TEST_F(Boards, ByNameAndIndexEachBoardItsOwnAndReadAtTheSameTime) {
    KespBoard* a = open("usb:KSIM1002");
    KespBoard* b = open("usb:#0");
    KespBoard* c = open("usb:KSIM1001");
    ASSERT_TRUE(a && b && c) << report();
    EXPECT_EQ(name_of(a), "usb:KSIM1002");
    EXPECT_EQ(name_of(b), "usb:KSIM1000");
    EXPECT_EQ(name_of(c), "usb:KSIM1001");
    EXPECT_EQ(KespBoardOpen("usb:KSIM1001"), nullptr) << "a board open already is not opened twice";
    EXPECT_FALSE(KespBoardConnected()) << "the default board is not connected by the others";

    const struct {
        KespBoard* board;
        unsigned slot;
    } each[] = {{a, 2}, {b, 0}, {c, 1}};
    std::vector<std::set<int>> seen(3);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < 3; ++i) threads.emplace_back([&, i] { seen[i] = read_words(each[i].board, 0x11, 100); });
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(seen[i], std::set<int>{word_of(each[i].slot, 0x11)}) << i;

    // Writes reach the board selected only.
    KespBoardSelect(c);
    EXPECT_TRUE(KespSMBusWriteWord(kGeneric, 0x12, 0xBEEF));
    KespBoardSelect(nullptr);
    EXPECT_EQ(sim::board(1).generic_device().stored(0x12), (std::vector<uint8_t>{0xEF, 0xBE}));
    EXPECT_EQ(sim::board(2).generic_device().stored(0x12).at(0), static_cast<uint8_t>(word_of(2, 0x12)));
}

// Untouched, each board's generic device tells its serial number: as a word
// and as a block.
TEST_F(Boards, EachBoardOpenedBySerialNumberReadsItsOwnContents) {
    const char* const serials[] = {"KSIM1002", "KSIM1001"};
    std::set<uint16_t> words;
    for (const char* serial : serials) {
        KespBoard* board = open((std::string("usb:") + serial).c_str());
        ASSERT_NE(board, nullptr) << report();
        KespBoardSelect(board);
        uint16_t word = 0;
        ASSERT_TRUE(KespSMBusReadWord(kGeneric, sim::kSerialWordCommand, &word)) << serial;
        EXPECT_EQ(word, std::stoi(serial + 4)) << serial;
        words.insert(word);
        uint8_t count = 0;
        uint8_t block[32] = {};
        ASSERT_TRUE(KespSMBusReadBlock(kGeneric, sim::kSerialBlockCommand, &count, block, sizeof block)) << serial;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(block), count), serial);
        KespBoardSelect(nullptr);
    }
    EXPECT_EQ(words.size(), 2u) << "the boards differ";
}

TEST_F(Boards, TheDefaultBoardAndAnOpenBoardSideBySide) {
    ASSERT_EQ(KespBoardConnectByName("usb:KSIM1000"), 1);
    KespBoard* other = open("usb:KSIM1001");
    ASSERT_NE(other, nullptr) << report();
    EXPECT_EQ(KespBoardSelect(other), nullptr);
    EXPECT_EQ(KespBoardSelect(nullptr), other);
    uint16_t word = 0;
    ASSERT_TRUE(KespSMBusReadWord(kGeneric, 0x10, &word));
    EXPECT_EQ(word, word_of(0, 0x10));
    // Each board has its own native capabilities.
    KespBoardSelect(other);
    bKespUseNativeSMBusCommands = false;  // the default board's setting
    ASSERT_TRUE(KespSMBusReadWord(kGeneric, 0x10, &word));
    EXPECT_EQ(word, word_of(1, 0x10));
    // Closing the selected board puts the thread back on the default board.
    close(other);
    EXPECT_EQ(KespBoardSelect(nullptr), nullptr);
    EXPECT_TRUE(KespBoardConnected());
}

// KespBoardOpen asks each board it opens for its native commands: a board
// without them goes the portable way, one with them natively, and the
// default board's flags stay its own.
TEST_F(Boards, EachOpenedBoardKnowsItsOwnNativeCommands) {
    sim::board(1).settings().native_mask = 0;  // answers the query: no command at all
    ASSERT_EQ(KespBoardConnectByName("usb:KSIM1000"), 1);
    KespSupportsNativeSMBusCommands();
    bKespUseNativeSMBusCommands = false;
    KespBoard* portable = open("usb:KSIM1001");
    KespBoard* native = open("usb:KSIM1002");
    ASSERT_NE(portable, nullptr) << report();
    ASSERT_NE(native, nullptr) << report();
    EXPECT_FALSE(bKespUseNativeSMBusCommands) << "the default board's setting is left alone";
    for (const auto& [board, slot, first_command] :
         {std::tuple{portable, 1u, "0xA0 0x00"}, std::tuple{native, 2u, "0xA0 0x05"},
          std::tuple{static_cast<KespBoard*>(nullptr), 0u, "0xA0 0x00"}}) {
        SCOPED_TRACE(slot);
        KespBoardSelect(board);
        uint16_t word = 0;
        const BusTrace t = trace([&] { ASSERT_TRUE(KespSMBusReadWord(kGeneric, 0x10, &word)); });
        EXPECT_EQ(word, word_of(slot, 0x10));
        EXPECT_EQ(first_sent(t).substr(0, 9), first_command) << first_sent(t);
        KespBoardSelect(nullptr);
    }
}

// Four threads on one board, each reading its own register: each gets its
// own word, every time.
TEST_F(Boards, SeveralThreadsOnOneBoardGetOnlyTheirOwnValues) {
    for (const bool native : {true, false}) {
        ASSERT_EQ(KespBoardConnect(), 1);
        KespSupportsNativeSMBusCommands();
        bKespUseNativeSMBusCommands = native;
        std::vector<std::set<int>> seen(4);
        std::vector<std::thread> threads;
        for (uint8_t i = 0; i < 4; ++i)
            threads.emplace_back([&, i] { seen[i] = read_words(nullptr, static_cast<uint8_t>(0x10 + i), 150); });
        for (std::thread& t : threads) t.join();
        for (uint8_t i = 0; i < 4; ++i)
            EXPECT_EQ(seen[i], std::set<int>{word_of(0, static_cast<uint8_t>(0x10 + i))}) << native << " " << int(i);
        KespBoardDisconnect();
    }
}

TEST_F(Boards, AnUnpluggedBoardFailsAndTheOthersCarryOn) {
    KespBoard* gone = open("usb:KSIM1001");
    KespBoard* stays = open("usb:KSIM1002");
    ASSERT_TRUE(gone && stays) << report();
    std::atomic<bool> unplugged{false};
    std::set<int> after_unplug;
    std::thread reader([&] {
        while (!unplugged) read_words(stays, 0x10, 1);
        after_unplug = read_words(stays, 0x10, 50);
    });
    sim::unplug(1);
    unplugged = true;
    reader.join();
    EXPECT_EQ(after_unplug, std::set<int>{word_of(2, 0x10)});
    KespBoardSelect(gone);
    uint16_t word = 0;
    EXPECT_FALSE(KespSMBusReadWord(kGeneric, 0x10, &word));
    EXPECT_EQ(KespLastFault(), KESP_FAULT_BOARD_GONE);
    EXPECT_FALSE(KespBoardConnected()) << "noticed although another device is still plugged in";
    EXPECT_FALSE(KespSMBusReadWord(kGeneric, 0x10, &word));
    EXPECT_EQ(KespLastFault(), KESP_FAULT_BOARD_GONE) << "for every later call";
    KespBoardSelect(stays);
    EXPECT_TRUE(KespBoardConnected());
    EXPECT_TRUE(KespSMBusReadWord(kGeneric, 0x10, &word));
    EXPECT_EQ(KespLastFault(), KESP_FAULT_NONE) << "the other board carries on";
    KespBoardSelect(nullptr);
    // Plugged in again, the same name finds it.
    sim::replug(1);
    close(gone);
    KespBoard* back = open("usb:KSIM1001");
    ASSERT_NE(back, nullptr) << report();
    EXPECT_EQ(read_words(back, 0x10, 1), std::set<int>{word_of(1, 0x10)});
}

TEST_F(Boards, TheListingNamesEachExchangesBoardWhileBoardsAreOpen) {
    const std::string path = std::string(TEST_BINARY_DIR) + "/boards_listing_" + std::to_string(getpid()) + ".lst";
    CommLogListingFile_Open(path.c_str());
    ASSERT_EQ(KespBoardConnectByName("usb:KSIM1000"), 1);
    KespP8BusRead(1);  // no board open besides the default: as before
    KespBoard* other = open("usb:KSIM1002");
    ASSERT_NE(other, nullptr);
    KespP8BusRead(2);
    KespBoardSelect(other);
    KespP8BusRead(3);
    KespBoardSelect(nullptr);
    CommLogListingFile_Close();
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string listing = text.str();
    std::remove(path.c_str());
    EXPECT_NE(listing.find("\t> 0xAC 0x01   ; \r\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("\t> 0xAC 0x02   ; usb:KSIM1000\r\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("\t> 0xAC 0x03   ; usb:KSIM1002\r\n"), std::string::npos) << listing;
}

TEST_F(Boards, ANameNoBoardAnswersOpensNothing) {
    EXPECT_EQ(KespBoardOpen("usb:KS1234"), nullptr);
    EXPECT_NE(report().find("usb:KS1234: no USB device has this serial number"), std::string::npos) << report();
    EXPECT_EQ(KespBoardOpen("usb:#x"), nullptr);
    KespBoardClose(nullptr);
    EXPECT_EQ(KespBoardSelect(nullptr), nullptr);
}

}  // namespace

namespace {

// ---- settings that are each board's own ----

// The bytes a read word of the generic device's command 0x10 sends.
const char* const kPortableReadWord = "0xA0 0x00 0xA1 0x90 0xA1 0x10 0xA0 0x01 0xA1 0x91 0xA2 0x01 0xA2 0x00 0xA3 0x00";
const char* const kNativeReadWord = "0xA0 0x05 0x01 0x02 0x90 0x10";

// What a read word sends on the selected board, single and batched, and the
// words they read.
struct ReadWordSent {
    std::string single, batched;
    uint16_t single_word = 0, batched_word = 0;
};

// The last command string of a trace (after any resynchronisation).
std::string last_sent(const BusTrace& t) {
    return t.exchanges.empty() ? "(nothing sent)" : hex(t.exchanges.back().sent);
}

ReadWordSent read_word_both_ways() {
    ReadWordSent r;
    r.single = last_sent(trace([&] { EXPECT_TRUE(KespSMBusReadWord(kGeneric, 0x10, &r.single_word)); }));
    KespBatch* batch = KespBatchCreate();
    KespBatchSMBusReadWord(batch, kGeneric, 0x10);
    r.batched = last_sent(trace([&] { EXPECT_TRUE(KespBatchRun(batch)); }));
    KespBatchResult(batch, 0, &r.batched_word);
    KespBatchDestroy(batch);
    return r;
}

// A board opened by name decides native or portable, and whether a batch
// ends with the capability query, by its own capabilities, not by the
// default board's settings.
TEST_F(Boards, NativeCommandsAreEachBoardsOwn) {
    sim::board(1).settings().native_commands = false;
    ASSERT_EQ(KespBoardConnectByName("usb:KSIM1000"), 1);
    ASSERT_TRUE(KespSupportsNativeSMBusCommands());
    KespBoard* plain = open("usb:KSIM1001");
    KespBoard* native = open("usb:KSIM1002");
    ASSERT_TRUE(plain && native);

    KespBoardSelect(plain);
    ReadWordSent r = read_word_both_ways();
    EXPECT_EQ(r.single, kPortableReadWord);
    EXPECT_EQ(r.batched, kPortableReadWord) << "no capability query for a board that does not answer it";
    EXPECT_EQ(r.single_word, word_of(1, 0x10));
    EXPECT_EQ(r.batched_word, word_of(1, 0x10));

    // The default board's native setting off: a native board opened by name keeps its own.
    bKespUseNativeSMBusCommands = false;
    KespBoardSelect(native);
    r = read_word_both_ways();
    EXPECT_EQ(r.single, kNativeReadWord);
    EXPECT_EQ(r.batched, std::string(kNativeReadWord) + " 0xA0 0x02");
    EXPECT_EQ(r.batched_word, word_of(2, 0x10));
    KespBoardSelect(nullptr);
    EXPECT_EQ(read_word_both_ways().batched, kPortableReadWord);
}

// Each board keeps the SPI mode it was given: a transfer on one board does
// not push another board's mode onto it.
TEST_F(Boards, SpiModeIsEachBoardsOwn) {
    KespBoard* a = open("usb:KSIM1000");
    KespBoard* b = open("usb:KSIM1001");
    ASSERT_TRUE(a && b);
    KespBoardSelect(a);
    ASSERT_TRUE(KespSpiConfigCpolCpha(1, 1));
    ASSERT_TRUE(KespSpiConfigMSBFirst(0));
    KespBoardSelect(b);
    ASSERT_TRUE(KespSpiConfigCpolCpha(0, 1));
    const uint8_t mosi[3] = {0x11, 0x22, 0x33};
    uint8_t miso[3] = {};
    for (KespBoard* board : {a, b, a}) {
        KespBoardSelect(board);
        EXPECT_TRUE(KespSpiTransfer(3, mosi, miso));
    }
    EXPECT_EQ(sim::board(0).spi_config(), 0x07) << "mode 3, least significant bit first";
    EXPECT_EQ(sim::board(1).spi_config(), 0x01) << "mode 1";
    int cpol = -1, cpha = -1;
    bool msb_first = true;
    KespBoardSelect(a);
    KespSpiGetMode(&cpol, &cpha, &msb_first);
    EXPECT_EQ((std::tuple{cpol, cpha, msb_first}), (std::tuple{1, 1, false}));
    KespBoardSelect(b);
    KespSpiGetMode(&cpol, &cpha, &msb_first);
    EXPECT_EQ((std::tuple{cpol, cpha, msb_first}), (std::tuple{0, 1, true}));
    KespBoardSelect(nullptr);
    EXPECT_EQ((std::tuple{gSPI_cpol, gSPI_cpha, gSPI_msb_first}), (std::tuple{0, 0, true})) << "the default board's";
}

}  // namespace
