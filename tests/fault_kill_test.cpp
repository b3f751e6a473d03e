// The listing and the user log keep every line already written when the
// console is killed: the program runs as a child on the simulated board, is
// killed with SIGKILL in the middle of a servo run, and its files are read
// back. Each line the program reported doing must be in the files.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "support/console_runner.h"
#include "support/menu_runner.h"

namespace {

struct KilledRun {
    std::string output;
    bool killed = false;  // ended by our SIGKILL, not by itself
};

// Starts demo6204 --simulate in `workdir` with `keys` on its input (which
// stays open), reads its output until `marker` has been printed `times`
// times, then kills it. Gives up (and kills it) after a while.
KilledRun kill_after(const std::string& keys, const std::string& workdir, const std::string& marker, size_t times) {
    KilledRun run;
    const ConsoleChild child = start_console({"--simulate"}, {{"KESPCOMM_SERIAL_PORTS", ""}}, workdir);
    if (child.pid < 0) return run;
    // The keys fit the pipe; the input is not closed, so the program does not
    // see the input end.
    if (write(child.input, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) ADD_FAILURE();

    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char buf[4096];
    while (occurrences(run.output, marker) < times && std::chrono::steady_clock::now() < give_up) {
        pollfd p = {child.output, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = read(child.output, buf, sizeof buf);
        if (n <= 0) break;
        run.output.append(buf, static_cast<size_t>(n));
    }
    kill(child.pid, SIGKILL);
    int status = 0;
    waitpid(child.pid, &status, 0);
    run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    ssize_t n;
    while ((n = read(child.output, buf, sizeof buf)) > 0) run.output.append(buf, static_cast<size_t>(n));
    close(child.output);
    close(child.input);
    return run;
}

TEST(KilledConsole, ListingAndUserLogKeepEveryLineWrittenBeforeTheKill) {
    const std::string workdir = make_temp_dir();
    const std::string keys =
        "D\nL\n"                                           // open the listing
        "L\nO\nuser.log\nL\nC\n2\nbefore the servo run\n"  // a user log with one comment
        "A\nR\n1\nA\nV\n1\n"                               // quick reset
        "C\nT\nS\nR\n";                                    // connect, servo run (5 s)
    const std::string servo_line = "DeviceDataBuf16=0x";
    const KilledRun run = kill_after(keys, workdir, servo_line, 50);
    ASSERT_TRUE(run.killed) << run.output;
    const size_t printed = occurrences(run.output, servo_line);
    ASSERT_GE(printed, 50u) << run.output;
    EXPECT_EQ(run.output.find("command: T S R"), std::string::npos) << "killed before the run ended";

    const std::string listing = read_file(workdir + "/Test_KespLogListing.lst");
    EXPECT_NE(listing.find("KespBoardConnect"), std::string::npos);
    EXPECT_NE(listing.find("before the servo run"), std::string::npos);
    // Each printed servo line comes after the read of its input (the FIFO,
    // command 0x80) and before the write of its output (FINECALTHRU1, 0x78;
    // written once more on connecting).
    EXPECT_GE(occurrences(listing, "(addr=0x4e, cmd=0x80)"), printed);
    EXPECT_GE(occurrences(listing, "(addr=0x4e, cmd=0x78,"), printed);
    ASSERT_GE(listing.size(), 2u);
    EXPECT_EQ(listing.substr(listing.size() - 2), "\r\n") << "the last line is whole";

    EXPECT_NE(read_file(workdir + "/user.log").find("before the servo run"), std::string::npos);
}

}  // namespace
