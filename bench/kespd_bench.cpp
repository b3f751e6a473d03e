// The board server, timed on the D2XX model (the stand-in with its realistic
// link: 1 ms USB frames), each figure beside the direct one: (1) a loop of
// kesp-run i2cget, per call, against kesp-run /bin/true (goal: at most 3 ms
// more through the server); (2) read words from this process, through the
// server and directly (goal: at most 1.1 times the direct time); (3) several
// client processes on one board together against the board's own rate;
// (4) p50 and p99 of a no-op round trip and of a read word over the socket.
// Prints a table. Arguments: seconds per measurement (default 2), calls per
// kesp-run loop (default 20).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kespcomm/library.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kQv6204 = 0x4E;

double since_ms(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The mean time of one run of `command` through the shell, over `count` runs.
double per_call_ms(const std::string& command, int count) {
    const std::string loop = "for i in $(seq " + std::to_string(count) + "); do " + command + " >/dev/null; done";
    const Clock::time_point start = Clock::now();
    if (std::system(loop.c_str()) != 0) std::printf("  (the loop failed: %s)\n", command.c_str());
    return since_ms(start) / count;
}

// Read words on the calling thread's board for `seconds`: how many per second.
double words_per_second(double seconds) {
    long count = 0;
    uint16_t word = 0;
    const Clock::time_point start = Clock::now();
    while (since_ms(start) < seconds * 1000)
        if (KespSMBusReadWord(kQv6204, 0xA0, &word)) ++count;
    return static_cast<double>(count) * 1000 / since_ms(start);
}

struct Percentiles {
    double p50 = 0, p99 = 0;
};

template <typename Call>
Percentiles time_each(int count, Call call) {
    std::vector<double> us;
    us.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const Clock::time_point start = Clock::now();
        call();
        us.push_back(since_ms(start) * 1000);
    }
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

pid_t start_server(const std::string& socket) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(KESPD_PATH, KESPD_PATH, "--board", "usb:", "--socket", socket.c_str(), "--foreground",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int i = 0; i < 200 && KespBoardOpenShared(nullptr) == nullptr; ++i) ::usleep(20000);
    return pid;
}

// Several processes reading words through the server together: the sum of their rates.
double together(int processes, double seconds) {
    std::vector<int> pipes;
    for (int p = 0; p < processes; ++p) {
        int fds[2];
        if (::pipe(fds) != 0) return 0;
        if (::fork() == 0) {
            KespBoard* board = KespBoardOpen("kespd");
            KespBoardSelect(board);
            const double rate = board != nullptr ? words_per_second(seconds) : 0;
            (void)!::write(fds[1], &rate, sizeof rate);
            ::_exit(0);
        }
        ::close(fds[1]);
        pipes.push_back(fds[0]);
    }
    double sum = 0;
    for (int fd : pipes) {
        double rate = 0;
        if (::read(fd, &rate, sizeof rate) == sizeof rate) sum += rate;
        ::close(fd);
        ::wait(nullptr);
    }
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    const int calls = argc > 2 ? std::atoi(argv[2]) : 20;
    const std::string socket = "/tmp/kespd_bench." + std::to_string(::getpid()) + ".sock";
    ::setenv("KESPSIM_REALISTIC", "1", 1);
    ::setenv("KESPCOMM_D2XX_LIBRARY", KESPSIM_D2XX_PATH, 1);
    ::setenv("KESPCOMM_SERIAL_PORTS", "", 1);
    ::setenv("KESPCOMM_SERVER", socket.c_str(), 1);

    std::printf("kespd on the D2XX model (1 ms USB frames)\n\n");
    const std::string run = KESP_RUN_PATH;
    const std::string i2cget = " /usr/sbin/i2cget -y 0 0x27 0xa0 w";
    const double none = per_call_ms("KESPCOMM_SERVER=none " + run + " --simulate /bin/true", calls);
    const double direct = per_call_ms("KESPCOMM_SERVER=none " + run + " --simulate" + i2cget, calls);

    ::setenv("KESPCOMM_SERVER", "none", 1);
    KespBoard* own = KespBoardOpen("usb:");
    KespBoardSelect(own);
    const double direct_rate = own != nullptr ? words_per_second(seconds) : 0;
    const Percentiles direct_word = time_each(2000, [] {
        uint16_t w;
        KespSMBusReadWord(kQv6204, 0xA0, &w);
    });
    KespBoardSelect(nullptr);
    KespBoardClose(own);

    ::setenv("KESPCOMM_SERVER", socket.c_str(), 1);
    const pid_t server = start_server(socket);
    const double served = per_call_ms(run + i2cget, calls);
    KespBoard* board = KespBoardOpen("kespd");
    KespBoardSelect(board);
    const double served_rate = board != nullptr ? words_per_second(seconds) : 0;
    Server_Connection& link = board->server_link;
    const Percentiles noop = time_each(20000, [&] { link.Ping(); });
    const Percentiles served_word = time_each(2000, [] {
        uint16_t w;
        KespSMBusReadWord(kQv6204, 0xA0, &w);
    });
    KespBoardSelect(nullptr);
    KespBoardClose(board);

    std::printf("%-44s %12s %12s\n", "", "direct", "via kespd");
    std::printf("%-44s %9.1f ms %9.1f ms\n", "kesp-run i2cget, per call", direct, served);
    std::printf("%-44s %9.1f ms %9.1f ms\n", "kesp-run /bin/true, per call", none, none);
    std::printf("%-44s %9.1f ms %9.1f ms   (goal via kespd: <= 3 ms)\n", "  i2cget's cost over /bin/true",
                direct - none, served - none);
    std::printf("%-44s %10.0f/s %10.0f/s   (time ratio %.2f; goal <= 1.1)\n", "read word from this process",
                direct_rate, served_rate, served_rate > 0 ? direct_rate / served_rate : 0.0);
    for (int processes : {1, 2, 4})
        std::printf("%-44s %10.0f/s %10.0f/s\n", (std::to_string(processes) + " client processes together").c_str(),
                    direct_rate, together(processes, seconds));
    std::printf("%-44s %12s %6.0f/%4.0f us\n", "no-op round trip p50/p99", "-", noop.p50, noop.p99);
    std::printf("%-44s %5.0f/%4.0f us %5.0f/%4.0f us\n", "read word p50/p99", direct_word.p50, direct_word.p99,
                served_word.p50, served_word.p99);
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    return 0;
}
