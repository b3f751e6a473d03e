// Debug messages, the hexadecimal dump, log files and the time stamp.
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "kespcomm/library.h"
#include "support/capture.h"
#include "support/console_runner.h"
#include "platform_texts.h"

namespace {
TEST(Debug, DumpRowsOfFourWithPrintableCharacters) {
    DebugCapture debug;
    const uint8_t bytes[] = {0x41, 0x42, 0x00, 0x43, 0x7F};
    debug_printf_n_hexbuf("\nhead %s", 5, bytes, "x");
    EXPECT_EQ(debug.text,
              "\nhead x 5 bytes: "
              "\n\t0x00:  0x41 'A'  0x42 'B'  0x00      0x43 'C'"
              "\n\t0x04:  0x7f    ");
}

TEST(Debug, EmptyDumpHasHeaderAndCountOnly) {
    DebugCapture debug;
    debug_printf_n_hexbuf("\nh", 0, nullptr);
    EXPECT_EQ(debug.text, "\nh 0 bytes: ");
}

TEST(Debug, NothingIsWrittenWithBothSwitchesClear) {
    DebugCapture debug;
    opt_KespComm_Log = false;
    debug_printf("\nhidden");
    EXPECT_EQ(debug.text, "");
}

TEST(Debug, LongMessagesAreCutToTheBuffer) {
    DebugCapture debug;
    std::string big(2000, 'x');
    debug_printf("%s", big.c_str());
    EXPECT_EQ(debug.text.size(), 511u);
}

TEST(Debug, OpeningTheDebugLogSwitchesConsoleOffEvenWhenItFails) {
    opt_KespComm_LogConsole = true;
    CommDebugLogFile_Open("/nonexistent-dir/debug.log");
    EXPECT_FALSE(CommDebugLogFile_IsOpen());
    EXPECT_FALSE(opt_KespComm_LogConsole);
    EXPECT_TRUE(opt_KespComm_Log);
}

TEST(Debug, DebugLogFileCollectsMessagesAndKeepsEarlierContents) {
    std::string path = make_temp_dir() + "/debug.log";
    {
        LogFile first;
        ASSERT_TRUE(first.Open(path.c_str()));
        EXPECT_TRUE(first.Printf("earlier %d;", 1));
    }
    CommDebugLogFile_Open(path.c_str());
    ASSERT_TRUE(CommDebugLogFile_IsOpen());
    debug_printf("\nmessage %d", 2);
    CommDebugLogFile_Close();
    EXPECT_EQ(read_file(path), "earlier 1;\nmessage 2");
}

TEST(LogFileTest, ClosedFileReportsFalseButCallbackSeesText) {
    static std::string seen;
    LogFile file;
    file.setCallback([](std::string t) { seen += t; });
    EXPECT_FALSE(file.Printf("%s-%d", "x", 3));
    EXPECT_EQ(seen, "x-3");
    EXPECT_TRUE(file.Close());
    EXPECT_TRUE(file.Close());
}

TEST(LogFileTest, UnopenableFileSaysWhy) {
    DebugCapture debug;
    LogFile file;
    std::string dir = make_temp_dir();
    EXPECT_FALSE(file.Open(dir.c_str()));  // a directory cannot be opened for writing
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(debug.text, "");  // the caller reports it
    EXPECT_EQ(file.TakeFailure(), cannot_open_directory_text(dir));
    EXPECT_EQ(file.TakeFailure(), "");

    // Through the API, the failure is a debug message.
    CommLogListingFile_Open(dir.c_str());
    EXPECT_EQ(debug.text, cannot_open_directory_text(dir));
}

// /dev/full takes the open and refuses every write, as a full disk does.
TEST(LogFileTest, FailedWritesAreReportedByResultAndDebugMessage) {
    DebugCapture debug;
    LogFile file;
    ASSERT_TRUE(file.Open("/dev/full"));
    EXPECT_FALSE(file.Printf("%s", "lost"));
    EXPECT_EQ(file.TakeFailure(), "\nkespcomm.dll LogFile: writing 4 bytes to /dev/full failed; they are lost.");
    EXPECT_FALSE(file.Write("lost too"));
    EXPECT_EQ(file.TakeFailure(), "\nkespcomm.dll LogFile: writing 8 bytes to /dev/full failed; they are lost.");
    EXPECT_EQ(debug.text, "");  // the file itself writes no message

    debug.text.clear();
    CommLogListingFile_Open("/dev/full");
    KespLogListing(nullptr, "", 0, nullptr, "a comment");
    EXPECT_NE(debug.text.find("bytes to /dev/full failed"), std::string::npos) << debug.text;
    CommLogListingFile_Close();

    // The debug log itself: its failure message is offered to it once, not again and again.
    debug.text.clear();
    DebugLogFile.Open("/dev/full");
    debug_printf("\nhello");
    EXPECT_EQ(debug.text, "\nhello\nkespcomm.dll LogFile: writing 6 bytes to /dev/full failed; they are lost.");
    DebugLogFile.Close();
}

#ifndef _WIN32
// The file size limit stands in for a disk that fills and then has room
// again: a line that crosses it leaves nothing of itself in the file; the
// user is told once, on the standard error stream; once the file can be
// written again, a line says how much is missing there.
TEST(LogFileTest, FullDiskLeavesWholeLinesAndAMarkerAndTellsTheUserOnce) {
    const std::string path = make_temp_dir() + "/listing.lst";
    LogFile file;
    ASSERT_TRUE(file.Open(path.c_str()));
    ASSERT_TRUE(file.Write("first line\r\n"));  // 12 bytes
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    small.rlim_cur = 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // Standard error into a pipe: a file would meet the limit too.
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const int saved_stderr = dup(2);
    dup2(pipe_fds[1], 2);
    // Reported as the library's writers report their files' failures.
    EXPECT_FALSE(file.Write("second line, cut\r\n"));  // would cross the limit: 8 bytes would go in
    report_log_failure(file);
    EXPECT_FALSE(file.Write("third\r\n"));
    report_log_failure(file);
    dup2(saved_stderr, 2);
    close(saved_stderr);
    close(pipe_fds[1]);
    std::string told;
    char buffer[512];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) told.append(buffer, size_t(n));
    close(pipe_fds[0]);
    EXPECT_EQ(read_file(path), "first line\r\n");
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    EXPECT_TRUE(file.Write("fourth\r\n"));
    EXPECT_EQ(read_file(path),
              "first line\r\n\r\n*** 25 bytes lost here: the file could not be written ***\r\nfourth\r\n");
    EXPECT_EQ(told, "kespcomm: cannot write to " + path +
                        " (File too large); what it cannot take is lost, and the file says where and how much once "
                        "it can be written again.\n");
    std::signal(SIGXFSZ, SIG_DFL);
}
#endif

TEST(TimeStamp, AsctimeFormWithNewLine) {
    // "Www Mmm dd hh:mm:ss yyyy\n": letters, digits and separators in fixed places.
    const std::string stamp = CurrentTimeStampString();
    const std::string shape = "Aaa Aaa _9 99:99:99 9999\n";
    ASSERT_EQ(stamp.size(), shape.size()) << stamp;
    for (size_t i = 0; i < shape.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(stamp[i]);
        switch (shape[i]) {
        case 'A': EXPECT_TRUE(std::isupper(c)) << stamp; break;
        case 'a': EXPECT_TRUE(std::islower(c)) << stamp; break;
        case '9': EXPECT_TRUE(std::isdigit(c)) << stamp; break;
        case '_': EXPECT_TRUE(c == ' ' || std::isdigit(c)) << stamp; break;
        default: EXPECT_EQ(stamp[i], shape[i]) << stamp;
        }
    }
}
}  // namespace
