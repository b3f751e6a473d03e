// The communication listing's column format and the user log API.
#include <gtest/gtest.h>

#include "kespcomm/library.h"
#include "support/capture.h"
#include "support/console_runner.h"

namespace {
// Has the form asctime gives: 24 characters and a newline. The listing drops the newline and puts
// a tab after the stamp.
const char* const kStamp = "Wed Dec 23 03:52:41 2026\n";
// A line without a stamp gets 24 blanks, so its tab stays in the same column as on stamped lines.
const std::string kBlankStamp(24, ' ');

TEST(Listing, WorkedExampleCommandAndReply) {
    ListingCapture listing;
    const uint8_t command[] = {0xE3, 0x00};
    const uint8_t reply[] = {0x01};
    KespLogListing(kStamp, ">", 2, command, "; ");
    KespLogListing(nullptr, "< ", 1, reply, "");
    ASSERT_EQ(listing.lines.size(), 2u);
    // The prefix and the bytes, each with a space before it, are padded to 14 columns, and then
    // the comment follows. Here "> 0xE3 0x00" takes 11, so three blanks come before the semicolon.
    EXPECT_EQ(listing.lines[0], "Wed Dec 23 03:52:41 2026\t> 0xE3 0x00   ; \r\n");
    // This prefix ends in a blank of its own, hence the two blanks before the byte.
    EXPECT_EQ(listing.lines[1], kBlankStamp + "\t<  0x01       \r\n");
}

TEST(Listing, ContinuationLinesCarryTwoBytesEach) {
    ListingCapture listing;
    const uint8_t command[] = {0xA1, 0x50, 0x00, 0x12, 0x34};
    KespLogListing(kStamp, ">", 5, command, "; ");
    ASSERT_EQ(listing.lines.size(), 3u);
    EXPECT_EQ(listing.lines[0], "Wed Dec 23 03:52:41 2026\t> 0xA1 0x50   ; \r\n");
    // Five bytes are split 2, 2 and 1. The later lines repeat the prefix but have a blank stamp
    // and a bare semicolon where the comment was.
    EXPECT_EQ(listing.lines[1], kBlankStamp + "\t> 0x00 0x12   ;\r\n");
    EXPECT_EQ(listing.lines[2], kBlankStamp + "\t> 0x34        ;\r\n");
}

TEST(Listing, FieldEdgeCases) {
    struct Case {
        const char* stamp;
        const char* prefix;
        unsigned n;
        const char* comment;
        std::string expected;
    } cases[] = {
        {nullptr, "", 0, "comment", kBlankStamp + "\t              comment\r\n"},
        {"", ">>", 0, "x", kBlankStamp + "\t>>            x\r\n"},
        {"short\n", "", 0, "100% sure %d", "short                   \t              100% sure %d\r\n"},
        {"a time stamp longer than twenty-four", "", 0, "", "a time stamp longer than twenty-four\t              \r\n"},
    };
    for (const Case& c : cases) {
        ListingCapture listing;
        // The byte pointer may be null because the count is 0. A null and an empty stamp both give
        // blanks, "short" is padded with 19 blanks, and a stamp of 36 characters is kept whole and
        // moves the tab. The comment is not used as a format, so its %d is printed as it stands.
        KespLogListing(c.stamp, c.prefix, c.n, nullptr, c.comment);
        ASSERT_EQ(listing.lines.size(), 1u);
        EXPECT_EQ(listing.lines[0], c.expected) << c.comment;
    }
}

TEST(Listing, ThreeBytesGiveOneContinuationLine) {
    ListingCapture listing;
    const uint8_t bytes[] = {0xB6, 0x0a, 0xff};
    KespLogListing(kStamp, "< ", 3, bytes, "");
    ASSERT_EQ(listing.lines.size(), 2u);
    EXPECT_NE(listing.lines[0].find("<  0xB6 0x0A"), std::string::npos);
    // The semicolon does not come from the caller, whose comment is empty here.
    EXPECT_EQ(listing.lines[1], kBlankStamp + "\t<  0xFF       ;\r\n");
}

TEST(Listing, OverlongFieldsAreCutAndTheLineStillEndsInCrLf) {
    const std::string long_text(300, 'c');
    struct Case {
        const char* what;
        std::string stamp, comment;
    } cases[] = {
        {"comment", kStamp, long_text},
        {"time stamp", long_text, "x"},
        {"both", long_text, long_text},
    };
    for (const Case& c : cases) {
        ListingCapture listing;
        KespLogListing(c.stamp.c_str(), "", 0, nullptr, c.comment.c_str());
        ASSERT_EQ(listing.lines.size(), 1u) << c.what;
        const std::string& line = listing.lines[0];
        // The limit counts the CR and LF, which leaves 125 characters for the fields. With a
        // normal stamp, 24 + 1 + 14 = 39 of them come before the comment, so 86 of its 300
        // characters fit.
        EXPECT_EQ(line.size(), 127u) << c.what;
        EXPECT_EQ(line.substr(line.size() - 2), "\r\n") << c.what;
    }
}

TEST(Listing, FileReceivesLinesAndSwitchesChangeDebugRouting) {
    std::string dir = make_temp_dir();
    std::string path = dir + "/listing.lst";
    // Switched on first, so that the check after the open can see it being cleared.
    opt_KespComm_LogConsole = true;
    CommLogListingFile_Open(path.c_str());
    EXPECT_TRUE(CommLogListingFile_IsOpen());
    EXPECT_FALSE(opt_KespComm_LogConsole);
    EXPECT_TRUE(opt_KespComm_Log);
    KespLogListing(nullptr, "", 0, nullptr, "first");
    CommLogListingFile_Close();
    EXPECT_FALSE(CommLogListingFile_IsOpen());
    // Closing the file does not undo the switch to the log.
    EXPECT_TRUE(opt_KespComm_Log);
    EXPECT_EQ(read_file(path), kBlankStamp + "\t              first\r\n");
}

// The body is empty because only the function's address is compared.
void count_line(std::string) {}

TEST(UserLog, CommentsGoToUserLogAndListingDataOnlyToListing) {
    std::string path = make_temp_dir() + "/user.log";
    ASSERT_TRUE(KespLogFileOpen(path.c_str()));
    ListingCapture listing;
    KespLogComment(KespLogSuccess, "a");
    KespLogComment(KespLogAttempting, "b");
    const uint8_t data[] = {1, 2, 3};
    KespLogData(KespLogSuccess, 3, data, "data");
    KespLogData(KespLogSuccess, 0, nullptr, "none");
    EXPECT_TRUE(KespLogFileClose());
    // Each comment is written after a newline, not before one, and the two data entries leave
    // nothing here.
    EXPECT_EQ(read_file(path), "\na\nb");

    // Each entry is an empty line, then the stamped line (and continuations).
    ASSERT_EQ(listing.lines.size(), 9u);
    EXPECT_EQ(listing.lines[0], "\r\n");
    EXPECT_EQ(listing.lines[1].substr(24), "\t              a\r\n");
    // The entries take 2, 2, 3 and 2 lines, 9 in all, so the data entry starts with the empty line
    // at index 4. The first 24 characters are skipped because they hold the current time.
    EXPECT_EQ(listing.lines[5].substr(24), "\t>> 0x01 0x02  data\r\n");
    EXPECT_EQ(listing.lines[6], kBlankStamp + "\t>> 0x03       ;\r\n");
    EXPECT_EQ(listing.lines[8].substr(24), "\t>>            none\r\n");
}

TEST(UserLog, CallbackIsReplacedAndReturnedAndFilterNeverFilters) {
    EXPECT_EQ(KespLogCallback(count_line), nullptr);
    // Passing null returns the callback and also removes it, so none stays installed for later
    // tests.
    EXPECT_EQ(KespLogCallback(nullptr), count_line);
    for (const char* s : {"", "abc", "*"}) EXPECT_FALSE(KespLogFilter(s));
}

TEST(UserLog, UnopenableUserLogFails) {
    EXPECT_FALSE(KespLogFileOpen("/nonexistent-dir/user.log"));
    ListingCapture listing;
    KespLogComment(KespLogFailure, "still listed");
    // The listing does not depend on the user log: the entry still gives its empty line and its
    // stamped line.
    ASSERT_EQ(listing.lines.size(), 2u);
    EXPECT_EQ(listing.lines[1].substr(24), "\t              still listed\r\n");
}
}  // namespace
