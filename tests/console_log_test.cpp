// The log menu: the listing toggle and the user log API, driven in-process
// (the log API needs no board), plus one run of the real program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "console/input.h"
#include "console/menus.h"
#include "kespcomm/kespcomm.h"
#include "support/console_runner.h"
#include "support/menu_runner.h"

namespace {

std::vector<std::string> listing_lines;

// Runs the log menu `passes` times on the typed keys, in a fresh directory,
// and returns what it printed. `ended` tells whether the input ran out.
struct LogMenuDriver {
    std::string dir = make_temp_dir();
    std::string listing_text() {
        std::string all;
        for (const std::string& line : listing_lines) all += line;
        return all;
    }
    std::string run(const std::string& keys, int passes, bool* ended = nullptr) {
        if (chdir(dir.c_str()) != 0) ADD_FAILURE() << "cannot enter " << dir;
        MenuRun run = run_menu_in_process(menu_KespLog, keys, passes);
        listing_lines.insert(listing_lines.end(), run.listing.begin(), run.listing.end());
        if (ended) *ended = run.input_ended;
        return run.output;
    }
};

std::string hex_values(int count, const char* value) {
    std::string keys;
    for (int n = 0; n < count; ++n) keys += std::string(value) + "\n";
    return keys;
}

TEST(LogMenu, UserLogCommentDataAndCloseRoundTrip) {
    LogMenuDriver menu;
    std::string out = menu.run(
        "O\nuser.log\n"
        "C 2\nhello there\n"
        "D 3 2 ab 1ff\nsome data\n"
        "F\nanything\n"
        "X\n",
        5);
    EXPECT_NE(out.find(" filename:\nKespLogFileOpen(filename=\"user.log\") result = 1\n"), std::string::npos);
    EXPECT_NE(out.find(" status(1=KespLogAttempting,2=KespLogSuccess,3=KespLogFailure): comment string:\n"
                       "KespLogComment(status=2, comment=\"hello there\")\n"),
              std::string::npos);
    EXPECT_NE(out.find("\nNumber of data bytes to log:\n\n\tDataBuf[0] (hex):\n\tDataBuf[1] (hex): comment string:\n"
                       "KespLogData(status=3, byte_count=2, comment=\"some data\")\n"),
              std::string::npos);
    EXPECT_NE(out.find(" filter string:\nKespLogFilter(\"anything\") result = 0\n"), std::string::npos);
    EXPECT_NE(out.find("\nKespLogFileClose()\n"), std::string::npos);

    EXPECT_EQ(read_file(menu.dir + "/user.log"), "\nhello there");
    // The data bytes keep the low byte of what was typed.
    EXPECT_NE(menu.listing_text().find(">> 0xAB 0xFF  some data"), std::string::npos);
}

TEST(LogMenu, ListingToggleOpensTheFileAndChangesTheLine) {
    LogMenuDriver menu;
    std::string out = menu.run("L\nC 1\nlisted\n.\nL\n.\n", 5);
    const std::string open_line = " L) Open Comm Log Listing File Test_KespLogListing.lst\n";
    const std::string close_line = " L) Close Comm Log Listing File Test_KespLogListing.lst\n";
    size_t first_open = out.find(open_line);
    size_t first_close = out.find(close_line);
    ASSERT_NE(first_open, std::string::npos);
    ASSERT_NE(first_close, std::string::npos);
    EXPECT_LT(first_open, first_close);
    // Closed again by the second L: the last menu offers to open it.
    EXPECT_GT(out.rfind(open_line), out.rfind(close_line));
    EXPECT_FALSE(CommLogListingFile_IsOpen());
    EXPECT_NE(read_file(menu.dir + "/Test_KespLogListing.lst").find("listed\r\n"), std::string::npos);
}

TEST(LogMenu, CountAbove256AsksFor256Values) {
    LogMenuDriver menu;
    std::string out = menu.run("D 2 300\n" + hex_values(256, "5a") + "big\n", 1);
    EXPECT_NE(out.find("\tDataBuf[255] (hex):"), std::string::npos);
    EXPECT_EQ(out.find("\tDataBuf[256]"), std::string::npos);
    EXPECT_NE(out.find("KespLogData(status=2, byte_count=256, comment=\"big\")"), std::string::npos);
}

TEST(LogMenu, OverlongTextIsCutAndDoesNotSpillIntoTheNextPrompt) {
    LogMenuDriver menu;
    std::string out = menu.run("F\n" + std::string(10000, 'x') + "\nC 2\nnext\n", 2);
    EXPECT_NE(out.find("KespLogFilter(\"" + std::string(255, 'x') + "\") result = 0"), std::string::npos);
    EXPECT_EQ(out.find(std::string(256, 'x')), std::string::npos);
    EXPECT_NE(out.find("KespLogComment(status=2, comment=\"next\")"), std::string::npos);
}

TEST(LogMenu, BadNumberReturnsWithoutCallingTheLibrary) {
    struct Case {
        const char* keys;
        const char* call;
    };
    const Case cases[] = {
        {"C two words\n", "KespLogComment"},
        {"D x\n", "KespLogData"},
        {"D 2 3 zz\n", "KespLogData"},
    };
    for (const Case& c : cases) {
        LogMenuDriver menu;
        listing_lines.clear();
        bool ended = true;
        // The menu after the bad entry still takes its key: the line was dropped.
        std::string out = menu.run(std::string(c.keys) + "X\n", 2, &ended);
        EXPECT_FALSE(ended) << c.keys;
        EXPECT_EQ(out.find(std::string(c.call) + "("), std::string::npos) << c.keys;
        EXPECT_TRUE(listing_lines.empty()) << c.keys;
        EXPECT_NE(out.find("KespLogFileClose()"), std::string::npos) << c.keys;
    }
}

TEST(LogMenu, InputEndingInsideAnItemEndsTheMenu) {
    LogMenuDriver menu;
    listing_lines.clear();
    bool ended = false;
    menu.run("D 2 3 01 02", 1, &ended);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(listing_lines.empty());
}

// The real program reaches the log menu from its main menu, no board needed.
TEST(LogMenu, ReachedFromTheMainMenuOfTheProgram) {
    ConsoleRun run = run_console("L\nO\nprog.log\nL\nC 2\nfrom the program\nX\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.output.find("KespLogFileOpen(filename=\"prog.log\") result = 1"), std::string::npos);
    EXPECT_NE(run.output.find("KespLogComment(status=2, comment=\"from the program\")"), std::string::npos);
    EXPECT_EQ(read_file(run.workdir + "/prog.log"), "\nfrom the program");
}

}  // namespace
